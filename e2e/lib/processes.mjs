// Child processes of the tests and benchmarks: a free loopback port, waiting for a listener, and
// stopping a process group with SIGTERM (SIGKILL only when it outlives its grace time). No npm
// packages, so scripts outside the end-to-end folder can use it too.
import net from 'node:net';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A port on 127.0.0.1 that nothing listened on a moment ago (the system's choice). */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function waitForPort(port, ms, what, host = '127.0.0.1') {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, host);
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(100);
  }
  throw new Error(`${what} did not listen on port ${port} within ${ms} ms`);
}

/**
 * Ends a child started with `detached: true` (its own process group): SIGTERM to the group, then
 * SIGKILL if it is still there after `ms`; resolves once the child has exited. An X server stopped
 * this way removes its lock file and socket itself.
 */
export function stopProcess(child, ms = 5000) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }, ms);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    try { process.kill(-child.pid, 'SIGTERM'); } catch { clearTimeout(timer); resolve(); }
  });
}
