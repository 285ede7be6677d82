// Starts a fresh back end for one test file: its own database (created in the server named by
// TARVELIN_TEST_PG), its own data directory and a free port; stop() ends it and drops both.
//
//   import { startBackend } from '../lib/backend.mjs';
//   const be = await startBackend();
//   const supabase = be.client();           // the official client with the public key
//   const admin = be.serviceClient();       // same, with the service-role key (bypasses RLS)
//   await be.sql('select 1');               // psql as the superuser on the test database
//   await be.stop();
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');

export function backendBinary() {
  const build = process.env.TARVELIN_BUILD_DIR ?? path.join(repoRoot, 'build/release');
  return path.resolve(build, 'backend/tarvelin-backend');
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function run(cmd, args, opts = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { maxBuffer: 64 * 1024 * 1024, ...opts }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} failed: ${stderr || err.message}`));
      else resolve(stdout);
    });
  });
}

// Runs SQL through psql on a libpq connection string; answers the rows as arrays of text
// (unaligned, tab-separated, no header).
export async function psql(conninfo, sql) {
  const out = await run('psql', ['-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-d', conninfo, '-c', sql]);
  return out.split('\n').filter((l) => l.length > 0).map((l) => l.split('\t'));
}

export function testServerConninfo() {
  const pg = process.env.TARVELIN_TEST_PG;
  if (!pg) throw new Error('TARVELIN_TEST_PG is not set (scripts/test sets it)');
  return pg;
}

async function readSettings() {
  try {
    return JSON.parse(await readFile(path.join(repoRoot, 'config/settings.json'), 'utf8'));
  } catch {
    return {};
  }
}

async function waitReady(url, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`back end exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${url}/auth/v1/health`);
      if (res.ok) return;
      lastError = new Error(`health answered ${res.status}`);
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`back end not ready after ${timeoutMs} ms: ${lastError?.message}`);
}

// options.args: extra command-line arguments; options.env: extra environment variables.
export async function startBackend(options = {}) {
  const server = testServerConninfo();
  const dbName = `t_${randomBytes(6).toString('hex')}`;
  await psql(server, `CREATE DATABASE ${dbName}`);
  const conninfo = `${server} dbname=${dbName}`;
  const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-conf-'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const settings = await readSettings();
  const anonKey = settings.publicClientKey ?? 'tarvelin-local-public-key';

  const output = [];
  const child = spawn(
    backendBinary(),
    ['--serve', '--port', String(port), '--data-dir', dataDir, '--db', conninfo, ...(options.args ?? [])],
    { env: { ...process.env, ...(options.env ?? {}) }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  child.stdout.on('data', (d) => output.push(String(d)));
  child.stderr.on('data', (d) => output.push(String(d)));
  const exited = new Promise((resolve) => child.on('exit', resolve));

  const dropAll = async () => {
    await rm(dataDir, { recursive: true, force: true });
    await psql(server, `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
  };

  try {
    await waitReady(url, child, 30000);
  } catch (e) {
    child.kill('SIGKILL');
    await exited;
    await dropAll();
    throw new Error(`${e.message}\n--- back end output ---\n${output.join('')}`);
  }
  const serviceKey = (await readFile(path.join(dataDir, 'secrets/service_role_key'), 'utf8')).trim();

  const clientOptions = (extra = {}) => ({
    ...extra,
    auth: { persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, ...(extra.auth ?? {}) },
  });

  let stopped = false;
  return {
    url,
    port,
    anonKey,
    serviceKey,
    dataDir,
    dbName,
    conninfo,
    output,
    child,
    // The official client, as the interface makes it (no auto-refresh ticker under tests).
    client: (extra) => createClient(url, anonKey, clientOptions(extra)),
    // A client whose every request runs as service_role.
    serviceClient: (extra) =>
      createClient(url, serviceKey, clientOptions({ ...(extra ?? {}), auth: { persistSession: false } })),
    sql: (text) => psql(conninfo, text),
    // The recovery e-mails written so far, oldest first: [{ file, text }].
    async outbox() {
      const dir = path.join(dataDir, 'outbox');
      let names = [];
      try {
        names = (await readdir(dir)).filter((n) => n.endsWith('.eml')).sort();
      } catch {
        return [];
      }
      return Promise.all(names.map(async (file) => ({ file, text: await readFile(path.join(dir, file), 'utf8') })));
    },
    // Sends SIGTERM (or the given signal), waits for the exit and drops the database and the data directory.
    async stop(signal = 'SIGTERM') {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null) {
        child.kill(signal);
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(timer);
      }
      await dropAll();
    },
  };
}

// Signs a new user up through the official client and answers { client, user, session }.
export async function signedUpClient(be, email, password = 'parola-sigura-1', data = {}) {
  const client = be.client();
  const { data: out, error } = await client.auth.signUp({ email, password, options: { data } });
  if (error) throw error;
  return { client, user: out.user, session: out.session };
}
