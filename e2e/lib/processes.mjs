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

/** Whether something accepts a connection on the port now. */
function answers(port, host) {
  return new Promise((resolve) => {
    const s = net.connect(port, host);
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

/**
 * Waits until the port answers. With `child` (the process that is to listen there) the wait ends
 * as soon as that process ends, for then the port will never answer (or what answers is another
 * process): a busy machine may take long to start one, a process that failed says so at once.
 */
export async function waitForPort(port, ms, what, host = '127.0.0.1', child = null) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (child && ended(child)) throw new Error(`${what} ended (${child.exitCode ?? child.signalCode}) before it listened on port ${port}`);
    if (await answers(port, host)) {
      if (child && ended(child)) continue;
      return;
    }
    await sleep(100);
  }
  throw new Error(`${what} did not listen on port ${port} within ${ms} ms`);
}

/** Waits until nothing answers on the port any more (the process that held it has gone). */
export async function waitForPortFree(port, ms, what, host = '127.0.0.1') {
  const until = Date.now() + ms;
  while (await answers(port, host)) {
    if (Date.now() >= until) throw new Error(`port ${port} on ${host} is still held ${ms} ms later, so ${what} cannot take it`);
    await sleep(100);
  }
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
