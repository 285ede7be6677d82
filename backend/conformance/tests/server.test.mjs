// The server process: the embedded cluster keeps data across restarts and kills, a taken port
// is a clear failure.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, backendBinary, freePort, skipWithoutPg } from '../lib/backend.mjs';

function runToExit(args) {
  return new Promise((resolve) => {
    const child = spawn(backendBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out });
    });
  });
}

describe('server process', () => {
  test('embedded cluster: data survives a graceful stop and a kill of the back end', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-embedded-'));
    try {
      let be = await startBackend({ embedded: true, dataDir });
      const email = `persist-${process.pid}@scoala.ro`;
      const { error } = await be.client().auth.signUp({ email, password: 'parola-buna' });
      assert.equal(error, null);
      await be.stop('SIGTERM');
      assert.equal(be.child.exitCode, 0);
      assert.match(be.output.join(''), /stopped/);

      be = await startBackend({ embedded: true, dataDir });
      assert.equal((await be.client().auth.signInWithPassword({ email, password: 'parola-buna' })).error, null);
      // A committed write right before the kill is still there afterwards.
      const second = `killed-${process.pid}@scoala.ro`;
      assert.equal((await be.client().auth.signUp({ email: second, password: 'parola-buna' })).error, null);
      await be.stop('SIGKILL');

      be = await startBackend({ embedded: true, dataDir });
      assert.equal((await be.client().auth.signInWithPassword({ email: second, password: 'parola-buna' })).error, null);
      await be.stop();
    } finally {
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  test('a taken port ends the back end with a clear message and a non-zero exit', { skip: skipWithoutPg }, async () => {
    const be = await startBackend();
    try {
      const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-port-'));
      const { code, out } = await runToExit(['--serve', '--port', String(be.port), '--data-dir', dataDir, '--db', be.conninfo]);
      await rm(dataDir, { recursive: true, force: true });
      assert.notEqual(code, 0);
      assert.match(out, new RegExp(`port ${be.port} .*already in use`));
    } finally {
      await be.stop();
    }
  });

  test('an unreachable PostgreSQL ends the back end with a clear message', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-nodb-'));
    try {
      const { code, out } = await runToExit([
        '--serve', '--port', String(await freePort()), '--data-dir', dataDir, '--db', `host=${dataDir} port=1 dbname=x connect_timeout=2`,
      ]);
      assert.notEqual(code, 0);
      assert.match(out, /cannot connect to PostgreSQL/);
    } finally {
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  test('--wait-ready fails when nothing answers', async () => {
    const { code, out } = await runToExit(['--wait-ready', '0.3', '--port', '9']);
    assert.notEqual(code, 0);
    assert.match(out, /no back end answered/);
  });
});
