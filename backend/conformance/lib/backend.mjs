// Starts a fresh back end for one test file: its own database (created in the server named by
// TARVELIN_TEST_PG), its own data directory and a free port; stop() ends it and drops both.
//
//   import { startBackend } from '../lib/backend.mjs';
//   const be = await startBackend();
//   const supabase = be.client();           // the official client with the public key
//   const admin = be.serviceClient();       // same, with the service-role key (bypasses RLS)
//   await be.sql('select 1');               // psql as the superuser on the test database
//   await be.stop();
//
// Or, for the tests of one describe block, one back end started before them and stopped after:
//   const be = suiteBackend();
//   const { email, one } = be;
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { after, before } from 'node:test';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';
import { olderSqlDir } from './older-release.mjs';
import { skipWithout } from '../../../testing/prerequisites.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');

class NoWebSocket {
  constructor() {
    throw new Error('realtime is not used by these tests');
  }
}

export { skipWithout };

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

// For describe(name, { skip: skipWithoutPg }, ...): the suites need a PostgreSQL server (without
// one they skip, and under CI the file fails).
export const pgMissing = () => (process.env.TARVELIN_TEST_PG ? null : 'TARVELIN_TEST_PG (the test PostgreSQL server; scripts/test starts one)');
export const skipWithoutPg = skipWithout(pgMissing());

export function testServerConninfo() {
  const pg = process.env.TARVELIN_TEST_PG;
  if (!pg) throw new Error('TARVELIN_TEST_PG is not set (scripts/test sets it)');
  return pg;
}

// A test's database starts as a copy of TARVELIN_TEST_PG_TEMPLATE where scripts/test made one: a
// database the back end under test migrated once at the start of the run, so each test is spared
// running every migration again. Without it a test's database starts empty and its back end
// migrates it. Either way the back end checks the migrations at its start.
export const isPlainName = (name) => /^[a-z_][a-z0-9_]*$/.test(name);
export function createDatabaseSql(name) {
  const template = process.env.TARVELIN_TEST_PG_TEMPLATE;
  if (template && !isPlainName(template)) throw new Error(`TARVELIN_TEST_PG_TEMPLATE is not a database name: ${template}`);
  return template ? `CREATE DATABASE ${name} TEMPLATE ${template}` : `CREATE DATABASE ${name}`;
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

// options.args: extra command-line arguments; options.env: extra environment variables;
// options.embedded: run the private PostgreSQL cluster instead of a test database;
// options.dataDir: use (and keep) this data directory; options.port: listen on this port;
// options.conninfo: serve this existing database (shared with other instances; the caller drops
// it); options.secretsDir: the secrets folder given with --secrets-dir.
// Sign-in throttling is set out of the tests' way unless options.env sets its limit.
export async function startBackend(options = {}) {
  const server = options.embedded || options.conninfo ? null : testServerConninfo();
  const dbName = options.conninfo ? null : `t_${randomBytes(6).toString('hex')}`;
  if (server) await psql(server, createDatabaseSql(dbName));
  const conninfo = options.conninfo ?? (server ? `${server} dbname=${dbName}` : null);
  const ownDataDir = !options.dataDir;
  const dataDir = options.dataDir ?? (await mkdtemp(path.join(tmpdir(), 'tarvelin-conf-')));
  const port = options.port ?? (await freePort());
  const url = `http://127.0.0.1:${port}`;
  const settings = await readSettings();
  const anonKey = settings.publicClientKey ?? 'tarvelin-local-public-key';

  const output = [];
  // The daily reminders e-mail looks at start and then not again within a run, so no test finds
  // an e-mail in the outbox it did not ask for.
  const child = spawn(
    backendBinary(),
    ['--serve', '--port', String(port), '--data-dir', dataDir, ...(conninfo ? ['--db', conninfo] : []), ...(options.args ?? [])],
    { env: { ...process.env, TARVELIN_AUTH_RATE_LIMIT: '1000000', TARVELIN_REMINDERS_INTERVAL_SECONDS: '86400', ...(options.env ?? {}) }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  child.stdout.on('data', (d) => output.push(String(d)));
  child.stderr.on('data', (d) => output.push(String(d)));
  const exited = new Promise((resolve) => child.on('exit', resolve));

  const dropAll = async () => {
    if (ownDataDir) await rm(dataDir, { recursive: true, force: true });
    if (server) await psql(server, `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
  };

  try {
    await waitReady(url, child, options.embedded ? 90000 : 30000);
  } catch (e) {
    child.kill('SIGKILL');
    await exited;
    await dropAll();
    throw new Error(`${e.message}\n--- back end output ---\n${output.join('')}`);
  }
  const serviceKey = (await readFile(path.join(options.secretsDir ?? path.join(dataDir, 'secrets'), 'service_role_key'), 'utf8')).trim();

  const clientOptions = (extra = {}) => ({
    // Node 20 has no WebSocket; the tests never subscribe, so realtime gets a stand-in.
    realtime: { transport: NoWebSocket },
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
        // An embedded back end stops its cluster first (a checkpoint, slow on a busy machine); a
        // kill before that leaves the cluster running on a data folder the test may then remove.
        const timer = setTimeout(() => child.kill('SIGKILL'), options.embedded ? 120000 : 10000);
        await exited;
        clearTimeout(timer);
      }
      await dropAll();
    },
  };
}

// The back end of the tests of one describe block (called in its body): started before the first
// test and stopped after the last. Answers an object that before() fills with what startBackend
// answers, and that holds from the start
//   email(tag): a new address on each call, of this process;
//   one(sql):   the first column of the first row the statement answers (as the superuser).
export function suiteBackend(options) {
  let n = 0;
  const be = {
    email: (tag) => `${tag}-${process.pid}-${++n}@scoala.ro`,
    one: async (sql) => (await be.sql(sql))[0]?.[0],
  };
  before(async () => {
    Object.assign(be, await startBackend(options));
  });
  after(async () => {
    await be.stop?.();
  });
  return be;
}

// The data of a call through the official client, which must have answered no error (`what`
// names the call in the failure).
export async function ok(query, what = '') {
  const { data, error } = await query;
  assert.equal(error, null, `${what} ${JSON.stringify(error)}`);
  return data;
}

// Signs a new user up through the official client and answers { client, user, session }.
export async function signedUpClient(be, email, password = 'parola-sigura-1', data = {}) {
  const client = be.client();
  const { data: out, error } = await client.auth.signUp({ email, password, options: { data } });
  if (error) throw error;
  return { client, user: out.user, session: out.session };
}

// A SQL text literal (tests build their own fixtures; values never come from outside).
export function lit(value) {
  if (value === null || value === undefined) return 'null';
  return `'${String(value).replace(/'/g, "''")}'`;
}

// Signs an administrator up and creates their school the way the sign-up page does (the
// procedure runs here as the superuser). Answers { client, user, session, schoolId, roles }
// where roles maps role names ("Admin", "Secretary", "Instructor") to ids.
export async function makeSchool(be, email, { password = 'parola-sigura-1', name = 'Școala Test' } = {}) {
  const { client, user, session } = await signedUpClient(be, email, password, { first_name: 'Ana', last_name: 'Pop' });
  const rows = await be.sql(
    `select public.signup_school_and_admin(${lit(name)}, null, null, 'Str. 1', 'Cluj', 'Cluj', '+40700000000', ` +
      `${lit(email)}, ${lit(user.id)}, ${lit(email)}, 'Ana', 'Pop', null)::text`,
  );
  const answer = JSON.parse(rows[0][0]);
  if (!answer.success) throw new Error(`school sign-up failed: ${rows[0][0]}`);
  const roleRows = await be.sql(`select name, id from public.roles where school_id = ${lit(answer.school_id)}`);
  const roles = Object.fromEntries(roleRows.map(([n, id]) => [n, id]));
  return { client, user, session, password, schoolId: answer.school_id, roles };
}

// A school signed up the way the sign-up page does it, through the back end's own calls (with no
// psql: the embedded cluster has none). Answers { client, email, schoolId, token }.
export async function signUpSchoolAsPage(be, tag, name) {
  const client = be.client();
  const address = `${tag}-${process.pid}@scoala.ro`;
  const { data, error } = await client.auth.signUp({ email: address, password: 'parola-sigura-1' });
  assert.equal(error, null);
  const made = await client.rpc('signup_school_and_admin', {
    school_name: name, school_cui: null, school_reg_com: null, school_address: 'Str. 1',
    school_city: 'Cluj', school_county: 'Cluj', school_phone: '+40700000000', school_email: address,
    admin_auth_id: data.user.id, admin_email: address, admin_first_name: 'Ana', admin_last_name: 'Pop', admin_phone: null,
  });
  assert.equal(made.error, null, JSON.stringify(made.error));
  return { client, email: address, schoolId: made.data.school_id, token: data.session.access_token };
}

/** A school and its neighbour (named "Școala Vecină"), for reads that must never cross schools. */
export async function makeSchoolAndNeighbour(be, tag) {
  const a = await makeSchool(be, `${tag}-a-${process.pid}@scoala.ro`);
  const b = await makeSchool(be, `${tag}-b-${process.pid}@scoala.ro`, { name: 'Școala Vecină' });
  return { a, b };
}

// Adds a users row for an auth user in a school (as the superuser).
export async function addSchoolUser(be, authId, schoolId, roleId, email, { superAdmin = false } = {}) {
  await be.sql(
    `insert into public.users (auth_id, school_id, email, first_name, last_name, role_id, is_super_admin) values ` +
      `(${lit(authId)}, ${lit(schoolId)}, ${lit(email)}, 'Ion', 'Ionescu', ${lit(roleId)}, ${superAdmin})`,
  );
}

// The SQL folder of an older back end: see older-release.mjs.
export { olderSqlDir };

// A back end of an older release (the migrations numbered below `before`) on a database of its
// own: body(backend, upgrade), where upgrade() stops it and answers this release's back end on
// the same database and data folder. Everything is stopped and dropped afterwards.
export async function onOlderRelease(before, body) {
  const older = await olderSqlDir(before);
  const server = testServerConninfo();
  const dbName = `t_${randomBytes(6).toString('hex')}`;
  await psql(server, `CREATE DATABASE ${dbName}`);
  const conninfo = `${server} dbname=${dbName}`;
  const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-upgrade-'));
  let current;
  try {
    current = await startBackend({ conninfo, dataDir, env: { TARVELIN_SQL_DIR_OVERRIDE: older } });
    await body(current, async () => {
      const { port } = current;
      await current.stop();
      current = await startBackend({ conninfo, dataDir, port });
      return current;
    });
  } finally {
    await current?.stop();
    await psql(server, `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
    await rm(dataDir, { recursive: true, force: true });
    await rm(older, { recursive: true, force: true });
  }
}

// Sets a school's training limits out of the way (the widest values, driving without theory or
// file), for the tests of the other lesson rules (clashes, documents, the calendar), whose
// students have no file and no theory held.
export async function withoutTrainingLimits(be, schoolId) {
  const rules = {
    driving_hours_per_day: 24, theory_hours_per_group_day: 24, driving_hours_per_instructor_month: 744,
    theory_before_driving: false, file_before_driving: false,
  };
  await be.sql(`update public.schools set settings = coalesce(settings, '{}'::jsonb) || ${lit(JSON.stringify({ training_rules: rules }))}::jsonb
                 where id = ${lit(schoolId)}`);
}

// A school for the tests of lessons, made on a suite's back end (suiteBackend): its training
// limits out of the way, a secretary as a second member, category B and the series "Seria 1"
// with its group "Grupa 1". Answers what makeSchool answers with member, category, series and
// group, and the writers teacher(first, last) (an instructor who also teaches the theory) and
// enrol(student) (an enrolment of the student in B and the group); each answers the new row's id.
export async function lessonsSchool(be, options) {
  const { email, one } = be;
  const s = await makeSchool(be, email('admin'), options);
  const sid = lit(s.schoolId);
  await withoutTrainingLimits(be, s.schoolId);
  const member = await signedUpClient(be, email('secretara'));
  await addSchoolUser(be, member.user.id, s.schoolId, s.roles.Secretary, member.user.email);
  const category = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'Categoria B') returning id`);
  const teacher = async (first, last) => one(
    `insert into public.instructors (school_id, first_name, last_name, is_professor, license_expiry_date)
     values (${sid}, ${lit(first)}, ${lit(last)}, true, '2030-01-01') returning id`);
  const series = await one(`insert into public.series (school_id, name, start_date) values (${sid}, 'Seria 1', '2026-01-10') returning id`);
  const group = await one(`insert into public.groups (school_id, series_id, name, group_number) values (${sid}, ${lit(series)}, 'Grupa 1', 1) returning id`);
  const enrol = async (student) => one(
    `insert into public.student_enrollments (school_id, student_id, category_id, group_id)
     values (${sid}, ${lit(student)}, ${lit(category)}, ${lit(group)}) returning id`);
  return { ...s, member, category, series, group, teacher, enrol };
}

// A school whose category B needs 4 theory hours; three students of one group, each with a
// complete file and their theory held; two instructors and two vehicles.
// A school for the tests of the training order: its category B needs 4 theory hours; three
// students of one group ("Grupa 1"), each with a complete file and their theory held; two
// instructors who also teach the theory, and two vehicles. settings(rules) sets its limits.
export async function trainingSchool(db, adminEmail) {
  const q = async (sql) => (await db.sql(sql))[0]?.[0];
  const s = await makeSchool(db, adminEmail);
  const sid = lit(s.schoolId);
  const category = await q(`insert into public.categories (school_id, code, name, theory_hours) values (${sid}, 'B', 'B', 4) returning id`);
  const teacher = (first, last) => q(`insert into public.instructors (school_id, first_name, last_name, license_expiry_date, is_professor)
                                      values (${sid}, ${lit(first)}, ${lit(last)}, '2030-01-01', true) returning id`);
  const vehicle = (plate) => q(`insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
                                values (${sid}, ${lit(plate)}, 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
  const series = await q(`insert into public.series (school_id, name, start_date) values (${sid}, 'Seria 1', '2027-01-10') returning id`);
  const group = await q(`insert into public.groups (school_id, series_id, name, group_number) values (${sid}, ${lit(series)}, 'Grupa 1', 1) returning id`);
  const students = [];
  const enrollments = [];
  for (const last of ['Popescu', 'Dobre', 'Stan']) {
    const id = await q(`insert into public.students (school_id, first_name, last_name, medical_certificate_date, medical_certificate_valid_until)
                        values (${sid}, 'Ana', ${lit(last)}, '2027-01-05', '2028-01-05') returning id`);
    const e = await q(`insert into public.student_enrollments (school_id, student_id, category_id, group_id)
                       values (${sid}, ${lit(id)}, ${lit(category)}, ${lit(group)}) returning id`);
    await db.sql(`insert into public.enrollment_files (school_id, enrollment_id, student_id, application_date, id_copy_date,
                                                      psychological_date, criminal_record_date)
                  values (${sid}, ${lit(e)}, ${lit(id)}, '2027-01-05', '2027-01-05', '2027-01-06', '2027-01-07')`);
    // the theory held before the practice, as rows written without a time
    await db.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
                  values (${sid}, ${lit(id)}, ${lit(e)}, '2027-02-01', 4, 'theory', 'held')`);
    students.push(id);
    enrollments.push(e);
  }
  return {
    ...s, category, group, students, enrollments,
    teachers: [await teacher('Ion', 'Georgescu'), await teacher('Maria', 'Vlad')],
    vehicles: [await vehicle('CJ-01-ABC'), await vehicle('CJ-02-ABC')],
    settings: (rules) => db.sql(`update public.schools set settings = ${lit(JSON.stringify({ training_rules: rules }))}::jsonb where id = ${sid}`),
  };
}

// What the tests of invoice numbers that only look like the school's live one (`live`) check:
// each of `lookalikes` ([what, number]) is refused on each of `paths` ([name, create(number)]) as
// that number, and the service role cannot renumber another invoice of the school (`school`,
// its invoices written as `invoice(number)`) to `renumberTo`.
export async function assertLookalikesRefused(be, school, invoice, { live, lookalikes, paths, renumberTo }) {
  for (const [what, number] of lookalikes) {
    for (const [path, create] of paths) {
      const { error } = await create(number);
      assert.equal(error?.code, 'P0001', `${what} through ${path}: ${JSON.stringify(error)}`);
      assert.equal(error.message, `Numărul de factură ${live} există deja în această școală.`, `${what} through ${path}`);
    }
  }
  const other = (await school.client.from('student_invoices').insert(invoice('F-150')).select('id').single()).data.id;
  const renumbered = await be.serviceClient().from('student_invoices').update({ invoice_number: renumberTo }).eq('id', other);
  assert.equal(renumbered.error?.code, 'P0001', JSON.stringify(renumbered.error));
}

// Each of `numbers` goes in as a new invoice of the school, stored exactly as it was written.
export async function assertStoredAsWritten(school, invoice, numbers) {
  for (const number of numbers) {
    const { data, error } = await school.client.from('student_invoices').insert(invoice(number)).select('invoice_number').single();
    assert.equal(error, null, `${JSON.stringify(number)}: ${JSON.stringify(error)}`);
    assert.equal(data.invoice_number, number);
  }
}

// Holds the writers at `table` until every one of them has started its write, then lets them go
// together: each one's checks run while the other's row is not yet committed. Answers their results.
export async function releasedTogether(be, table, writes) {
  const one = async (sql) => (await be.sql(sql))[0]?.[0];
  const gate = be.sql(`do $$
    declare since timestamptz := clock_timestamp();
    begin
      lock table public.${table} in exclusive mode;
      loop
        exit when (select count(*) from pg_locks where relation = 'public.${table}'::regclass and not granted) >= ${writes.length};
        if clock_timestamp() - since > interval '30 seconds' then raise exception 'the writers never reached the table'; end if;
        perform pg_sleep(0.02);
      end loop;
    end $$`);
  for (let i = 0; ; i++) {
    if ((await one(`select count(*) from pg_locks where relation = 'public.${table}'::regclass and mode = 'ExclusiveLock' and granted`)) !== '0') break;
    if (i >= 500) throw new Error('the gate never closed');
    await new Promise((r) => setTimeout(r, 10));
  }
  const results = await Promise.all(writes.map((w) => w()));
  await gate;
  return results;
}
