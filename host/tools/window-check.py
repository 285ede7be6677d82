#!/usr/bin/env python3
"""Checks the real window under a private Xvfb display:

  1. a plain file named "ro.ostek.tarvelin" where the data folder belongs: exit status 101 and the
     start-up failure texts on standard error;
  2. no display at all: exit status 101 with a clear message;
  3. a normal start: the window "Tarvelin" appears, no "cache.db" is created, and closing the
     window (WM_DELETE_WINDOW, as a window manager sends it) ends the process with status 0;
  4. through WebKitWebDriver (--automation): the start page comes from the embedded table with its
     policy enforced (an inline script without a hash does not run, a script from an outside host
     is refused, an https image is not refused by the policy, connect-src admits the configured
     local back end and refuses other hosts), the page is a secure context with localStorage that
     survives a restart, and a route such as /dashboard/students/42/edit answers the start page
     with its policy header.

usage: window-check.py <path of the tarvelin executable>
Exit status 77 (skipped) when Xvfb is not installed. Standard library only (X11 through ctypes).
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.time() + 15
    while time.time() < deadline and not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not report a display")
    return proc, ":" + number.decode().strip()


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class X11:
    """Just enough Xlib to find a top-level window by title and ask it to close."""

    def __init__(self, display):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        # A window can go between listing it and asking for its name or children (the host makes
        # and drops windows while it starts); Xlib's own handler would end this process on the
        # BadWindow that follows. Ours ignores it: the call then fails and the window is skipped.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda _dpy, _event: 0)  # kept alive with the object
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [handler_type]
        lib.XSetErrorHandler(self._ignore_errors)
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)

    def _windows(self):
        """The root window and every window below it, each before its children (a window's
        children are asked for only once it has been looked at)."""
        stack = [self.lib.XDefaultRootWindow(self.dpy)]
        while stack:
            window = stack.pop()
            yield window
            r, p = ctypes.c_ulong(), ctypes.c_ulong()
            children = ctypes.POINTER(ctypes.c_ulong)()
            n = ctypes.c_uint()
            if self.lib.XQueryTree(self.dpy, window, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children),
                                   ctypes.byref(n)):
                stack.extend(children[i] for i in range(n.value))
                if children:
                    self.lib.XFree(children)

    def find(self, title):
        for window in self._windows():
            name = ctypes.c_char_p()
            if self.lib.XFetchName(self.dpy, window, ctypes.byref(name)) and name.value:
                found = name.value.decode(errors="replace") == title
                self.lib.XFree(name)
                if found:
                    return window
        return None

    def dialog_shown(self):
        """Whether a dialog window (one transient for another, as a message over the main window
        is) is mapped on the screen."""
        root = self.lib.XDefaultRootWindow(self.dpy)
        for window in self._windows():
            owner = ctypes.c_ulong()
            if window != root and self.lib.XGetTransientForHint(self.dpy, window, ctypes.byref(owner)) and owner.value:
                attributes = XWindowAttributes()
                if self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)) and \
                        attributes.map_state == 2:  # IsViewable
                    return True
        return False

    def close(self, window):
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.dpy)


def run_host(host, env, timeout=30):
    return subprocess.run([host], env=env, capture_output=True, text=True, timeout=timeout)


def check_blocked_data_folder(host, env, display):
    # The failure's message waits on screen for the user; a stop signal closes it as they would.
    # "Waits" is checked on the screen: the message's dialog is shown and the process still runs
    # after it (the text on standard error comes before the dialog exists).
    x = X11(display)
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, "ro.ostek.tarvelin"), "w") as f:
            f.write("a plain file, not a folder")
        proc = subprocess.Popen([host], env=dict(env, XDG_DATA_HOME=home), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        os.set_blocking(proc.stderr.fileno(), False)
        err = b""
        shown = False
        deadline = time.time() + 30
        while time.time() < deadline and proc.poll() is None and not shown:
            err += proc.stderr.read() or b""
            shown = x.dialog_shown()
            time.sleep(0.1)
        check(shown, "blocked data folder: the message is shown over the window")
        if shown:
            time.sleep(1.0)
            still = proc.poll() is None and x.dialog_shown()
            check(still, "blocked data folder: the message waits for the user")
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.set_blocking(proc.stderr.fileno(), True)
        stderr = (err + proc.stderr.read()).decode("utf-8", "replace")
        check(proc.returncode == 101, f"blocked data folder: exit status 101 (got {proc.returncode})")
        check("Tarvelin nu poate porni: dosarul de date al aplicației" in stderr,
              "blocked data folder: the Romanian message says what and where")
        check("în locul lui se află un fișier cu același nume" in stderr,
              "blocked data folder: the message names the cause it met (a file in the folder's place)")
        check("Failed to setup app: error encountered during setup hook: " in stderr,
              "blocked data folder: the wrapped failure text on standard error")
        check(os.path.isfile(os.path.join(home, "ro.ostek.tarvelin")), "blocked data folder: the file is left as it was")


def check_no_display(host, env):
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with tempfile.TemporaryDirectory() as home:
        result = run_host(host, dict(bare, XDG_DATA_HOME=home))
    check(result.returncode == 101, f"no display: exit status 101 (got {result.returncode})")
    check("GTK could not start" in result.stderr, "no display: a clear message on standard error")


def check_close(host, env, display):
    x = X11(display)
    with tempfile.TemporaryDirectory() as home:
        proc = subprocess.Popen([host], env=dict(env, XDG_DATA_HOME=home), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        window = None
        deadline = time.time() + 20
        while time.time() < deadline and window is None and proc.poll() is None:
            window = x.find("Tarvelin")
            time.sleep(0.2)
        check(window is not None, "normal start: the window \"Tarvelin\" is shown")
        time.sleep(2)  # let the start page load
        data = os.path.join(home, "ro.ostek.tarvelin")
        check(os.path.isdir(data), "normal start: the data folder is created")
        check(not os.path.exists(os.path.join(data, "cache.db")), "normal start: no cache.db is created")
        if window is not None:
            x.close(window)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        check(proc.returncode == 0, f"closing the window: exit status 0 (got {proc.returncode})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wd(base, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read() or b"{}").get("value")
    except urllib.error.HTTPError as error:
        return json.loads(error.read() or b"{}").get("value")


PROBE = r"""
const done = arguments[arguments.length - 1];
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push({
  directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI }));
window.__tvInlineRan = false;
const inline = document.createElement('script');
inline.textContent = 'window.__tvInlineRan = true;';
document.head.appendChild(inline);
const outside = document.createElement('script');
outside.src = 'https://scripts.example.invalid/x.js';
document.head.appendChild(outside);
const backend = arguments[0];
fetch(backend + '/rest/v1/', { mode: 'no-cors' }).catch(() => {});
fetch('http://127.0.0.2:9/', { mode: 'no-cors' }).catch(() => {});
localStorage.setItem('tv-window-check', 'kept');
const secure = { context: window.isSecureContext, uuid: typeof crypto.randomUUID === 'function',
                 storage: localStorage.getItem('tv-window-check') === 'kept' };
const image = document.createElement('img');
image.src = 'https://images.example.invalid/logo.png';
document.body.appendChild(image);
fetch('/dashboard/students/42/edit').then(async (r) => {
  const text = await r.text();
  setTimeout(() => done({
    inlineRan: window.__tvInlineRan,
    violations,
    route: { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
             isStart: text.includes('kit.start') },
    url: location.href,
    secure,
  }), 1500);
}, (e) => done({ error: String(e) }));
"""


def check_policy(host, env):
    driver = shutil.which("WebKitWebDriver")
    if not driver:
        print("skip  WebKitWebDriver is not installed: policy checks in the window skipped")
        return
    port = free_port()
    with tempfile.TemporaryDirectory() as home:
        proc = subprocess.Popen([driver, f"--port={port}"], env=dict(env, XDG_DATA_HOME=home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{port}"
        try:
            for _ in range(100):
                try:
                    urllib.request.urlopen(base + "/status", timeout=1)
                    break
                except Exception:
                    time.sleep(0.1)
            session = wd(base, "POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": host, "args": ["--automation"]}}}})
            sid = session.get("sessionId") if isinstance(session, dict) else None
            check(sid is not None, "automation: WebKitWebDriver starts a session on the window")
            if not sid:
                return
            s = f"/session/{sid}"
            # The interface may move to another route (a new document) right after start: wait
            # until the address has been still for a second.
            def settled_url(session=None):
                session = session or s
                url, still_since = None, time.time()
                deadline = time.time() + 20
                while time.time() < deadline:
                    now = wd(base, "GET", session + "/url")
                    if now != url:
                        url, still_since = now, time.time()
                    elif time.time() - still_since > 1.0:
                        break
                    time.sleep(0.2)
                return url
            url = settled_url()
            check(isinstance(url, str) and url.startswith("tarvelin-app://localhost/"),
                  f"the window shows the embedded interface ({url})")
            started = wd(base, "POST", s + "/execute/sync", {"script": "return typeof window.__sveltekit_dev === 'undefined' && !!document.querySelector('script') && document.querySelectorAll('link[rel=modulepreload]').length > 0 && Object.keys(window).some(k => k.startsWith('__sveltekit_'))", "args": []})
            check(started is True, "the hashed start script ran (the router started)")
            settings_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "settings.json")
            with open(settings_file) as f:
                backend = json.load(f)["backendUrl"].rstrip("/")
            result = wd(base, "POST", s + "/execute/async", {"script": PROBE, "args": [backend]})
            if not isinstance(result, dict) or "error" in result:
                # On a loaded machine the start can still move to a new document during the probe
                # (its requests die with it): once more when the address is still again.
                settled_url()
                result = wd(base, "POST", s + "/execute/async", {"script": PROBE, "args": [backend]})
            if not isinstance(result, dict) or "error" in result:
                check(False, f"policy probe ran ({result})")
                return
            check(result["inlineRan"] is False, "an inline script without a hash does not run")
            script_blocks = [v for v in result["violations"] if v["directive"].startswith("script-src")]
            check(any("scripts.example.invalid" in v["blocked"] for v in script_blocks),
                  "a script from an outside host is refused")
            check(any(v["blocked"] in ("inline", "") for v in script_blocks), "the inline script was refused by the policy")
            check(not any(v["directive"].startswith("img-src") for v in result["violations"]),
                  "an https image is allowed by the policy")
            connect = [v for v in result["violations"] if v["directive"].startswith("connect-src")]
            check(any("127.0.0.2" in v["blocked"] for v in connect), "a request to a host connect-src does not name is refused")
            check(not any(backend in v["blocked"] for v in connect), f"the configured back end {backend} is admitted")
            check(all(result["secure"].values()), f"secure context, randomUUID and localStorage work ({result['secure']})")
            route = result["route"]
            check(route["status"] == 200 and route["isStart"] and (route["type"] or "").startswith("text/html"),
                  "/dashboard/students/42/edit answers the start page")
            check(bool(route["csp"]) and "'sha256-" in route["csp"], "the start page's answer carries its policy header")
            time.sleep(1.5)  # website data is written behind
            wd(base, "DELETE", s)
            # A new start with the same data folder finds what the page stored.
            again = wd(base, "POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": host, "args": ["--automation"]}}}})
            sid2 = again.get("sessionId") if isinstance(again, dict) else None
            if sid2:
                # The start page hands over to the sign-in page at once: read the store once the
                # window shows the page it stays on.
                settled_url(f"/session/{sid2}")
                kept = wd(base, "POST", f"/session/{sid2}/execute/sync",
                          {"script": "return localStorage.getItem('tv-window-check')", "args": []})
                check(kept == "kept", f"local storage survives a restart ({kept})")
                wd(base, "DELETE", f"/session/{sid2}")
            else:
                check(False, "automation: a second session starts")
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    host = os.path.abspath(sys.argv[1])
    if not shutil.which("Xvfb"):
        print("skip: Xvfb is not installed")
        return SKIP
    xvfb, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SENTRY_DSN", None)
        check_no_display(host, env)
        check_blocked_data_folder(host, env, display)
        check_close(host, env, display)
        check_policy(host, env)
    finally:
        xvfb.terminate()
        xvfb.wait()
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all window checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
