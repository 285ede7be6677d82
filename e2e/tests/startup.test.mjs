// A start-up that cannot make its data folder ends cleanly: the host says in Romanian what is wrong
// and where (on standard error, and in a message over the window that waits for the user), prints
// the failure and ends with status 101, also with the web content's sandbox on (it is on for every
// user but root).
// Run as root, the check runs a second time as an unprivileged user, for whom the sandbox is on.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { ensureDisplay, hostBinary, stopDisplay } from '../lib/harness.mjs';

after(() => stopDisplay());

const unprivileged = process.getuid() === 0 ? process.env.TARVELIN_CHECK_AS_USER || 'nobody' : null;

function idsOf(user) {
  return {
    uid: Number(execFileSync('id', ['-u', user], { encoding: 'utf8' })),
    gid: Number(execFileSync('id', ['-g', user], { encoding: 'utf8' }))
  };
}

function chownTree(dir, { uid, gid }) {
  chownSync(dir, uid, gid);
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) chownTree(p, { uid, gid });
    else chownSync(p, uid, gid);
  }
}

// Runs the program to its end (at most 60 s) and answers its status, signal and output. Once the
// output holds `answer` (a message waiting for the user), the program is sent SIGTERM half a second
// later, which closes the message as the user would; `waited` then says whether it still ran.
function run(cmd, args, { env, ids, answer = null }) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true, ...(ids || {}) });
    const chunks = [];
    let waited = null;
    const seen = (d) => {
      chunks.push(d);
      if (answer && waited === null && Buffer.concat(chunks).toString('utf8').includes(answer)) {
        waited = false;
        setTimeout(() => {
          waited = child.exitCode === null && child.signalCode === null;
          try { process.kill(child.pid, 'SIGTERM'); } catch {}
        }, 500);
      }
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }, 60000);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, waited, output: Buffer.concat(chunks).toString('utf8') });
    });
  });
}

async function checkPlainFileInsteadOfTheDataFolder(ids) {
  const display = await ensureDisplay();
  const work = mkdtempSync(path.join(os.tmpdir(), 'tarvelin-startup-'));
  try {
    const dataHome = path.join(work, 'data');
    mkdirSync(dataHome);
    writeFileSync(path.join(dataHome, 'ro.ostek.tarvelin'), 'not a folder');
    const runtime = path.join(work, 'runtime');
    mkdirSync(runtime, { mode: 0o700 });
    // The build folder may lie where only root can enter: the other user runs a copy.
    let binary = hostBinary;
    if (ids) {
      binary = path.join(work, 'tarvelin');
      copyFileSync(hostBinary, binary);
      chmodSync(binary, 0o755);
      chownTree(work, ids);
    }
    const env = { PATH: process.env.PATH, DISPLAY: display, HOME: work, XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: path.join(work, 'config'), XDG_CACHE_HOME: path.join(work, 'cache'), XDG_RUNTIME_DIR: runtime };

    const message = `Tarvelin nu poate porni: dosarul de date al aplicației „${path.join(dataHome, 'ro.ostek.tarvelin')}” ` +
      'nu poate fi creat, deoarece în locul lui se află un fișier cu același nume.';
    const result = await run(binary, [], { env, ids, answer: message });
    assert.ok(result.output.includes(message), result.output);
    assert.equal(result.waited, true, 'the window vanished before the user could read the message');
    assert.equal(result.signal, null, `the host died of ${result.signal}:\n${result.output}`);
    assert.equal(result.code, 101, result.output);
    assert.match(result.output, /Failed to setup app: error encountered during setup hook: Not a directory/);

    // Where bubblewrap works for this user the web content ran sandboxed, which this check is for.
    const sandbox = await run('bwrap', ['--unshare-all', '--ro-bind', '/', '/', 'true'], { env, ids });
    const asRoot = (ids ? ids.uid : process.getuid()) === 0;
    if (!asRoot && sandbox.code === 0) assert.doesNotMatch(result.output, /without the bubblewrap sandbox/);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

test('a plain file where the data folder belongs ends start-up with its failure and status 101', async () => {
  await checkPlainFileInsteadOfTheDataFolder(null);
});

test('the same start-up failure as an unprivileged user, with the web content sandboxed', { skip: !unprivileged }, async () => {
  await checkPlainFileInsteadOfTheDataFolder(idsOf(unprivileged));
});
