// The update banner in the real window: a host built with its update endpoint on a local HTTPS
// server (scripts/update-test-build) finds a newer version once the user has signed in, shows
// the banner, reports the check on the school's row, and refuses a package whose signature does
// not verify without touching the installed application. A package signed with the test build's
// own throw-away key is installed over a copy of the host, and the restart runs the new program.
// Closing the window while a download hangs ends the process at once, and nothing is installed.
// Closing it while an installation runs keeps the process until the installation has finished,
// with a window that says so, and a second start in that time waits for it before it opens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { spawn } from 'node:child_process';
import { appTest, makeSchool, signIn, unique } from '../lib/accounts.mjs';
import { ensureDisplay, processEnded, processTable } from '../lib/harness.mjs';
import { skipWithout } from '../../testing/prerequisites.mjs';

const buildDir = process.env.TARVELIN_UPDATE_BUILD_DIR;
const binary = buildDir && path.join(buildDir, 'host', 'tarvelin');
const ready = binary && existsSync(binary);

// A local update server: the manifest offers `version` for this platform; the package is a few
// bytes with a signature made by no key the host trusts, or `pkg` with its signature.
// `stall`: the package's answer sends its headers and first bytes, then nothing until `finish()`
// sends the rest (a download that would take minutes, which then completes).
async function startUpdateServer(version, pkg = null, { stall = false } = {}) {
  const settings = JSON.parse(readFileSync(path.join(buildDir, 'settings.json'), 'utf8'));
  const endpoint = new URL(settings.updateEndpoint);
  const tls = path.join(buildDir, 'tls');
  const requests = [];
  const stalled = [];
  const server = https.createServer({ key: readFileSync(path.join(tls, 'server.key')), cert: readFileSync(path.join(tls, 'server.pem')) },
    (req, res) => {
      requests.push(req.url);
      if (req.url === endpoint.pathname) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({
          version, notes: 'Îmbunătățiri', pub_date: '2026-12-01T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${endpoint.origin}/tarvelin-${version}.AppImage`,
            signature: pkg ? pkg.signature : forgedSignature() } }
        }));
      } else if (req.url === `/tarvelin-${version}.AppImage`) {
        const bytes = pkg ? pkg.bytes : Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.alloc(60)]);
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(bytes.length) });
        if (stall) {
          res.write(bytes.subarray(0, 16));
          stalled.push(() => res.end(bytes.subarray(16)));
        } else res.end(bytes);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(endpoint.port), endpoint.hostname, resolve);
  });
  return {
    requests,
    finish: () => { for (const complete of stalled.splice(0)) complete(); },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); })
  };
}

// A minisign signature file in the right shape whose key id and bytes belong to no real key.
function forgedSignature() {
  const sig = Buffer.concat([Buffer.from('ED'), Buffer.alloc(8, 7), Buffer.alloc(64, 1)]).toString('base64');
  const text = `untrusted comment: signature from minisign secret key\n${sig}\n` +
    `trusted comment: timestamp:1764583200\tfile:tarvelin.AppImage\tversion:99.0.0\n${Buffer.alloc(64, 2).toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

// A package signed with the test build's throw-away key for `version`: the base64 of its
// .minisig text, as a manifest carries it.
function signedPackage(file, version) {
  const sig = `${file}.minisig`;
  execFileSync('minisign', ['-S', '-s', path.join(buildDir, 'signing', 'update.key'), '-m', file, '-x', sig,
    '-t', `timestamp:1764583200\tversion:${version}\tfile:tarvelin`], { stdio: 'pipe' });
  return { bytes: readFileSync(file), signature: readFileSync(sig).toString('base64') };
}

// A copy of the test build's host in a folder of its own (an installation an update may replace),
// removed when the file's tests end.
function hostCopy(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  after(() => rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'tarvelin');
  if (existsSync(path.join(buildDir, 'signing', 'update.key'))) {
    copyFileSync(binary, copy);
    chmodSync(copy, 0o755);
  }
  return { dir, binary: copy };
}

// The "new version" of a package: the system's touch program, signed with the test build's key.
function touchPackage(dir) {
  const file = path.join(dir, 'package');
  copyFileSync(execFileSync('sh', ['-c', 'command -v touch'], { encoding: 'utf8' }).trim(), file);
  return signedPackage(file, '99.0.0');
}

// A new school's administrator signs in and the banner offers the update.
async function signedInWithBanner(app) {
  const email = `admin-${unique()}@scoala.ro`;
  await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForText('Actualizare disponibilă', 20000);
}

function schoolRow(conninfo, schoolId) {
  const out = execFileSync('psql', [conninfo, '-qAt', '-F', '|', '-c',
    `SELECT current_app_version, last_update_check IS NOT NULL FROM schools WHERE id = '${schoolId}'`], { encoding: 'utf8' });
  return out.trim();
}

const skipped = skipWithout(ready ? null : 'the update test build (TARVELIN_UPDATE_BUILD_DIR from scripts/update-test-build)');
if (skipped) {
  test.skip(`the update banner (${skipped})`);
} else {
  let server;
  appTest('a newer version on the update server shows the banner after sign-in', async (app) => {
    server = await startUpdateServer('99.0.0');
    try {
      const email = `admin-${unique()}@scoala.ro`;
      const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
      await app.waitForPath('/login');
      assert.equal(server.requests.length, 0, 'no check before a session exists');
      await signIn(app, email, 'Parola-Buna-123');

      await app.waitForText('Actualizare disponibilă', 20000);
      await app.waitForText('Versiune: v99.0.0');
      assert.ok(server.requests.includes('/latest.json'));

      // The check was reported on the school's row (the host's PATCH through the local back end).
      await app.browser.waitUntil(async () => schoolRow(app.backend.conninfo, schoolId) === '2.4.3|t',
        { timeout: 10000, timeoutMsg: `the check was not reported: ${schoolRow(app.backend.conninfo, schoolId)}` });

      // A package whose signature does not verify is refused; the installed host stays as it was.
      const before = statSync(binary);
      await app.click('Instalează acum');
      await app.waitForText('Eroare la instalarea actualizării. Vă rugăm să încercați din nou.', 20000);
      assert.match(await app.text(), /Reîncearcă/);
      assert.ok(server.requests.includes('/tarvelin-99.0.0.AppImage'), 'the package was downloaded');
      const after = statSync(binary);
      assert.equal(after.ino, before.ino);
      assert.equal(after.mtimeMs, before.mtimeMs);
      assert.match(await app.text(), /Versiune: v99\.0\.0/);
    } finally {
      await server.close();
    }
  }, { binary });

  // The host runs from a copy of its own, which the update replaces. The "new version" is the
  // system's touch program: run by the restart with the start-up arguments that are kept, it
  // makes the marker file; given the one-time --automation as well it would refuse and make none.
  const { dir: installed, binary: installedBinary } = hostCopy('tarvelin-installed-');
  const marker = path.join(installed, 'restarted-as-the-new-version');
  appTest('an update signed with the trusted key is installed and the restart runs the new program', async (app) => {
    const pkg = touchPackage(installed);
    const update = await startUpdateServer('99.0.0', pkg);
    try {
      await signedInWithBanner(app);
      await app.click('Instalează acum');
      const until = Date.now() + 60000;
      while (!existsSync(marker) && Date.now() < until) await new Promise((r) => setTimeout(r, 200));
      assert.ok(existsSync(marker), 'the restart did not run the installed program with the kept arguments');
      assert.ok(readFileSync(installedBinary).equals(pkg.bytes), 'the installed file is the new version');
    } finally {
      await update.close();
    }
  }, { binary: installedBinary, args: [marker], timeout: 180000 });

  // A copy of its own, which a finished download would replace.
  const { dir: closing, binary: closingBinary } = hostCopy('tarvelin-closing-');
  appTest('closing the window while an update downloads ends the process within two seconds and installs nothing', async (app) => {
    const update = await startUpdateServer('99.0.0', touchPackage(closing), { stall: true });
    try {
      await signedInWithBanner(app);
      const before = readFileSync(closingBinary);
      await app.click('Instalează acum');
      await app.browser.waitUntil(async () => update.requests.includes('/tarvelin-99.0.0.AppImage'),
        { timeout: 20000, timeoutMsg: 'the download never started' });

      const host = app.hostPid();
      assert.ok(host, 'the host process is known');
      const closedAt = Date.now();
      await app.browser.closeWindow().catch(() => {});
      // The download completes now: a host that went on with it would install the package.
      update.finish();
      while (!processEnded(host) && Date.now() - closedAt < 10000) await new Promise((r) => setTimeout(r, 25));
      const took = Date.now() - closedAt;
      assert.ok(processEnded(host), `the host still runs ${took} ms after its window closed`);
      assert.ok(took <= 2000, `the host ended ${took} ms after its window closed`);
      assert.ok(readFileSync(closingBinary).equals(before), 'nothing was installed');
      assert.deepEqual(readdirSync(closing).filter((f) => f.startsWith('.')), [], 'no half-written package beside the program');
    } finally {
      await update.close();
    }
  }, { binary: closingBinary, timeout: 180000 });

  // A copy of its own; the "new version" is an installer script that takes as long as the test
  // lets it, so the window closes and the second start comes while it runs.
  const { dir: installing, binary: installingBinary } = hostCopy('tarvelin-installing-');
  appTest('closing the window while an update installs shows that it finishes, and a second start waits for it', async (app) => {
    const began = path.join(installing, 'installer-began');
    const mayEnd = path.join(installing, 'installer-may-end');
    const ended = path.join(installing, 'installer-ended');
    const script = path.join(installing, 'installer');
    writeFileSync(script, `#!/bin/sh\ntouch "${began}"\nwhile [ ! -e "${mayEnd}" ]; do sleep 0.1; done\ntouch "${ended}"\n`);
    const update = await startUpdateServer('99.0.0', signedPackage(script, '99.0.0'));
    const display = await ensureDisplay();
    // The top-level windows on the display with their roles and the processes that show them.
    const windows = () => execFileSync('xwininfo', ['-root', '-children', '-display', display], { encoding: 'utf8' })
      .split('\n').map((line) => line.match(/^\s+(0x[0-9a-f]+) /)).filter(Boolean)
      .map(([, id]) => {
        try {
          const props = execFileSync('xprop', ['-display', display, '-id', id, '_NET_WM_PID', 'WM_WINDOW_ROLE'],
            { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
          const pid = Number(props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/)?.[1]);
          const role = props.match(/WM_WINDOW_ROLE\(STRING\) = "(.*)"/)?.[1] ?? null;
          return { role, pid };
        } catch {
          return { role: null, pid: null };  // gone between the listing and the question
        }
      });
    // The program's main window has the role "main"; the one that says an update is being
    // installed, "update".
    const shows = (pid, role) => windows().some((w) => w.pid === pid && w.role === role);
    const until = async (what, test, ms = 20000) => {
      const end = Date.now() + ms;
      while (!test()) {
        if (Date.now() > end) throw new Error(`${what} within ${ms} ms`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    let second = null;
    try {
      await signedInWithBanner(app);
      await app.click('Instalează acum');
      await until('the installer never began', () => existsSync(began), 60000);
      const host = app.hostPid();
      assert.ok(host, 'the host process is known');
      assert.ok(!existsSync(ended), 'the installer had finished before the window closed');
      // The driver ends the program outright once its window is gone (it closes its session); a
      // user closing the window has no driver, so it goes first. The window is then closed as the
      // system's stop signal closes it, the orderly way the user's close takes (stopping.test.mjs).
      const driver = processTable().find((p) => p.pid === host)?.ppid;
      assert.ok(driver, 'the driver of the host is known');
      process.kill(driver, 'SIGKILL');
      await until('the driver did not end', () => processEnded(driver));
      assert.ok(!processEnded(host), 'the host ended with its driver');
      process.kill(host, 'SIGTERM');

      // The host stays while the installer runs, and says so in a window of its own.
      await until('the host shows no window saying the installation finishes', () => shows(host, 'update'));
      assert.ok(!processEnded(host), 'the host ended while its installation ran');
      assert.ok(!shows(host, 'main'), 'the closed main window is still shown');

      // A second start waits for the installation, says why, and opens no window of the program yet.
      let output = '';
      second = spawn(installingBinary, [], {
        env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: app.dataHome, XDG_CONFIG_HOME: path.join(app.workDir, 'config'),
          XDG_CACHE_HOME: path.join(app.workDir, 'cache') },
        stdio: ['ignore', 'pipe', 'pipe'], detached: true
      });
      second.stdout.on('data', (d) => (output += d));
      second.stderr.on('data', (d) => (output += d));
      await until('the second start never said why it waits', () => output.includes('Se instalează o actualizare a aplicației Tarvelin'));
      await until('the second start shows no window saying it waits', () => shows(second.pid, 'update'));
      assert.ok(!shows(second.pid, 'main'), 'the second start opened the program while files were being replaced');
      assert.equal(second.exitCode, null, `the second start ended: ${output}`);

      // The installer finishes: the first process ends, the second start goes on and opens.
      writeFileSync(mayEnd, '');
      await until('the host did not end once its installation had finished', () => processEnded(host), 30000);
      assert.ok(existsSync(ended), 'the installer was cut short');
      await until(`the second start did not open once the installation had ended: ${output}`, () => shows(second.pid, 'main'), 60000);
    } finally {
      writeFileSync(mayEnd, '');
      if (second && second.exitCode === null) {
        const gone = new Promise((r) => second.once('exit', r));
        try { process.kill(-second.pid, 'SIGTERM'); } catch {}
        await Promise.race([gone, new Promise((r) => setTimeout(r, 10000))]);
        try { process.kill(-second.pid, 'SIGKILL'); } catch {}
      }
      await update.close();
    }
  }, { binary: installingBinary, timeout: 240000 });
}
