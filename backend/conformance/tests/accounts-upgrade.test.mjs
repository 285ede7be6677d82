// A school upgrading keeps every account: what an earlier back end let in (a sign-in address with a
// character that does not show, a school whose last Admin demoted themself, invoice numbers that
// only look different) passes the previous release and today's back end on the same data; every
// account signs in, nothing is lost, and the start-up log says what was repaired and what was
// not. The operator gives a school its Admin back with tarvelin-backend --grant-admin.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { FunctionsHttpError } from '@supabase/supabase-js';
import {
  startBackend, makeSchool, signedUpClient, addSchoolUser, psql, lit, skipWithoutPg, testServerConninfo, olderSqlDir, backendBinary,
} from '../lib/backend.mjs';

const password = 'parola-sigura-1';

// tarvelin-backend with the given arguments: { code, stdout, stderr }.
function backendCommand(args) {
  return new Promise((resolve) => {
    execFile(backendBinary(), args, { env: { ...process.env, TARVELIN_SQL_DIR_OVERRIDE: '' } }, (err, stdout, stderr) =>
      resolve({ code: err ? err.code : 0, stdout, stderr }));
  });
}

const logLines = (be) => be.output.join('').split('\n');

describe('an upgraded school keeps every account', { skip: skipWithoutPg }, () => {
  test('from the migrations below 0100 through those below 0130 to today\'s: accounts sign in, nothing is lost, the log names what it could not mend', async () => {
    const earlier = await olderSqlDir('0100'); // before a school had to keep an Admin
    const previous = await olderSqlDir('0130'); // before accounts were kept through upgrades
    const server = testServerConninfo();
    const dbName = `t_${randomBytes(6).toString('hex')}`;
    await psql(server, `CREATE DATABASE ${dbName}`);
    const conninfo = `${server} dbname=${dbName}`;
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-accounts-upgrade-'));
    const tag = `${process.pid}-${randomBytes(3).toString('hex')}`;
    let be;
    try {
      // --- what the earlier back end let in
      be = await startBackend({ conninfo, dataDir, env: { TARVELIN_SQL_DIR_OVERRIDE: earlier } });
      const school = await makeSchool(be, `admin-${tag}@scoala.ro`, { name: 'Școala Veche' });
      const orphan = await makeSchool(be, `singur-${tag}@scoala.ro`, { name: 'Școala Fără Admin' });
      // accounts whose address the sign-in service of that time took with a zero-width space
      const member = async (stored) => {
        const account = await signedUpClient(be, `loc-${randomBytes(4).toString('hex')}@scoala.ro`, password);
        await be.sql(`update auth.users set email = ${lit(stored)} where id = ${lit(account.user.id)}`);
        await addSchoolUser(be, account.user.id, school.schoolId, school.roles.Secretary, stored);
        return account.user.id;
      };
      const maria = { shown: `maria-${tag}@scoala.ro`, stored: `maria\u200b-${tag}@scoala.ro` };
      maria.id = await member(maria.stored);
      const ion = { shown: `ion-${tag}@scoala.ro`, stored: `ion-${tag}\u200b@scoala.ro` };
      await member(ion.shown);
      ion.id = await member(ion.stored); // its repaired form is taken by the account above
      // the only Admin of a school demotes themself
      const demoted = await orphan.client.from('users').update({ role_id: orphan.roles.Secretary }).eq('auth_id', orphan.user.id).select('id');
      assert.equal(demoted.error, null, JSON.stringify(demoted.error));
      assert.equal(demoted.data.length, 1);
      // invoice numbers that only look different
      const [[student]] = await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ana', 'Pop') returning id`);
      const numbers = ['F-100', 'F\u2011100', 'inv-5', 'INV-6\u00a0', 'inv-6'];
      for (const number of numbers) {
        const { error } = await school.client.from('student_invoices').insert({ school_id: school.schoolId, student_id: student, invoice_number: number, total_price: 100 });
        assert.equal(error, null, `${JSON.stringify(number)}: ${JSON.stringify(error)}`);
      }
      await be.sql(`update public.schools set settings = '{"invoice_settings": {"invoice_prefix": "INV", "next_invoice_number": 5}}' where id = ${lit(school.schoolId)}`);
      const everything = `select (select count(*) from auth.users) || '/' || (select count(*) from public.users) || '/' ||
                                 (select count(*) from public.schools) || '/' || (select count(*) from public.students) || '/' ||
                                 (select string_agg(invoice_number, '|' order by invoice_number) from public.student_invoices)`;
      const before = await be.sql(everything);
      await be.stop();

      // --- the previous release on the same data
      be = await startBackend({ conninfo, dataDir, port: be.port, env: { TARVELIN_SQL_DIR_OVERRIDE: previous } });
      await be.stop();

      // --- today's
      be = await startBackend({ conninfo, dataDir, port: be.port });
      const log = logLines(be);
      const line = (re) => log.filter((l) => re.test(l));
      assert.deepEqual(line(/sign-in address maria/), [
        `tarvelin-backend: sign-in address maria<U+200B>-${tag}@scoala.ro carried a character that does not show; the account now signs in as ${maria.shown}`,
      ]);
      assert.deepEqual(line(/sign-in address ion/), [
        `tarvelin-backend: sign-in address ion-${tag}<U+200B>@scoala.ro (account ${ion.id}) not repaired: ${ion.shown} is another account's address; it keeps signing in as it is`,
      ]);
      assert.deepEqual(line(/has no active Admin/), [
        `tarvelin-backend: school "Școala Fără Admin" (${orphan.schoolId}) has no active Admin; give one with: tarvelin-backend --grant-admin ADDRESS`,
      ]);
      assert.deepEqual(await be.sql(everything), before);

      // every account signs in: the repaired one as it shows, the one left as it is as stored
      const signIn = (address) => be.client().auth.signInWithPassword({ email: address, password });
      for (const address of [school.user.email, orphan.user.email, maria.shown, ion.shown, ion.stored]) {
        const { error } = await signIn(address);
        assert.equal(error, null, `${JSON.stringify(address)}: ${JSON.stringify(error)}`);
      }
      assert.deepEqual(await be.sql(`select email from public.users where auth_id = ${lit(maria.id)}`), [[maria.shown]]);
      // the address with the character, which now reaches no account, is refused for its form
      const typedAsBefore = await signIn(maria.stored);
      assert.equal(typedAsBefore.error?.code, 'validation_failed');
      assert.match(typedAsBefore.error.message, /conține un caracter care nu se vede/);
      // and the account left as it is gets its reset
      assert.equal((await be.client().auth.resetPasswordForEmail(ion.stored)).error, null);
      assert.equal((await be.outbox()).at(-1).text.includes(ion.stored), true);

      // the numbers stored before the rule stay readable and editable; the next one is new
      const pair = await be.serviceClient().from('student_invoices').update({ base_price: 150, total_price: 150 }).eq('school_id', school.schoolId).like('invoice_number', 'F%').select('invoice_number');
      assert.equal(pair.error, null, JSON.stringify(pair.error));
      assert.deepEqual(pair.data.map((r) => r.invoice_number).sort(), ['F-100', 'F\u2011100']);
      const next = await school.client.rpc('next_invoice_number', { p_school_id: school.schoolId });
      assert.equal(next.data, 'INV-7', JSON.stringify(next.error));

      // the operator gives the school its Admin back; an address without an account is said so
      const unknown = await backendCommand(['--grant-admin', `nimeni-${tag}@scoala.ro`, '--db', conninfo]);
      assert.equal(unknown.code, 1);
      assert.match(unknown.stderr, /no account signs in with nimeni-/);
      const granted = await backendCommand(['--grant-admin', ` ${orphan.user.email.toUpperCase()} `, '--db', conninfo]);
      assert.equal(granted.code, 0, granted.stderr);
      assert.equal(granted.stdout, `Ana Pop <${orphan.user.email}> is now an Admin of the school "Școala Fără Admin" (${orphan.schoolId})\n`);
      const again = await backendCommand(['--grant-admin', orphan.user.email, '--db', conninfo]);
      assert.match(again.stdout, /already is an Admin/);
      const admin = (await signIn(orphan.user.email)).data;
      const client = be.client();
      await client.auth.setSession(admin.session);
      const role = await client.from('users').select('roles(name)').eq('auth_id', orphan.user.id).single();
      assert.equal(role.data?.roles?.name, 'Admin', JSON.stringify(role));
      await be.stop();

      // the next start names only what is still left
      be = await startBackend({ conninfo, dataDir, port: be.port });
      const later = logLines(be);
      assert.equal(later.filter((l) => /has no active Admin|sign-in address maria/.test(l)).length, 0, later.join('\n'));
      assert.equal(later.filter((l) => /sign-in address ion.*not repaired/.test(l)).length, 1, later.join('\n'));
    } finally {
      await be?.stop();
      await psql(server, `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
      await rm(dataDir, { recursive: true, force: true });
      await rm(earlier, { recursive: true, force: true });
      await rm(previous, { recursive: true, force: true });
    }
  });

  test('in the private cluster of a data folder, --grant-admin waits for the back end to stop, then names a member Admin', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-grant-admin-'));
    const tag = `${process.pid}-${randomBytes(3).toString('hex')}`;
    let be;
    try {
      be = await startBackend({ embedded: true, dataDir });
      const client = be.client();
      const address = `admin-${tag}@scoala.ro`;
      const { data } = await client.auth.signUp({ email: address, password });
      const made = await client.rpc('signup_school_and_admin', {
        school_name: 'Școala Locală', school_cui: null, school_reg_com: null, school_address: 'Str. 1', school_city: 'Cluj',
        school_county: 'Cluj', school_phone: '+40700000000', school_email: address, admin_auth_id: data.user.id, admin_email: address,
        admin_first_name: 'Ana', admin_last_name: 'Pop', admin_phone: null,
      });
      assert.equal(made.error, null, JSON.stringify(made.error));
      const schoolId = made.data.school_id;
      const roles = await client.from('roles').select('id,name').eq('school_id', schoolId);
      const secretary = roles.data.find((r) => r.name === 'Secretary').id;
      const memberAddress = `maria-${tag}@scoala.ro`;
      const created = await client.functions.invoke('create-school-user', {
        body: { school_id: schoolId, email: memberAddress, password, first_name: 'Maria', last_name: 'Ionescu', role_id: secretary },
      });
      assert.ok(!(created.error instanceof FunctionsHttpError), String(created.error));

      const busy = await backendCommand(['--grant-admin', memberAddress, '--data-dir', dataDir]);
      assert.equal(busy.code, 4);
      assert.match(busy.stderr, /stop the back end and the application first/);
      await be.stop();

      const granted = await backendCommand(['--grant-admin', memberAddress, '--data-dir', dataDir]);
      assert.equal(granted.code, 0, granted.stderr);
      assert.equal(granted.stdout, `Maria Ionescu <${memberAddress}> is now an Admin of the school "Școala Locală" (${schoolId})\n`);

      be = await startBackend({ embedded: true, dataDir, port: be.port });
      const signedIn = be.client();
      assert.equal((await signedIn.auth.signInWithPassword({ email: memberAddress, password })).error, null);
      const row = await signedIn.from('users').select('roles(name)').eq('email', memberAddress).single();
      assert.equal(row.data?.roles?.name, 'Admin', JSON.stringify(row));
    } finally {
      await be?.stop();
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});
