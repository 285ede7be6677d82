// Backups and restores: the operator's commands (--backup, --restore) on the private cluster and
// on a PostgreSQL server, and the window's requests (/backup/v1) with their access rules.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmod, cp, mkdir, mkdtemp, readdir, readFile, rm, stat, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  startBackend, makeSchool, signedUpClient, addSchoolUser, lit, psql, skipWithoutPg, repoRoot, backendBinary,
  testServerConninfo, olderSqlDir, signUpSchoolAsPage,
} from '../lib/backend.mjs';

const PASS = 'parola copiilor 2026';

// A data folder the cluster's own user may pass through when the tests run as root.
async function dataFolder(tag) {
  const dir = await mkdtemp(path.join(tmpdir(), `tarvelin-${tag}-`));
  await chmod(dir, 0o711);
  return dir;
}
const clusterConn = (dataDir) => `host=${path.join(dataDir, 'postgres', 'run')} port=5432 user=postgres dbname=tarvelin`;

function cli(args, env = {}) {
  return new Promise((resolve) => {
    execFile(backendBinary(), args, { env: { ...process.env, ...env }, maxBuffer: 1 << 24 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}

// Every table of every schema the migrations make: its row count and a digest of its rows in
// order. The sign-in sessions are left out: a restore ends them on purpose.
async function snapshot(conn) {
  const tables = await psql(conn, `select format('%I.%I', table_schema, table_name) from information_schema.tables
    where table_type = 'BASE TABLE' and table_schema in ('public', 'private', 'auth', 'storage', 'tarvelin_meta')
      and (table_schema, table_name) not in (('auth', 'sessions'), ('auth', 'refresh_tokens'))
    order by 1`);
  const parts = tables.map(([t]) =>
    `select '${t}', count(*), md5(coalesce(string_agg(x::text, E'\\n' order by x::text), '')) from ${t} x`);
  return Object.fromEntries((await psql(conn, parts.join(' union all '))).map(([t, n, sum]) => [t, { rows: Number(n), sum }]));
}

async function filesOf(dir) {
  const out = {};
  async function walk(d) {
    let entries = [];
    try { entries = await readdir(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) await walk(p);
      else out[path.relative(dir, p)] = createHash('sha256').update(await readFile(p)).digest('hex');
    }
  }
  await walk(dir);
  return out;
}

// A stored file as the storage service keeps it: its bytes under the objects folder and the row
// that names it (a backup holds the files its rows name).
async function storeFile(conn, dataDir, name, bytes) {
  await mkdir(path.dirname(path.join(dataDir, 'storage', 'objects', name)), { recursive: true });
  await writeFile(path.join(dataDir, 'storage', 'objects', name), bytes);
  await psql(conn, `insert into storage.objects (bucket_id, name, version) values ('school-assets', ${lit(name)}, ${lit(name)})
    on conflict (bucket_id, name) do update set version = excluded.version`);
}

async function backupsIn(dir) {
  return (await readdir(dir)).filter((n) => n.endsWith('.tbak')).sort();
}

// A database of the test server for one test (a copy of the migrated template where there is
// one, else migrated by a back end started once on it); drop() removes it and every database a
// restore put beside it.
async function serverDatabase(dataDir) {
  const server = testServerConninfo();
  const db = `t_${randomBytes(6).toString('hex')}`;
  const template = process.env.TARVELIN_TEST_PG_TEMPLATE;
  await psql(server, `create database ${db}${template ? ` template ${template}` : ''}`);
  const conn = `${server} dbname=${db}`;
  if (!template) await (await startBackend({ conninfo: conn, dataDir })).stop();
  return {
    server, db, conn,
    async drop() {
      for (const [name] of await psql(server, `select datname from pg_database where datname like '${db}%'`))
        await psql(server, `drop database if exists ${name} with (force)`).catch(() => {});
    },
  };
}

// Every privilege the catalogue grants in the application's schemas, one line per object and
// grantee (a missing ACL read as the default one), so two databases compare as lists. The
// grantor is left out: it is whoever ran the restore.
async function privileges(conn) {
  const rows = await psql(conn, `
    with schemas as (select oid, nspname from pg_namespace
                     where nspname in ('public', 'private', 'auth', 'storage', 'tarvelin_meta')),
    acl as (
      select 'relation' as kind, format('%I.%I', s.nspname, c.relname) as obj, coalesce(c.relacl, acldefault(case when c.relkind = 'S' then 's' else 'r' end::"char", c.relowner)) as a
        from pg_class c join schemas s on s.oid = c.relnamespace
      union all
      select 'column', format('%I.%I.%I', s.nspname, c.relname, t.attname), t.attacl
        from pg_attribute t join pg_class c on c.oid = t.attrelid join schemas s on s.oid = c.relnamespace
        where t.attacl is not null and t.attnum > 0 and not t.attisdropped
      union all
      select 'function', p.oid::regprocedure::text, coalesce(p.proacl, acldefault('f', p.proowner))
        from pg_proc p join schemas s on s.oid = p.pronamespace
      union all
      select 'schema', s.nspname, coalesce(n.nspacl, acldefault('n', n.nspowner))
        from pg_namespace n join schemas s on s.oid = n.oid
      union all
      select 'default', format('%s %s', coalesce(n.nspname, '*'), d.defaclobjtype), d.defaclacl
        from pg_default_acl d left join pg_namespace n on n.oid = d.defaclnamespace
    )
    select kind, obj, case when x.grantee = 0 then 'PUBLIC' else x.grantee::regrole::text end,
           x.privilege_type || case when x.is_grantable then '*' else '' end
      from acl cross join lateral aclexplode(acl.a) x
     order by 1, 2, 3, 4`);
  return rows.map((r) => r.join(' '));
}

// A Secretary of the school tries to make herself Admin and super administrator through the
// official client, and to reach the backups: every attempt is refused, nothing changes.
async function secretaryHeldBack(be, conn, email, schoolId) {
  const client = be.client();
  const { data, error } = await client.auth.signInWithPassword({ email, password: 'parola-sigura-1' });
  assert.equal(error, null, JSON.stringify(error));
  const [[me, adminRole]] = await psql(conn, `select u.id, (select id from public.roles where school_id = u.school_id and name = 'Admin')
    from public.users u where u.email = ${lit(email)}`);
  for (const change of [{ is_super_admin: true }, { role_id: adminRole }, { is_super_admin: true, role_id: adminRole }]) {
    await client.from('users').update(change).eq('id', me);
  }
  const [[superAdmin, role]] = await psql(conn, `select u.is_super_admin, r.name from public.users u join public.roles r on r.id = u.role_id
    where u.id = ${lit(me)}`);
  assert.deepEqual([superAdmin, role], ['f', 'Secretary'], 'the Secretary is still a Secretary');
  assert.equal((await call(be, data.session.access_token, 'GET', '/status')).status, 403);
  assert.equal((await call(be, data.session.access_token, 'POST', '/run', {})).status, 403);
  const schools = await client.from('schools').select('id');
  assert.deepEqual((schools.data ?? []).map((x) => x.id), [schoolId], 'she sees her own school only');
}

async function addSecretary(be, conn, schoolId, tag) {
  const email = `secretara-${tag}-${process.pid}@scoala.ro`;
  const secretary = await signedUpClient(be, email);
  const [[role]] = await psql(conn, `select id from public.roles where school_id = ${lit(schoolId)} and name = 'Secretary'`);
  await addSchoolUser({ sql: (t) => psql(conn, t) }, secretary.user.id, schoolId, role, email);
  return email;
}

// A school as the sign-up page makes it, through the back end's own calls.
const signUpSchool = (be, tag) => signUpSchoolAsPage(be, tag, 'Școala Copii');

// Rows of every table the application has: the large register (students, enrolments, series and
// groups, instructors, vehicles, invoices with instalments, payments, documents, lessons, the
// enrolments' files and exams), then the kinds it leaves out.
async function fillEveryKind(conn, schoolId) {
  const filler = spawn(path.join(repoRoot, 'backend/bench/make-large-school'), [conn, schoolId], { stdio: 'ignore' });
  assert.equal(await new Promise((r) => filler.on('exit', r)), 0, 'the register filler ran');
  const s = lit(schoolId);
  await psql(conn, `
    insert into public.payment_presets (school_id, name, installments) values (${s}, 'Două rate', '[{"percent": 50}, {"percent": 50}]');
    insert into public.student_group_history (school_id, student_id, group_id, enrollment_id)
      select school_id, student_id, group_id, id from public.student_enrollments where school_id = ${s} and group_id is not null limit 20;
    insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type)
      select school_id, id, '2026-02-01', 2, 'practical' from public.students where school_id = ${s} limit 20;
    insert into public.template_category_restrictions (school_id, template_type_id, category_id)
      select ${s}, t.id, c.id from public.document_template_types t, public.categories c where c.school_id = ${s} limit 1;
    insert into public.school_analytics_consent (school_id, analytics_enabled) values (${s}, true)
      on conflict (school_id) do update set analytics_enabled = true;
    insert into public.audit_logs (school_id, table_name, action, new_values) values (${s}, 'students', 'create', '{"a": 1}');
    insert into private.instructor_calendar_feeds (instructor_id, school_id, token_sha256)
      select id, school_id, md5(id::text) || md5(school_id::text) from public.instructors where school_id = ${s} limit 1;
    -- e-Factura connected, sending from a day not yet come, and one invoice's answer kept: the
    -- restored back end has nothing of it to send
    insert into public.efactura_connections (school_id, send_from) values (${s}, '2099-01-01');
    insert into public.efactura_documents (school_id, invoice_id, kind, state, answer, answered_at)
      select school_id, id, 'invoice', 'accepted', 'ok', now() from public.student_invoices where school_id = ${s} limit 1;
    insert into private.efactura_messages (school_id, message_id, upload_index, kind)
      values (${s}, '3000000001', '5000000001', 'FACTURA TRIMISA');
    insert into private.efactura_downloads (download_id, day, count) values ('3000000001', '2026-12-01', 1);
    insert into private.efactura_authorizations (state_sha256, school_id, user_id, send_from)
      select md5(id::text) || md5(school_id::text), school_id, id, '2099-01-01' from public.users where school_id = ${s} limit 1;
    -- today's reminders e-mail as sent, so that the restored back end's start has none to add
    insert into private.reminder_digests (school_id, digest_day, status, sent_to)
      values (${s}, (now() at time zone 'Europe/Bucharest')::date, 'sent', array['secretariat@scoala.ro']);
  `);
}

async function uploadFiles(school) {
  const bucket = school.client.storage.from('school-assets');
  const files = { 'logo.png': randomBytes(5000), 'stampila.png': randomBytes(70000) };
  for (const [name, bytes] of Object.entries(files)) {
    const { error } = await bucket.upload(`${school.schoolId}/${name}`, bytes, { contentType: 'image/png' });
    assert.equal(error, null, JSON.stringify(error));
  }
}

function call(be, token, method, route, body) {
  return fetch(`${be.url}/backup/v1${route}`, {
    method,
    headers: { apikey: be.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then(async (r) => ({ status: r.status, body: await r.json().catch(() => null) }));
}

// Until another session holds public.students locked (granted) or one waits for that lock (not granted).
async function studentsLock(conn, { granted }) {
  const until = Date.now() + 60000;
  while (Date.now() < until) {
    const [[count]] = await psql(conn, `select count(*) from pg_locks where database = (select oid from pg_database where datname = current_database())
      and relation = 'public.students'::regclass and ${granted ? "granted and mode = 'AccessExclusiveLock'" : 'not granted'}`);
    if (count !== '0') return;
    await new Promise((res) => setTimeout(res, 50));
  }
  throw new Error(`no lock on public.students ${granted ? 'held' : 'waited for'}`);
}

async function waitJob(be, token, ms = 120000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const r = await call(be, token, 'GET', '/status').catch(() => null);
    if (r?.status === 200 && r.body.job?.done) return r.body;
    await new Promise((res) => setTimeout(res, 200));
  }
  throw new Error('the backup job did not end');
}

describe('backups of the private cluster', { skip: skipWithoutPg }, () => {
  test('a school with every kind of row and file, its data folder wiped, comes back whole from its backup', async () => {
    const dataDir = await dataFolder('backup-whole');
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-backups-'));
    let be;
    try {
      be = await startBackend({ embedded: true, dataDir });
      const school = await signUpSchool(be, 'copie-intreaga');
      const conn = clusterConn(dataDir);
      await fillEveryKind(conn, school.schoolId);
      await uploadFiles(school);
      const secretary = await addSecretary(be, conn, school.schoolId, 'intreaga');

      const before = await snapshot(conn);
      const rightsBefore = await privileges(conn);
      assert.ok(rightsBefore.includes('column public.users.first_name authenticated UPDATE'), 'the column rules are there');
      const empty = Object.entries(before).filter(([t, v]) => v.rows === 0 && !t.startsWith('auth.recovery') && !t.includes('rate_limit'));
      assert.deepEqual(empty, [], 'every table has rows');
      const filesBefore = await filesOf(path.join(dataDir, 'storage', 'objects'));
      assert.equal(Object.keys(filesBefore).length, 2);

      // taken while the back end serves
      const made = await cli(['--backup', out, '--data-dir', dataDir], { TARVELIN_BACKUP_PASSPHRASE: PASS });
      assert.equal(made.code, 0, made.stderr);
      const [file] = await backupsIn(out);
      assert.match(file, /^tarvelin-\d{4}-\d{2}-\d{2}-\d{4}\.tbak$/);
      assert.equal((await stat(path.join(out, file))).mode & 0o777, 0o600);
      await be.stop();

      for (const name of await readdir(dataDir)) await rm(path.join(dataDir, name), { recursive: true, force: true });
      const restored = await cli(['--restore', path.join(out, file), '--data-dir', dataDir], { TARVELIN_BACKUP_PASSPHRASE: PASS });
      assert.equal(restored.code, 0, restored.stderr);

      be = await startBackend({ embedded: true, dataDir, port: be.port });
      // the restore is in the restored data's audit log, written once it was in place
      assert.deepEqual(await psql(conn, `select action, new_values->>'file' from public.audit_logs where table_name = 'backups'`),
        [['restore', file]]);
      await psql(conn, `delete from public.audit_logs where table_name = 'backups'`);
      // e-Factura's messages are read again before any upload of the restored school
      assert.deepEqual(await psql(conn, `update public.efactura_connections set restored_at = null where restored_at is not null returning true`), [['t']]);
      assert.deepEqual(await snapshot(conn), before);
      assert.deepEqual(await privileges(conn), rightsBefore, 'the restored database grants exactly what the original granted');
      await secretaryHeldBack(be, conn, secretary, school.schoolId);
      assert.deepEqual(await filesOf(path.join(dataDir, 'storage', 'objects')), filesBefore);
      // new secrets: the old session is over, the password still signs in
      const old = await fetch(`${be.url}/rest/v1/students?select=id`, { headers: { apikey: be.anonKey, authorization: `Bearer ${school.token}` } });
      assert.equal(old.status, 401);
      const again = await be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' });
      assert.equal(again.error, null);
    } finally {
      await be?.stop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  });

  test('a backup killed half way leaves no file that looks like a backup, and the next one cleans up after it', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-killed-'));
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-killed-out-'));
    const database = await serverDatabase(dataDir);
    const { conn } = database;
    try {
      // a student whose CNP must never be readable in the chosen folder
      const CNP = '1960517123457';
      await psql(conn, `insert into public.schools (id, name) values ('00000000-0000-4000-8000-00000000c0de', 'Școala CNP');
        insert into public.students (school_id, first_name, last_name, cnp)
          select '00000000-0000-4000-8000-00000000c0de', 'Ion', 'Cititul', '${CNP}'`);
      // a large stored file keeps the writer busy long enough to be stopped in the middle
      await storeFile(conn, dataDir, 'x/big', randomBytes(1 << 20).toString('hex').repeat(150));
      // Nothing in the folder holds rows: no dump (its "PGDMP" start), no CNP, only the sealed file.
      const readable = async () => {
        const found = [];
        for (const n of await readdir(out)) {
          const head = await readFile(path.join(out, n)).then((b) => b.subarray(0, 1 << 20)).catch(() => Buffer.alloc(0));
          if (head.includes('PGDMP') || head.includes(CNP) || (head.length > 8 && head[8] === 0)) found.push(n);
        }
        return found;
      };
      const child = spawn(backendBinary(), ['--backup', out, '--db', conn, '--data-dir', dataDir],
        { stdio: 'ignore', env: { ...process.env, TARVELIN_BACKUP_PASSPHRASE: PASS } });
      const exited = new Promise((r) => child.on('exit', r));
      let seen = false;
      for (let i = 0; i < 3000 && !seen; i++) {
        assert.deepEqual(await readable(), [], 'nothing readable while the backup runs');
        const names = await readdir(out);
        for (const n of names.filter((x) => x.endsWith('.part'))) {
          if ((await stat(path.join(out, n)).catch(() => ({ size: 0 }))).size > (1 << 20)) seen = true;
        }
        if (!seen) await new Promise((r) => setTimeout(r, 5));
      }
      assert.ok(seen, 'the backup was seen being written');
      child.kill('SIGKILL');
      await exited;
      assert.deepEqual(await readable(), [], 'nothing readable after the writer died');
      assert.ok((await readdir(path.join(dataDir, 'backup-work'))).length > 0, 'the dump was in the private work folder');
      assert.equal((await stat(path.join(dataDir, 'backup-work'))).mode & 0o777, 0o700);
      const left = await readdir(out);
      assert.deepEqual(left.filter((n) => n.endsWith('.tbak')), []);
      assert.ok(left.every((n) => n.startsWith('.')), `only hidden leftovers: ${left}`);
      for (const n of left) {
        const r = await cli(['--restore', path.join(out, n), '--db', conn, '--data-dir', dataDir]);
        assert.notEqual(r.code, 0);
      }
      // the next start of a back end on the data folder removes the dead writer's files, there and in the chosen folder
      const be = await startBackend({ conninfo: conn, dataDir });
      await be.stop();
      assert.deepEqual(await readdir(path.join(dataDir, 'backup-work')), []);
      assert.deepEqual(await readdir(out), []);

      const next = await cli(['--backup', out, '--db', conn, '--data-dir', dataDir]);
      assert.equal(next.code, 0, next.stderr);
      const after = await readdir(out);
      assert.equal(after.filter((n) => n.endsWith('.tbak')).length, 1);
      assert.deepEqual(after.filter((n) => n.startsWith('.')), [], 'the dead writer\'s files are gone');
    } finally {
      await database.drop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  });

  test('a restore on a school\'s server (--db) grants exactly what the database granted before', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-rights-'));
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-rights-out-'));
    const database = await serverDatabase(dataDir);
    const { server, db, conn } = database;
    let be;
    try {
      be = await startBackend({ conninfo: conn, dataDir });
      const school = await makeSchool(be, `drepturi-${process.pid}@scoala.ro`);
      const secretary = await addSecretary(be, conn, school.schoolId, 'server');
      await be.stop();
      const rightsBefore = await privileges(conn);
      const made = await cli(['--backup', out, '--db', conn, '--data-dir', dataDir]);
      assert.equal(made.code, 0, made.stderr);
      const [file] = await backupsIn(out);
      const restored = await cli(['--restore', path.join(out, file), '--db', conn, '--data-dir', dataDir]);
      assert.equal(restored.code, 0, restored.stderr);
      assert.deepEqual(await privileges(conn), rightsBefore);
      be = await startBackend({ conninfo: conn, dataDir });
      await secretaryHeldBack(be, conn, secretary, school.schoolId);
      await be.stop();
      const audit = await psql(conn, `select new_values->>'previousKeptAs' from public.audit_logs where table_name = 'backups' and action = 'restore'`);
      assert.equal(audit.length, 1, 'the restore is in the audit log of the restored database');
      assert.match(audit[0][0], /_before_restore_/);

      // a second restore puts another database aside; the next good backup keeps only the last one
      // (the database put aside is named for the second it was put aside in: the next second)
      await new Promise((r) => setTimeout(r, 1100));
      const again = await cli(['--restore', path.join(out, file), '--db', conn, '--data-dir', dataDir]);
      assert.equal(again.code, 0, again.stderr);
      const aside = () => psql(server, `select datname from pg_database where datname like '${db}\\_before\\_restore\\_%' order by 1`);
      assert.equal((await aside()).length, 2);
      const newest = (await aside()).at(-1);
      const later = await cli(['--backup', out, '--db', conn, '--data-dir', dataDir]);
      assert.equal(later.code, 0, later.stderr);
      assert.deepEqual(await aside(), [newest]);
    } finally {
      await be?.stop();
      await database.drop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  });

  test('a backup made with the migrations below 0100 is restored and brought up to date; today\'s, restored by that back end, is refused', async () => {
    const older = await olderSqlDir('0100');
    const server = testServerConninfo();
    const db = `t_${randomBytes(6).toString('hex')}`;
    await psql(server, `create database ${db}`);
    const conn = `${server} dbname=${db}`;
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-older-'));
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-older-out-'));
    let be;
    try {
      be = await startBackend({ conninfo: conn, dataDir, env: { TARVELIN_SQL_DIR_OVERRIDE: older } });
      const school = await makeSchool(be, `vechi-${process.pid}@scoala.ro`);
      await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Radu', 'Vechiu')`);
      await be.stop();
      const made = await cli(['--backup', out, '--db', conn, '--data-dir', dataDir], { TARVELIN_SQL_DIR_OVERRIDE: older });
      assert.equal(made.code, 0, made.stderr);
      const [oldFile] = await backupsIn(out);

      await psql(conn, `delete from public.students`);
      const restored = await cli(['--restore', path.join(out, oldFile), '--db', conn, '--data-dir', dataDir]);
      assert.equal(restored.code, 0, restored.stderr);
      const names = (await psql(conn, 'select last_name from public.students')).flat();
      assert.deepEqual(names, ['Vechiu']);
      const migrations = (await psql(conn, "select name from tarvelin_meta.applied_migrations where name like 'migrations/%' order by name desc limit 1")).flat();
      const newest = (await readdir(path.join(repoRoot, 'backend/sql/migrations'))).sort().at(-1);
      assert.deepEqual(migrations, [`migrations/${newest}`]);
      const aside = await psql(server, `select datname from pg_database where datname like '${db}_before_restore_%'`);
      assert.equal(aside.length, 1, 'the replaced database is kept aside');

      // today's backup, restored by the older program: refused with its reason, nothing changed
      await rm(path.join(out, oldFile));
      const today = await cli(['--backup', out, '--db', conn, '--data-dir', dataDir]);
      assert.equal(today.code, 0, today.stderr);
      const [newFile] = await backupsIn(out);
      await psql(conn, `update public.students set last_name = 'Schimbat'`);
      const refused = await cli(['--restore', path.join(out, newFile), '--db', conn, '--data-dir', dataDir], { TARVELIN_SQL_DIR_OVERRIDE: older });
      assert.notEqual(refused.code, 0);
      assert.match(refused.stderr, /versiune mai nouă/);
      assert.deepEqual((await psql(conn, 'select last_name from public.students')).flat(), ['Schimbat']);
    } finally {
      await be?.stop();
      for (const [name] of await psql(server, `select datname from pg_database where datname like '${db}%'`))
        await psql(server, `drop database if exists ${name} with (force)`).catch(() => {});
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
      await rm(older, { recursive: true, force: true });
    }
  });
});

describe('what a backup holds, and what a restore leaves behind', { skip: skipWithoutPg }, () => {
  test('the operator manual\'s restore (pg_dump, 010_roles.sql, pg_restore --no-owner) grants, once the back end starts on it, exactly what the original did', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-manual-'));
    const restoredDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-manual-restored-'));
    const database = await serverDatabase(dataDir);
    const { server, db, conn } = database;
    let be;
    try {
      be = await startBackend({ conninfo: conn, dataDir });
      const email = `manual-${process.pid}@scoala.ro`;
      const school = await makeSchool(be, email);
      const secretary = await addSecretary(be, conn, school.schoolId, 'manual');
      await be.stop();
      const rightsBefore = await privileges(conn);

      // The operator manual's words (docs/operating.md): the dump and a copy of the storage folder, taken together; an empty
      // database, the roles' file in it, pg_restore --no-owner, the storage folder put back.
      const dump = path.join(dataDir, 'tarvelin.dump');
      await run('pg_dump', ['--format=custom', '--file', dump, conn]);
      const newDb = `${db}_manual`;
      await psql(server, `create database ${newDb}`);
      const newConn = `${server} dbname=${newDb}`;
      await run('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', newConn, '-f', path.join(repoRoot, 'backend/sql/platform/010_roles.sql')]);
      await new Promise((resolve) => execFile('pg_restore', ['--no-owner', '--dbname', newConn, dump], () => resolve()));
      await cp(path.join(dataDir, 'storage'), path.join(restoredDir, 'storage'), { recursive: true }).catch(() => {});
      const leftByPgRestore = await privileges(newConn);
      assert.ok(leftByPgRestore.includes('relation public.users authenticated DELETE'),
        'pg_restore on the roles\' default privileges grants more than the original');
      assert.notDeepEqual(leftByPgRestore, rightsBefore);

      // the back end started on it
      be = await startBackend({ conninfo: newConn, dataDir: restoredDir });
      assert.deepEqual(await privileges(newConn), rightsBefore, 'the restored database grants exactly what the original granted');
      await answersWithinASecond(be, { email, schoolId: school.schoolId }, 'after the manual restore');
      await secretaryHeldBack(be, newConn, secretary, school.schoolId);
      await be.stop();
      // and every later start leaves them so
      be = await startBackend({ conninfo: newConn, dataDir: restoredDir });
      assert.deepEqual(await privileges(newConn), rightsBefore);
    } finally {
      await be?.stop();
      await database.drop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(restoredDir, { recursive: true, force: true });
    }
  });

  test('a backup holds the stored files of its dump\'s moment: one deleted and one added while the dump runs', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-moment-'));
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-moment-out-'));
    const database = await serverDatabase(dataDir);
    const { conn } = database;
    let be;
    let holder;
    try {
      be = await startBackend({ conninfo: conn, dataDir });
      const school = await makeSchool(be, `moment-${process.pid}@scoala.ro`);
      const bucket = school.client.storage.from('school-assets');
      for (const name of ['ramane.png', 'sters.png']) {
        const { error } = await bucket.upload(`${school.schoolId}/${name}`, randomBytes(3000), { contentType: 'image/png' });
        assert.equal(error, null, JSON.stringify(error));
      }
      // the dump waits for a table another session holds
      holder = spawn('psql', ['-X', '-q', '-d', conn], { stdio: ['pipe', 'ignore', 'ignore'] });
      holder.stdin.write('begin; lock table public.students in access exclusive mode;\n');
      await studentsLock(conn, { granted: true });
      const backup = spawn(backendBinary(), ['--backup', out, '--db', conn, '--data-dir', dataDir], { stdio: 'ignore' });
      const made = new Promise((r) => backup.on('exit', r));
      await studentsLock(conn, { granted: false });
      // meanwhile one file goes and another comes; neither waits for the backup
      const t0 = Date.now();
      const removed = await bucket.remove([`${school.schoolId}/sters.png`]);
      assert.equal(removed.error, null, JSON.stringify(removed.error));
      const added = await bucket.upload(`${school.schoolId}/nou.png`, randomBytes(3000), { contentType: 'image/png' });
      assert.equal(added.error, null, JSON.stringify(added.error));
      assert.ok(Date.now() - t0 < 2000, `the storage answered in ${Date.now() - t0} ms`);
      holder.stdin.end('commit;\n');
      assert.equal(await made, 0, 'the backup was made');
      await be.stop();
      be = null;

      const [file] = await backupsIn(out);
      const restored = await cli(['--restore', path.join(out, file), '--db', conn, '--data-dir', dataDir]);
      assert.equal(restored.code, 0, restored.stderr);
      const rows = await psql(conn, `select name, version from storage.objects where bucket_id = 'school-assets' order by name`);
      assert.deepEqual(rows.map(([n]) => n.split('/')[1]), ['ramane.png', 'sters.png'], 'the rows of the dump\'s moment');
      assert.deepEqual(Object.keys(await filesOf(path.join(dataDir, 'storage', 'objects'))).sort(), rows.map(([, v]) => v).sort(),
        'each row\'s file, and no file without a row');
    } finally {
      holder?.kill('SIGKILL');
      await be?.stop();
      await database.drop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  });

  test('on a server, two databases whose long names begin alike each keep their own copy from before a restore', async () => {
    const server = testServerConninfo();
    const stem = `t_${randomBytes(6).toString('hex')}_scoala_de_soferi_din_municipiul`;
    const names = [`${stem}_nord`, `${stem}_sud`];
    const dirs = [];
    const template = process.env.TARVELIN_TEST_PG_TEMPLATE;
    try {
      const files = [];
      for (const name of names) {
        const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-long-'));
        dirs.push(dataDir);
        await psql(server, `create database ${name}${template ? ` template ${template}` : ''}`);
        const conn = `${server} dbname=${name}`;
        if (!template) await (await startBackend({ conninfo: conn, dataDir })).stop();
        await psql(conn, `insert into public.schools (name) values (${lit(name)})`);
        const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-long-out-'));
        dirs.push(out);
        const made = await cli(['--backup', out, '--db', conn, '--data-dir', dataDir]);
        assert.equal(made.code, 0, made.stderr);
        files.push(path.join(out, (await backupsIn(out))[0]));
      }
      const dataOf = (i) => dirs[2 * i];
      const restore = async (i) => {
        const r = await cli(['--restore', files[i], '--db', `${server} dbname=${names[i]}`, '--data-dir', dataOf(i)]);
        assert.equal(r.code, 0, r.stderr);
      };
      await restore(0);
      await new Promise((r) => setTimeout(r, 1100));
      await restore(0);
      await restore(1);
      // each copy holds its own database's school, under a name PostgreSQL keeps whole
      const copies = async () => {
        const out = {};
        for (const [datname] of await psql(server, `select datname from pg_database where datname like '${stem.slice(0, 14)}%\\_before\\_restore\\_%' order by 1`)) {
          assert.ok(Buffer.byteLength(datname) <= 63, datname);
          const [[school]] = await psql(`${server} dbname=${datname}`, 'select name from public.schools');
          (out[school] ??= []).push(datname);
        }
        return out;
      };
      const before = await copies();
      assert.deepEqual([before[names[0]]?.length, before[names[1]]?.length], [2, 1], JSON.stringify(before));
      // a good backup of the first thins out its own copies only
      const later = await cli(['--backup', path.dirname(files[0]), '--db', `${server} dbname=${names[0]}`, '--data-dir', dataOf(0)]);
      assert.equal(later.code, 0, later.stderr);
      const after = await copies();
      assert.deepEqual(after[names[0]], [before[names[0]].sort().at(-1)]);
      assert.deepEqual(after[names[1]], before[names[1]], 'the other database\'s copy stays');
    } finally {
      for (const [datname] of await psql(server, `select datname from pg_database where datname like '${stem.slice(0, 14)}%'`))
        await psql(server, `drop database if exists "${datname}" with (force)`).catch(() => {});
      for (const d of dirs) await rm(d, { recursive: true, force: true });
    }
  });
});

describe('the window\'s backup requests', { skip: skipWithoutPg }, () => {
  test('an Admin of the only school backs up into a chosen folder and restores; others are refused', async () => {
    const dataDir = await dataFolder('backup-window');
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-window-out-'));
    let be;
    try {
      be = await startBackend({ embedded: true, dataDir });
      const school = await signUpSchool(be, 'fereastra');
      const conn = clusterConn(dataDir);
      const roles = Object.fromEntries(await psql(conn, `select name, id from public.roles where school_id = ${lit(school.schoolId)}`));
      const secretary = await signedUpClient(be, `secretara-${process.pid}@scoala.ro`);
      await addSchoolUser({ sql: (t) => psql(conn, t) }, secretary.user.id, school.schoolId, roles.Secretary, `secretara-${process.pid}@scoala.ro`);

      const first = await call(be, school.token, 'GET', '/status');
      assert.equal(first.status, 200);
      assert.equal(first.body.mode, 'local');
      assert.equal(first.body.lastGood, null);

      // the folder: absolute, existing, no symbolic link on the way
      const link = path.join(tmpdir(), `tarvelin-link-${process.pid}`);
      await symlink(out, link);
      try {
        for (const folder of ['relativ/dosar', '/nu/exista/deloc', link, path.join(out, '..', path.basename(out), 'lipsa')]) {
          const r = await call(be, school.token, 'PUT', '/settings', { folder });
          assert.equal(r.status, 400, folder);
        }
      } finally {
        await rm(link, { force: true });
      }
      assert.equal((await call(be, school.token, 'PUT', '/settings', { passphrase: 'scurta' })).status, 400);
      // today's daily backup counted as made, so that only this test's own run backs up
      await writeFile(path.join(dataDir, 'backup-status.json'), JSON.stringify({ lastGood: { at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), name: 'x', size: 1, folder: out } }));
      const set = await call(be, school.token, 'PUT', '/settings', { folder: out, passphrase: PASS });
      assert.equal(set.status, 200, JSON.stringify(set.body));
      assert.equal(set.body.folder, out);
      assert.equal(set.body.encrypted, true);
      // what the back end keeps for its daily backups is the derived key, never the passphrase
      const kept = path.join(dataDir, 'backup-key');
      assert.equal((await stat(kept)).mode & 0o777, 0o600);
      assert.ok(!(await readFile(kept, 'utf8')).includes(PASS));

      // a member who is not Admin: nothing
      const { data: signed } = await secretary.client.auth.signInWithPassword({ email: `secretara-${process.pid}@scoala.ro`, password: 'parola-sigura-1' });
      for (const [method, route, body] of [['GET', '/status'], ['POST', '/run', {}], ['PUT', '/settings', { folder: tmpdir() }],
        ['POST', '/restore', { file: '/etc/hostname' }]]) {
        const r = await call(be, signed.session.access_token, method, route, body);
        assert.equal(r.status, 403, `${method} ${route}`);
      }
      assert.equal((await call(be, be.anonKey, 'GET', '/status')).status, 401);

      const rightsBefore = await privileges(conn);
      const started = await call(be, school.token, 'POST', '/run', {});
      assert.equal(started.status, 202);
      const done = await waitJob(be, school.token);
      assert.equal(done.job.error, undefined, done.job.error);
      assert.ok(done.lastGood.size > 0);
      const [file] = await backupsIn(out);
      assert.equal(done.lastGood.name, file);
      const audit = await psql(conn, `select action, user_id is not null from public.audit_logs where table_name = 'backups'`);
      assert.deepEqual(audit, [['backup', 't']]);

      // the restore's confirmation names the date; a wrong passphrase is told and changes nothing
      const seen = await call(be, school.token, 'POST', '/inspect', { file: path.join(out, file), passphrase: PASS });
      assert.equal(seen.status, 200);
      assert.equal(seen.body.createdAt, done.lastGood.at);
      assert.deepEqual([seen.body.schools, seen.body.installation.thisOne], [['Școala Copii'], true], 'whose backup it is');
      const wrong = await call(be, school.token, 'POST', '/inspect', { file: path.join(out, file), passphrase: 'alta parola' });
      assert.equal(wrong.status, 400);
      assert.match(wrong.body.error, /Parola nu este/);

      await psql(conn, `insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Dupa', 'Copie')`);
      const bad = await call(be, school.token, 'POST', '/restore', { file: path.join(out, file), passphrase: 'alta parola' });
      assert.equal(bad.status, 202);
      const badDone = await waitJob(be, school.token);
      assert.match(badDone.job.error, /Parola nu este/);
      assert.equal((await psql(conn, `select count(*) from public.students where last_name = 'Copie'`))[0][0], '1');

      // the restore: staged, then the back end starts itself again and swaps it in
      const r = await call(be, school.token, 'POST', '/restore', { file: path.join(out, file), passphrase: PASS });
      assert.equal(r.status, 202);
      const until = Date.now() + 180000;
      let back = false;
      await new Promise((res) => setTimeout(res, 500));
      while (!back && Date.now() < until) {
        const signedIn = await be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' }).catch(() => null);
        if (signedIn?.data?.session) {
          const s = await call(be, signedIn.data.session.access_token, 'GET', '/status').catch(() => null);
          if (s?.status === 200 && !s.body.running && s.body.job === null) back = true;
        }
        if (!back) await new Promise((res) => setTimeout(res, 300));
      }
      assert.ok(back, `the back end came back: ${be.output.join('')}`);
      assert.equal(be.child.exitCode, null, 'the same process serves again');
      assert.equal((await psql(conn, `select count(*) from public.students where last_name = 'Copie'`))[0][0], '0');
      assert.deepEqual(await privileges(conn), rightsBefore, 'the window\'s restore grants exactly what the original granted');
      await secretaryHeldBack(be, conn, `secretara-${process.pid}@scoala.ro`, school.schoolId);
      assert.deepEqual(await psql(conn, `select action from public.audit_logs where table_name = 'backups' order by created_at`),
        [['restore']], 'the restored data holds the restore; the backup entry was written after the copy');
      assert.ok((await readdir(dataDir)).some((n) => n.startsWith('postgres.before-restore-')), 'the old cluster is kept aside');

      // a second school in the database: the window's requests are the operator's
      await psql(conn, `insert into public.schools (name) values ('Altă școală')`);
      const signedAgain = await be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' });
      const token = signedAgain.data.session.access_token;
      const shared = await call(be, token, 'GET', '/status');
      assert.equal(shared.body.mode, 'shared');
      assert.match(shared.body.reason, /mai multe școli/);
      for (const [method, route, body] of [['POST', '/run', {}], ['PUT', '/settings', { folder: out }],
        ['POST', '/restore', { file: path.join(out, file), passphrase: PASS }]]) {
        const x = await call(be, token, method, route, body);
        assert.equal(x.status, 403, `${method} ${route}`);
      }
    } finally {
      await be?.stop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  });

  test('backups started together both finish; a damaged key or a held lock fails the job, shown; a stop ends a job at once', async () => {
    const dataDir = await dataFolder('backup-jobs');
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-jobs-out-'));
    let be;
    let holder;
    try {
      be = await startBackend({ embedded: true, dataDir });
      const school = await signUpSchool(be, 'lucrari');
      const conn = clusterConn(dataDir);
      await writeFile(path.join(dataDir, 'backup-status.json'), JSON.stringify({ lastGood: { at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), name: 'x', size: 1, folder: out } }));
      assert.equal((await call(be, school.token, 'PUT', '/settings', { folder: out, passphrase: PASS })).status, 200);
      // a folder inside the data folder would hold every backup before it: refused
      const inside = await call(be, school.token, 'PUT', '/settings', { folder: dataDir });
      assert.equal(inside.status, 400);
      assert.match(inside.body.error, /dosarul cu datele programului/);
      const nested = await cli(['--backup', dataDir, '--data-dir', dataDir]);
      assert.notEqual(nested.code, 0);
      assert.match(nested.stderr, /Dosarul ales este în dosarul/);
      // a mistyped data folder: refused, nothing made there
      const missing = path.join(tmpdir(), `tarvelin-nu-exista-${process.pid}`);
      const typo = await cli(['--backup', out, '--data-dir', missing]);
      assert.notEqual(typo.code, 0);
      assert.match(typo.stderr, /nu există/);
      await assert.rejects(stat(missing));

      // the window's and the command line's at the same moment: two files, both good
      const [started, fromCli] = await Promise.all([call(be, school.token, 'POST', '/run', {}),
        cli(['--backup', out, '--data-dir', dataDir])]);
      assert.equal(started.status, 202);
      assert.equal(fromCli.code, 0, fromCli.stderr);
      const done = await waitJob(be, school.token);
      assert.equal(done.job.error, undefined, done.job.error);
      // Both were written and checked; a folder keeps the newest of a day, so the window's
      // thinning, where it ran after the other file had landed, leaves that one alone.
      const together = await backupsIn(out);
      assert.ok(together.length === 1 || together.length === 2, `both kept: ${together}`);

      // a damaged key: the backup fails with its reason (never unencrypted), the dashboard is told
      const keyFile = path.join(dataDir, 'backup-key');
      const goodKey = await readFile(keyFile);
      await writeFile(keyFile, '{"salt": "stricat"}');
      assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
      const damaged = await waitJob(be, school.token);
      assert.equal(damaged.job.error, 'Cheia copiilor de siguranță nu poate fi citită; setați din nou parola.');
      assert.equal(damaged.keyProblem, damaged.job.error);
      assert.match(damaged.lastFailure.message, /setați din nou parola/);
      assert.deepEqual(await backupsIn(out), together);
      const cliDamaged = await cli(['--backup', out, '--data-dir', dataDir]);
      assert.notEqual(cliDamaged.code, 0);
      assert.match(cliDamaged.stderr, /setați din nou parola/);
      await writeFile(keyFile, goodKey);

      // a table lock held by another session: the dump waits at most its lock wait, then fails, shown
      holder = spawn('psql', ['-X', '-q', '-d', conn], { stdio: ['pipe', 'ignore', 'ignore'] });
      holder.stdin.write('begin; lock table public.students in access exclusive mode; select pg_sleep(600);\n');
      await studentsLock(conn, { granted: true });
      const t0 = Date.now();
      const locked = await cli(['--backup', out, '--data-dir', dataDir], { TARVELIN_BACKUP_LOCK_WAIT_SECONDS: '2' });
      assert.notEqual(locked.code, 0);
      assert.match(locked.stderr, /blocat/);
      assert.ok(Date.now() - t0 < 60000, `ended within its limit (${Date.now() - t0} ms)`);
      const shown = await call(be, school.token, 'GET', '/status');
      assert.match(shown.body.lastFailure.message, /blocat/);

      // a stop while the window's backup waits for that lock: the back end ends within 10 s
      assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
      await studentsLock(conn, { granted: false });
      assert.equal((await call(be, school.token, 'GET', '/status')).body.running, true);
      const stopAt = Date.now();
      be.child.kill('SIGTERM');
      await new Promise((r) => (be.child.exitCode !== null ? r() : be.child.on('exit', r)));
      assert.ok(Date.now() - stopAt < 10000, `stopped in ${Date.now() - stopAt} ms`);
      assert.deepEqual(await backupsIn(out), together);
    } finally {
      holder?.kill('SIGKILL');
      await be?.stop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  });

  test('on a school\'s server the window shows the operator\'s last backup and does not back up', async () => {
    const be = await startBackend();
    try {
      const school = await makeSchool(be, `server-${process.pid}@scoala.ro`);
      await writeFile(path.join(be.dataDir, 'backup-status.json'),
        JSON.stringify({ lastGood: { at: '2026-12-01T05:00:00Z', name: 'tarvelin-2026-12-01-0700.tbak', size: 1234, folder: '/srv/copii' } }));
      const s = await call(be, school.session.access_token, 'GET', '/status');
      assert.equal(s.status, 200);
      assert.equal(s.body.mode, 'shared');
      assert.equal(s.body.lastGood.name, 'tarvelin-2026-12-01-0700.tbak');
      assert.match(s.body.reason, /tarvelin-backend --backup/);
      assert.equal((await call(be, school.session.access_token, 'POST', '/run', {})).status, 403);
    } finally {
      await be.stop();
    }
  });
});

// The media a school keeps its backups on, made as image files and mounted here: the usual USB
// stick's exFAT (exfat-fuse, on a loop device) and FAT32 (the kernel's vfat where it has one, else fusefat), NTFS
// (ntfs-3g), and a small tmpfs that fills up. Mounting needs root; under CI it always runs.
const mediaSkip = skipWithoutPg || (process.getuid?.() === 0 || process.env.CI === 'true' ? false
  : 'mounting the media file systems needs root (run as root, or with CI=true where it is)');

function run(cmd, args) {
  return new Promise((resolve, reject) => execFile(cmd, args, (error, stdout, stderr) =>
    error ? reject(new Error(`${cmd} ${args.join(' ')}: ${stderr || error.message}`)) : resolve(stdout)));
}

const kernelHas = async (fs) => (await readFile('/proc/filesystems', 'utf8')).split('\n').some((l) => l.trim().endsWith(fs));

async function mountMedium(kind, dir) {
  const image = `${dir}.img`;
  if (kind === 'tmpfs') return run('mount', ['-t', 'tmpfs', '-o', 'size=3m,mode=0700', 'tmpfs', dir]);
  await run('truncate', ['-s', '96M', image]);
  if (kind === 'exfat') {
    // exfat-fuse mounts a block device: the image through a loop device
    await run('mkfs.exfat', [image]);
    const device = (await run('losetup', ['--find', '--show', image])).trim();
    await writeFile(`${dir}.loop`, device);
    return run('mount.exfat-fuse', [device, dir]);
  }
  if (kind === 'fat32') {
    await run('mkfs.vfat', ['-F', '32', image]);
    if (await kernelHas('vfat')) return run('mount', ['-t', 'vfat', '-o', 'loop', image, dir]);
    return run('fusefat', ['-o', 'rw+', image, dir]);
  }
  if (kind === 'ntfs') {
    await run('mkntfs', ['-F', '-Q', '-q', image]);
    return run('ntfs-3g', [image, dir]);
  }
  throw new Error(kind);
}

async function unmountMedium(dir) {
  for (let i = 0; i < 50; i++) {
    try { await run('umount', [dir]); break; } catch { await new Promise((r) => setTimeout(r, 100)); }
  }
  const device = await readFile(`${dir}.loop`, 'utf8').catch(() => null);
  if (device) await run('losetup', ['-d', device]).catch(() => {});
  await rm(`${dir}.loop`, { force: true });
  await rm(`${dir}.img`, { force: true });
  await rm(dir, { recursive: true, force: true });
}

describe('backups on a school\'s media', { skip: mediaSkip }, () => {
  for (const kind of ['exfat', 'fat32', 'ntfs']) {
    test(`on ${kind}: backed up, the database wiped, restored from the medium`, async () => {
      const dataDir = await mkdtemp(path.join(tmpdir(), `tarvelin-${kind}-`));
      const medium = await mkdtemp(path.join(tmpdir(), `tarvelin-${kind}-stick-`));
      const database = await serverDatabase(dataDir);
      const { conn } = database;
      let mounted = false;
      try {
        await psql(conn, `insert into public.schools (name) values ('Școala de pe stick')`);
        const logo = randomBytes(200000);
        await storeFile(conn, dataDir, 'scoala/logo.png', logo);
        const rightsBefore = await privileges(conn);
        await mountMedium(kind, medium);
        mounted = true;
        for (let i = 0; i < 2; i++) {
          const made = await cli(['--backup', medium, '--db', conn, '--data-dir', dataDir], { TARVELIN_BACKUP_PASSPHRASE: PASS });
          assert.equal(made.code, 0, made.stderr);
        }
        const names = await backupsIn(medium);
        assert.equal(names.length, 2, `two backups of one minute, both kept: ${names}`);
        assert.deepEqual((await readdir(medium)).filter((n) => n.startsWith('.')), [], 'no temporary file left');

        await psql(conn, `delete from public.schools where name = 'Școala de pe stick'`);
        await rm(path.join(dataDir, 'storage'), { recursive: true, force: true });
        const restored = await cli(['--restore', path.join(medium, names.at(-1)), '--db', conn, '--data-dir', dataDir],
          { TARVELIN_BACKUP_PASSPHRASE: PASS });
        assert.equal(restored.code, 0, restored.stderr);
        assert.deepEqual((await psql(conn, `select name from public.schools where name = 'Școala de pe stick'`)).flat(), ['Școala de pe stick']);
        assert.ok(logo.equals(await readFile(path.join(dataDir, 'storage', 'objects', 'scoala', 'logo.png'))));
        assert.deepEqual(await privileges(conn), rightsBefore);
      } finally {
        if (mounted) await unmountMedium(medium);
        else await rm(medium, { recursive: true, force: true });
        await database.drop();
        await rm(dataDir, { recursive: true, force: true });
      }
    });
  }

  test('a medium that fills up: a clear failure, nothing under a backup\'s name, the status says so', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-full-'));
    const medium = await mkdtemp(path.join(tmpdir(), 'tarvelin-full-stick-'));
    const database = await serverDatabase(dataDir);
    const { conn } = database;
    let mounted = false;
    try {
      await storeFile(conn, dataDir, 'x/big', randomBytes(5 << 20));
      await mountMedium('tmpfs', medium);
      mounted = true;
      const made = await cli(['--backup', medium, '--db', conn, '--data-dir', dataDir]);
      assert.notEqual(made.code, 0);
      assert.match(made.stderr, /nu mai este loc pe disc/);
      assert.deepEqual(await readdir(medium), [], 'nothing left on the medium');
      const status = JSON.parse(await readFile(path.join(dataDir, 'backup-status.json'), 'utf8'));
      assert.match(status.lastFailure.message, /nu mai este loc pe disc/);
    } finally {
      if (mounted) await unmountMedium(medium);
      await database.drop();
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});

// The FUSE daemon that serves the mount at `dir`: the process whose arguments name it.
async function fuseDaemonOf(dir) {
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const args = (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).split('\0');
    if (args.includes(dir)) return Number(pid);
  }
  throw new Error(`no FUSE daemon serves ${dir}`);
}

// Each call of the window's back end that a stalled medium must never hold up: a sign-in, a read
// and a write through REST, and the backups' status; each answered within a second.
async function answersWithinASecond(be, school, tag) {
  const timed = async (what, call) => {
    const t0 = Date.now();
    const r = await call();
    const ms = Date.now() - t0;
    assert.ok(ms < 1000, `${tag}: ${what} answered in ${ms} ms`);
    return r;
  };
  const signedIn = await timed('the sign-in', () => be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' }));
  assert.equal(signedIn.error, null, `${tag}: ${JSON.stringify(signedIn.error)}`);
  const token = signedIn.data.session.access_token;
  const headers = { apikey: be.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' };
  const read = await timed('a REST read', () => fetch(`${be.url}/rest/v1/students?select=id&limit=1`, { headers }));
  assert.equal(read.status, 200, tag);
  const write = await timed('a REST write', () => fetch(`${be.url}/rest/v1/students`, {
    method: 'POST', headers, body: JSON.stringify({ school_id: school.schoolId, first_name: 'Încărcare', last_name: tag }) }));
  assert.equal(write.status, 201, `${tag}: ${await write.text()}`);
  const status = await timed('the status', () => call(be, token, 'GET', '/status'));
  assert.equal(status.status, 200, tag);
  return status.body;
}

async function jobEnded(be, school, within) {
  const { data } = await be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' });
  return waitJob(be, data.session.access_token, within);
}

const STALL_SECONDS = 3;

describe('a school\'s medium that stops answering or is pulled out', { skip: mediaSkip }, () => {
  for (const kind of ['exfat', 'fat32', 'ntfs']) {
    test(`on ${kind}: stalled mid-write under write load, the back end answers, the job fails, a stop ends it; pulled out: refused`, async () => {
      const dataDir = await dataFolder(`stall-${kind}`);
      const medium = await mkdtemp(path.join(tmpdir(), `tarvelin-${kind}-stalled-`));
      const env = { TARVELIN_BACKUP_STALL_SECONDS: String(STALL_SECONDS) };
      let be;
      let daemon;
      let mounted = false;
      let writing = true;
      let load;
      try {
        be = await startBackend({ embedded: true, dataDir, env });
        const school = await signUpSchool(be, `oprit-${kind}`);
        const conn = clusterConn(dataDir);
        // a large stored file keeps the writer at work long enough to be stopped in the middle
        await storeFile(conn, dataDir, 'scoala/mare.bin', randomBytes(48 << 20));
        await writeFile(path.join(dataDir, 'backup-status.json'), JSON.stringify({ lastGood: { at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), name: 'x', size: 1, folder: medium } }));
        await mountMedium(kind, medium);
        mounted = true;
        daemon = await fuseDaemonOf(medium);
        assert.equal((await call(be, school.token, 'PUT', '/settings', { folder: medium, passphrase: PASS })).status, 200);

        // the writes go on all the while
        const slow = [];
        const client = be.client();
        await client.auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' });
        load = (async () => {
          for (let i = 0; writing; i++) {
            const t0 = Date.now();
            const { error } = await client.from('students').insert({ school_id: school.schoolId, first_name: 'Scriere', last_name: `n${i}` });
            if (error) slow.push(JSON.stringify(error));
            else if (Date.now() - t0 >= 1000) slow.push(Date.now() - t0);
            await new Promise((r) => setTimeout(r, 50));
          }
        })();

        assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
        // stopped once the file is being written
        for (let seen = false; !seen;) {
          const s = await call(be, school.token, 'GET', '/status');
          assert.ok(!s.body.job?.done, `the backup ended before it could be stopped: ${JSON.stringify(s.body.job)}`);
          seen = s.body.job?.step === 'Se scrie copia' && s.body.job.percent > 46;
          if (!seen) await new Promise((r) => setTimeout(r, 10));
        }
        process.kill(daemon, 'SIGSTOP');
        const stalledAt = Date.now();
        // while it hangs: every request answers; more status requests than the server has threads
        // (each of which waited for the medium before), four at a time
        const many = [];
        for (let wave = 0; wave < 18; wave++) {
          many.push(...await Promise.all(Array.from({ length: 4 }, async () => {
            const t0 = Date.now();
            const r = await call(be, school.token, 'GET', '/status');
            return [r.status, Date.now() - t0];
          })));
        }
        assert.ok(many.every(([status, ms]) => status === 200 && ms < 1000), `72 status requests: ${JSON.stringify(many)}`);
        while (Date.now() - stalledAt < (STALL_SECONDS + 1) * 1000) await answersWithinASecond(be, school, 'stalled');
        const failed = await jobEnded(be, school, 10000);
        assert.match(failed.job.error, /nu mai răspunde/);
        assert.doesNotMatch(failed.job.error, /rețea/);
        assert.match(failed.lastFailure.message, /nu mai răspunde/);
        // a new backup may start (no job is left "running"), and fails the same way
        assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
        await answersWithinASecond(be, school, 'the second backup');
        assert.match((await jobEnded(be, school, 10000)).job.error, /nu mai răspunde/);
        writing = false;
        await load;
        assert.deepEqual(slow, [], 'every write answered within a second');

        // a stop while a worker still hangs on the medium: the back end ends within seconds
        assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
        const stopAt = Date.now();
        be.child.kill('SIGTERM');
        await new Promise((r) => (be.child.exitCode !== null ? r() : be.child.on('exit', r)));
        assert.ok(Date.now() - stopAt < 10000, `stopped in ${Date.now() - stopAt} ms`);

        // the medium answers again: the next backup is good, and nothing half written is left
        process.kill(daemon, 'SIGCONT');
        be = await startBackend({ embedded: true, dataDir, env, port: be.port });
        const { data } = await be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' });
        const token = data.session.access_token;
        assert.equal((await call(be, token, 'POST', '/run', {})).status, 202);
        const good = await waitJob(be, token);
        assert.equal(good.job.error, undefined, good.job.error);
        assert.equal(good.lastGood.sameDisk, false);
        assert.deepEqual((await readdir(medium)).filter((n) => n.startsWith('.')), [], 'no temporary file left');

        // pulled out: its driver gone, the folder answers no more
        process.kill(daemon, 'SIGKILL');
        daemon = null;
        assert.equal((await call(be, token, 'POST', '/run', {})).status, 202);
        const gone = await waitJob(be, token, 20000);
        assert.match(gone.job.error, /^Stick-ul sau discul copiilor \(.*\) nu este conectat/);
      } finally {
        writing = false;
        await load;
        if (daemon) { try { process.kill(daemon, 'SIGCONT'); } catch { /* gone */ } }
        await be?.stop();
        if (mounted) await unmountMedium(medium);
        else await rm(medium, { recursive: true, force: true });
        await rm(dataDir, { recursive: true, force: true });
      }
    });
  }

  test('a medium unmounted after its choice: the next backup is refused, nothing lands on the computer\'s own disk; a folder on it is told', async () => {
    const dataDir = await dataFolder('vanished');
    const medium = await mkdtemp(path.join(tmpdir(), 'tarvelin-vanished-'));
    const local = await mkdtemp(path.join(tmpdir(), 'tarvelin-same-disk-'));
    let be;
    let mounted = false;
    try {
      be = await startBackend({ embedded: true, dataDir });
      const school = await signUpSchool(be, 'disparut');
      await writeFile(path.join(dataDir, 'backup-status.json'), JSON.stringify({ lastGood: { at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), name: 'x', size: 1, folder: medium } }));
      // a folder on the data's own disk: the backup is made, and the status says where it is
      const chosen = await call(be, school.token, 'PUT', '/settings', { folder: local });
      assert.equal(chosen.body.sameDisk, true);
      assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
      const onDisk = await waitJob(be, school.token);
      assert.equal(onDisk.job.error, undefined, onDisk.job.error);
      assert.equal(onDisk.lastGood.sameDisk, true);

      await mountMedium('tmpfs', medium);
      mounted = true;
      const onStick = await call(be, school.token, 'PUT', '/settings', { folder: medium });
      assert.equal(onStick.status, 200, JSON.stringify(onStick.body));
      assert.equal(onStick.body.sameDisk, false);
      await run('umount', [medium]);
      mounted = false;
      assert.equal((await call(be, school.token, 'POST', '/run', {})).status, 202);
      const refused = await waitJob(be, school.token);
      assert.equal(refused.job.error, `Stick-ul sau discul copiilor (${medium}) nu este conectat: dosarul ales nu mai este pe el. Conectați-l, apoi încercați din nou.`);
      assert.match(refused.lastFailure.message, /nu este conectat/);
      assert.deepEqual(await readdir(medium), [], 'nothing written to the bare mount point');
      assert.equal(refused.lastGood.sameDisk, true, 'the last good backup is still the one on the computer\'s own disk');
    } finally {
      await be?.stop();
      if (mounted) await run('umount', [medium]).catch(() => {});
      await rm(medium, { recursive: true, force: true });
      await rm(local, { recursive: true, force: true });
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});
