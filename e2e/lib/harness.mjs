// End-to-end harness: the real desktop host under Xvfb, driven through WebKitWebDriver, against a
// fresh local back end on a fresh database. Every test gets its own application data folder and
// database; every process started here is stopped when the test ends, also when it fails.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';
import { freePort, stopProcess, waitForPort, waitForPortFree } from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.TARVELIN_BUILD_DIR || path.join(repoRoot, 'build', 'release');
export const hostBinary = process.env.TARVELIN_HOST_BINARY || path.join(buildDir, 'host', 'tarvelin');
export const backendBinary = path.join(buildDir, 'backend', 'tarvelin-backend');
export const outputDir = path.join(repoRoot, 'e2e', 'output');
const settings = JSON.parse(readFileSync(path.join(repoRoot, 'config', 'settings.json'), 'utf8'));
export const backendPort = settings.backendPort;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process started here, while it runs. Each is the head of a process group of its own, so
// one that outlived its test (the test process ending on an error) would live on with its port
// and window: whatever still runs when this process exits is killed with it.
const running = new Set();
process.once('exit', () => {
  for (const child of running) { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }
});

function startProcess(cmd, args, env, logFile) {
  const out = logFile ? ['ignore', 'pipe', 'pipe'] : ['ignore', 'ignore', 'ignore'];
  const child = spawn(cmd, args, { env, stdio: out, detached: true });
  running.add(child);
  child.once('exit', () => running.delete(child));
  if (logFile) {
    const chunks = [];
    child.stdout.on('data', (d) => chunks.push(d));
    child.stderr.on('data', (d) => chunks.push(d));
    child.on('exit', () => { try { writeFileSync(logFile, Buffer.concat(chunks)); } catch {} });
    child.log = () => Buffer.concat(chunks).toString('utf8');
  }
  return child;
}

// The processes of this machine as /proc shows them: pid, parent, name (at most 15 characters)
// and state ('Z' for one that has ended but is not yet reaped).
export function processTable() {
  const table = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const open = stat.indexOf('('), close = stat.lastIndexOf(')');
    const [state, ppid] = stat.slice(close + 2).split(' ');
    table.push({ pid: Number(entry), ppid: Number(ppid), name: stat.slice(open + 1, close), state });
  }
  return table;
}

/** The processes below `pid` (children, their children, ...). */
export function descendants(pid, table = processTable()) {
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of table) if (p.ppid === parent) { out.push(p); queue.push(p.pid); }
  }
  return out;
}

/** Whether the process has ended (gone, or a zombie waiting for its parent). */
export function processEnded(pid) {
  let stat;
  try { stat = readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { return true; }
  return stat[stat.lastIndexOf(')') + 2] === 'Z';
}

// One X server for the whole run.
let xvfb = null;
let display = null;
export async function ensureDisplay() {
  if (display) return display;
  for (let n = 90; n < 140; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    xvfb = startProcess('Xvfb', [`:${n}`, '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], process.env);
    const until = Date.now() + 10000;
    while (Date.now() < until && !existsSync(`/tmp/.X11-unix/X${n}`)) await sleep(50);
    if (existsSync(`/tmp/.X11-unix/X${n}`)) {
      display = `:${n}`;
      // The X server must not keep the test process alive; it is stopped when the file's tests end.
      xvfb.unref();
      const server = xvfb;
      process.once('exit', () => { try { process.kill(-server.pid, 'SIGKILL'); } catch {} });
      return display;
    }
    await stopProcess(xvfb);
  }
  throw new Error('could not start Xvfb');
}

export async function stopDisplay() {
  await stopProcess(xvfb);
  xvfb = null;
  display = null;
}

export const backendAvailable = () => backendMissing() === null;

/** What the tests against the back end lack here (a text for skipWithout), or null. */
export function backendMissing() {
  if (!process.env.TARVELIN_TEST_PG) return 'TARVELIN_TEST_PG (the test PostgreSQL server; scripts/test starts one)';
  if (!existsSync(backendBinary)) return `the back end build (${backendBinary})`;
  let help;
  try {
    help = execFileSync(backendBinary, ['--help'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    help = String(e.stdout || '');
  }
  return help.includes('--serve') ? null : `a back end that serves (${backendBinary} --help names no --serve)`;
}

function psql(sql) {
  execFileSync('psql', [process.env.TARVELIN_TEST_PG, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', sql], { stdio: 'pipe' });
}

// Sign-in throttling is set out of the tests' way unless `env` sets its limit. `server` runs it as
// a school's server does: {listen, port, args} (an address off loopback, its port, the TLS files);
// {embedded: true} runs it on its own private cluster under the data folder instead of a database.
// {sqlDir} runs the back end of an older release (its SQL folder) on an empty database, until
// `upgrade()` starts this release's on the same database and data folder.
async function startBackend(workDir, env = {}, server = {}) {
  const { listen = '127.0.0.1', port = backendPort, args = [], embedded = false } = server;
  let sqlDir = server.sqlDir ?? null;
  // Every test's back end takes the same port: the one before must have let it go, or this one
  // could not listen while the test talked to the one before.
  await waitForPortFree(port, 30000, 'the back end', listen);
  const db = embedded ? null : `e2e_${process.pid}_${Date.now()}`;
  // A copy of the run's migrated database where scripts/test made one (its back end then finds
  // every migration applied), else an empty one the back end migrates.
  const template = sqlDir ? null : process.env.TARVELIN_TEST_PG_TEMPLATE;
  if (db) psql(`CREATE DATABASE ${db}${template ? ` TEMPLATE ${template}` : ''}`);
  const dataDir = path.join(workDir, 'backend');
  mkdirSync(dataDir, { recursive: true });
  // The cluster's own user passes through the folders to its socket (as root it runs as postgres).
  if (embedded) for (const d of [workDir, dataDir]) chmodSync(d, 0o711);
  const conninfo = db ? `${process.env.TARVELIN_TEST_PG.replace(/dbname=\S+/, '')} dbname=${db}`
    : `host=${path.join(dataDir, 'postgres', 'run')} port=5432 user=postgres dbname=tarvelin`;
  let child = null;
  let runs = 0;
  const run = async () => {
    runs += 1;
    // The daily reminders e-mail looks at start and then not again within a test, so no test
    // finds an e-mail in the outbox it did not ask for (a test that wants it sets the interval).
    child = startProcess(backendBinary,
      ['--serve', '--port', String(port), '--listen', listen, '--data-dir', dataDir, ...(db ? ['--db', conninfo] : []), ...args],
      { ...process.env, TARVELIN_AUTH_RATE_LIMIT: '1000000', TARVELIN_REMINDERS_INTERVAL_SECONDS: '86400', ...env,
        ...(sqlDir ? { TARVELIN_SQL_DIR_OVERRIDE: sqlDir } : {}) },
      path.join(workDir, runs === 1 ? 'backend.log' : `backend-${runs}.log`));
    try {
      await waitForPort(port, embedded ? 120000 : 30000, 'the back end', listen, child);
    } catch (e) {
      await stopProcess(child);
      throw new Error(`${e.message}\n${child.log()}`);
    }
  };
  await run();
  return {
    dataDir,
    conninfo,
    port,
    // Stops the back end and lets its port go, keeping its database and data (a back end that is
    // down); `resume` starts it again on them.
    async pause() {
      await stopProcess(child);
      await waitForPortFree(port, 30000, 'the back end', listen);
    },
    async resume() { await run(); },
    // The older release's back end stopped, this release's started on its database and data
    // folder (it upgrades them as it starts).
    async upgrade() {
      await this.pause();
      sqlDir = null;
      await run();
    },
    async stop() {
      await stopProcess(child);
      if (db) try { psql(`DROP DATABASE IF EXISTS ${db} WITH (FORCE)`); } catch {}
    }
  };
}

// The stops of runs the test runner gave up on; the next test starts once they are done.
let abandoned = Promise.resolve();

// Starts the host through WebKitWebDriver and answers an object with the helpers tests use.
// `binary` runs another build of the host (the update check's, with a local update server);
// `backendEnv` adds to the back end's environment (e.g. its sign-in limits); `backendServer` runs
// the back end as a server (see startBackend). When `signal` aborts (the test runner gave up on the
// test), everything is stopped at once, also while it is still starting.
// `hostEnv` adds to the host's environment.
export async function launchApp({ withBackend = true, args = [], binary = hostBinary, backendEnv = {}, backendServer = {}, hostEnv = {}, signal } = {}) {
  const disp = await ensureDisplay();
  const workDir = mkdtempSync(path.join(os.tmpdir(), 'tarvelin-e2e-'));
  const dataHome = path.join(workDir, 'data-home');
  mkdirSync(dataHome, { recursive: true });
  const env = { ...process.env, DISPLAY: disp, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: path.join(workDir, 'config'),
    XDG_CACHE_HOME: path.join(workDir, 'cache'), HOME: process.env.HOME || workDir, ...hostEnv };
  let backend = null, driver = null, browser = null;
  const joinedDrivers = [];

  // Stops what this run started, at any point of it and only once. `ask`: the driver is first
  // asked to end its session (it closes the window); a run given up on is just stopped.
  let closing = null;
  const close = ({ ask = true } = {}) => (closing ??= (async () => {
    if (ask && browser) { try { await browser.deleteSession(); } catch {} }
    for (const d of joinedDrivers) await stopProcess(d);
    await stopProcess(driver);
    if (backend) await backend.stop();
    rmSync(workDir, { recursive: true, force: true });
  })());
  const notAfterClose = () => { if (closing) throw new Error('the application was stopped'); };
  signal?.addEventListener('abort', () => { abandoned = Promise.all([abandoned, close({ ask: false }).catch(() => {})]); }, { once: true });

  // One run of the host under a driver; `args` are extra command-line arguments (deep links).
  async function startHost(args = []) {
    notAfterClose();
    const port = await freePort();
    driver = startProcess('WebKitWebDriver', [`--port=${port}`], env, path.join(workDir, 'driver.log'));
    try {
      await waitForPort(port, 30000, 'WebKitWebDriver', '127.0.0.1', driver);
      browser = await remote({
        hostname: '127.0.0.1', port, logLevel: 'error', connectionRetryCount: 1,
        // The driver answers once the host's window is up; on a busy machine that can take
        // minutes, so the request is given that long (it ends as soon as the window is there).
        connectionRetryTimeout: 600000,
        capabilities: { 'wdio:enforceWebDriverClassic': true,
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } }
      });
      notAfterClose();
    } catch (e) {
      await stopProcess(driver);
      throw e;
    }
  }

  try {
    if (withBackend && backendAvailable()) {
      const started = await startBackend(workDir, backendEnv, backendServer);
      if (closing) await started.stop();
      else backend = started;
    }
    await startHost(args);
  } catch (e) {
    await close({ ask: false });
    throw e;
  }

  const app = {
    browser, workDir, dataHome, backend,
    dataDir: path.join(dataHome, 'ro.ostek.tarvelin'),
    // new URL().origin is "null" for a custom scheme such as tarvelin-app:
    async origin() { const u = new URL(await browser.getUrl()); return `${u.protocol}//${u.host}`; },
    async goto(route) { await browser.url((await app.origin()) + route); },
    async path() { return new URL(await browser.getUrl()).pathname; },
    async waitForPath(p, ms = 10000) {
      await browser.waitUntil(async () => (await app.path()) === p, { timeout: ms, timeoutMsg: `path never became ${p}` });
    },
    async text() { return browser.execute(() => document.body.innerText); },
    async waitForText(t, ms = 10000) {
      await browser.waitUntil(async () => (await app.text()).includes(t), { timeout: ms, timeoutMsg: `text never shown: ${t}` });
    },
    byText(t) { return browser.$(`//*[normalize-space(text())=${xpathLiteral(t)}]`); },
    byRole(role, name) {
      const tag = { button: 'button', link: 'a', textbox: 'input', heading: 'h1|h2|h3' }[role] || role;
      const tags = tag.split('|').map((x) => `self::${x}`).join(' or ');
      const attr = role === 'button' ? ` or @role='button'` : '';
      const nameTest = name ? ` and (normalize-space(.)=${xpathLiteral(name)} or @aria-label=${xpathLiteral(name)})` : '';
      return browser.$(`//*[(${tags}${attr})${nameTest}]`);
    },
    async click(t) {
      const el = await app.byText(t);
      await el.waitForClickable({ timeout: 10000 });
      await el.click();
    },
    async type(selector, value) {
      const el = await browser.$(selector);
      await el.waitForDisplayed({ timeout: 10000 });
      await el.setValue(value);
    },
    async waitForToast(t, ms = 10000) { await app.waitForText(t, ms); },
    // Calls a host command from the page through the bridge with the page's invoke key; answers
    // the envelope {ok, value|error}. (The envelope travels back wrapped: a script result with an
    // "error" key would be taken for a WebDriver error.)
    async invoke(cmd, args = {}) {
      const out = await browser.executeAsync((cmd, args, done) => {
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvelin;
        if (!h) return done({ envelope: { ok: false, error: 'no bridge' } });
        Promise.resolve(h.postMessage({ cmd, payload: args, key: window.__TARVELIN_INVOKE_KEY__ })).then(
          (r) => done({ envelope: r }),
          (e) => done({ envelope: { ok: false, error: String(e) } }));
      }, cmd, args);
      return out.envelope;
    },
    // The e-mails the local back end wrote, newest last.
    outbox() {
      if (!backend) return [];
      const dir = path.join(backend.dataDir, 'outbox');
      if (!existsSync(dir)) return [];
      return readdirSync(dir).map((f) => path.join(dir, f)).filter((f) => statSync(f).isFile())
        .sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs).map((f) => readFileSync(f, 'utf8'));
    },
    // The host's process (the driver started it) and its web content processes.
    hostPid() {
      const host = descendants(driver.pid).find((p) => p.name === 'tarvelin' && p.state !== 'Z');
      return host ? host.pid : null;
    },
    webProcessPids() {
      const host = app.hostPid();
      return host ? descendants(host).filter((p) => p.name.startsWith('WebKitWebProces') && p.state !== 'Z').map((p) => p.pid) : [];
    },
    // WebKitWebDriver ends its session when the page's web content process dies, while the host
    // and its window live on. A new driver joins the running host through the inspector address
    // the first one gave it, and its session answers from then on.
    async reattach() {
      const host = app.hostPid();
      if (!host) throw new Error('no host process to join');
      const target = readFileSync(`/proc/${host}/environ`, 'utf8').split('\0')
        .find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
      if (!target) throw new Error('the host has no inspector address');
      notAfterClose();
      const port = await freePort();
      const joined = startProcess('WebKitWebDriver', [`--port=${port}`, `--target=${target}`], env,
        path.join(workDir, `driver-joined-${joinedDrivers.length + 1}.log`));
      joinedDrivers.push(joined);
      await waitForPort(port, 30000, 'WebKitWebDriver', '127.0.0.1', joined);
      browser = await remote({
        hostname: '127.0.0.1', port, logLevel: 'error', connectionRetryCount: 1,
        capabilities: { 'wdio:enforceWebDriverClassic': true, 'webkitgtk:browserOptions': {} }
      });
      app.browser = browser;
    },
    // A change the page made just now (a scroll, a chosen option) is in the document but not yet
    // painted; two frames later it is. A page that draws no frames, hidden or gone, is taken as
    // it is after half a second.
    async frames() {
      try {
        await browser.executeAsync((done) => {
          setTimeout(done, 500);
          requestAnimationFrame(() => requestAnimationFrame(() => done()));
        });
      } catch {}
    },
    // The driver's picture is of what was last painted, so it is taken after the next frames.
    async screenshot(file) {
      mkdirSync(path.dirname(file), { recursive: true });
      await app.frames();
      writeFileSync(file, Buffer.from(await browser.takeScreenshot(), 'base64'));
      return file;
    },
    // Closes the window and starts the application again on the same data folder and back end,
    // as a user reopening it would (optionally with deep-link arguments, as the desktop hands over).
    // The next window starts once every process of the last one has ended (the host and its web
    // processes may still be writing the data folder when the driver is gone).
    async relaunch({ args: again = [] } = {}) {
      const before = descendants(driver.pid).filter((p) => p.ppid === driver.pid || p.name.startsWith('WebKit')).map((p) => p.pid);
      try { await browser.deleteSession(); } catch {}
      await stopProcess(driver);
      const until = Date.now() + 60000;
      while (!before.every(processEnded)) {
        if (Date.now() > until) throw new Error(`the closed window's processes ${before.filter((p) => !processEnded(p))} did not end`);
        await sleep(50);
      }
      await startHost(again);
      app.browser = browser;
    },
    close: () => close()
  };
  return app;
}

function xpathLiteral(s) {
  if (!s.includes("'")) return `'${s}'`;
  if (!s.includes('"')) return `"${s}"`;
  return `concat('${s.split("'").join(`', "'", '`)}')`;
}

// A test with a freshly launched application; on failure a screenshot of the window is written to
// e2e/output/<test name>.png before the application is stopped.
let stopRegistered = false;
export function appTest(name, fn, options = {}) {
  if (!stopRegistered) {
    stopRegistered = true;
    after(() => stopDisplay());
  }
  // A test that runs out of time is given up on, but its body goes on running: its window, driver
  // and back end (on the port every test's back end takes) are stopped at once instead, before the
  // next test starts, so that one never talks to them.
  test(name, { timeout: options.timeout ?? 120000 }, async (t) => {
    await abandoned;
    const app = await launchApp({ ...options, signal: t.signal });
    try {
      await fn(app);
    } catch (err) {
      const file = path.join(outputDir, `${name.replace(/[^A-Za-z0-9._-]+/g, '_')}.png`);
      try {
        await app.screenshot(file);
        err.message += `\n(screenshot: ${file})`;
      } catch {}
      throw err;
    } finally {
      await app.close();
    }
  });
}
