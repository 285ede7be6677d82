// A deactivated account's token is refused wherever it acts for its user; invoice numbers are
// compared by one key on every path, the proposer included, with dashes that look alike read as
// one "-"; the key follows the one list of characters that do not show.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { FunctionsHttpError } from '@supabase/supabase-js';
import { suiteBackend, makeSchool, lit, skipWithoutPg, assertLookalikesRefused, assertStoredAsWritten } from '../lib/backend.mjs';

describe('accounts and invoice numbers', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email } = be;

  describe('a deactivated account', () => {
    test("its access token, given before the school deactivated it, is refused on every path that acts for it", async () => {
      const school = await makeSchool(be, email('dezactivat'));
      const token = school.session.access_token;
      const headers = { apikey: be.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' };
      await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ana', 'Pop')`);
      await be.sql(`update public.users set deleted_at = now() where auth_id = ${lit(school.user.id)}`);
      const untouched = await be.sql(`select encrypted_password, raw_user_meta_data::text from auth.users where id = ${lit(school.user.id)}`);

      const refused = async (res) => {
        assert.equal(res.status, 400);
        const body = await res.json();
        assert.equal(body.code, 'user_banned');
        assert.equal(body.message, 'Contul a fost dezactivat. Contactați administratorul școlii.');
      };
      const paths = [
        ['reading its user', () => fetch(`${be.url}/auth/v1/user`, { headers }).then(refused)],
        ['changing its metadata', () => fetch(`${be.url}/auth/v1/user`, { method: 'PUT', headers, body: JSON.stringify({ data: { school_id: null } }) }).then(refused)],
        ['changing its password', () => fetch(`${be.url}/auth/v1/user`, { method: 'PUT', headers, body: JSON.stringify({ password: 'alta-parola-9' }) }).then(refused)],
        ['changing its address', () => fetch(`${be.url}/auth/v1/user`, { method: 'PUT', headers, body: JSON.stringify({ email: email('mutat') }) }).then(refused)],
        ['the client reading its user', async () => assert.equal((await school.client.auth.getUser()).error?.code, 'user_banned')],
        ['reading the school through REST', async () => {
          const { data, error } = await school.client.from('students').select('id').eq('school_id', school.schoolId);
          assert.equal(error, null);
          assert.deepEqual(data, []);
        }],
        ['writing through REST', async () => {
          const { error } = await school.client.from('students').insert({ school_id: school.schoolId, first_name: 'Ion', last_name: 'Nou' });
          assert.equal(error?.code, '42501', JSON.stringify(error));
        }],
        ['a procedure', async () => assert.ok((await school.client.rpc('next_invoice_number', { p_school_id: school.schoolId })).error)],
        ['storage', async () => {
          const { error } = await school.client.storage.from('school-assets').upload(`${school.schoolId}/logo.png`, new Uint8Array(64).fill(1), { contentType: 'image/png', upsert: true });
          assert.ok(error);
        }],
        ['the user-creating function', async () => {
          const { error } = await school.client.functions.invoke('create-school-user', {
            body: { school_id: school.schoolId, email: email('nou'), password: 'parola-sigura-1', first_name: 'Maria', last_name: 'Pop', role_id: school.roles.Secretary },
          });
          assert.ok(error instanceof FunctionsHttpError, String(error));
        }],
      ];
      for (const [what, run] of paths) await run().catch((e) => assert.fail(`${what}: ${e.message}`));

      assert.deepEqual(await be.sql(`select encrypted_password, raw_user_meta_data::text from auth.users where id = ${lit(school.user.id)}`), untouched);
      assert.deepEqual(await be.sql(`select count(*) from public.students where school_id = ${lit(school.schoolId)}`), [['1']]);
      assert.deepEqual(await be.sql(`select count(*) from storage.objects where name like ${lit(`${school.schoolId}/%`)}`), [['0']]);
      assert.deepEqual(await be.sql(`select count(*) from public.users where school_id = ${lit(school.schoolId)}`), [['1']]);

      // Signing out still ends its sessions; once active again, the same password signs in.
      assert.equal((await fetch(`${be.url}/auth/v1/logout`, { method: 'POST', headers })).status, 204);
      await be.sql(`update public.users set deleted_at = null where auth_id = ${lit(school.user.id)}`);
      const back = await be.client().auth.signInWithPassword({ email: school.user.email, password: school.password });
      assert.equal(back.error, null);
      assert.equal((await be.client().auth.getUser(back.data.session.access_token)).error, null);
    });
  });

  test("a sign-in refused for its address's form says so; a wrong password or an unknown address does not tell them apart", async () => {
    const school = await makeSchool(be, email('forma'));
    const cases = [
      ['no "@"', 'fara-arond', school.password, 'validation_failed', 'Adresa de email nu este validă.'],
      ['two "@"', 'ana@pop@scoala.ro', school.password, 'validation_failed', 'Adresa de email nu este validă.'],
      ['a zero-width space', school.user.email.replace('@', '\u200b@'), school.password, 'validation_failed',
        'Adresa de email conține un caracter care nu se vede (de exemplu un spațiu de lățime zero). Scrieți adresa din nou, fără el.'],
      ['a wrong password', school.user.email, 'alta-parola-1', 'invalid_credentials', 'Invalid login credentials'],
      ['an unknown address', email('nimeni'), school.password, 'invalid_credentials', 'Invalid login credentials'],
    ];
    for (const [what, address, secret, code, message] of cases) {
      const { error } = await be.client().auth.signInWithPassword({ email: address, password: secret });
      assert.equal(error?.code, code, what);
      assert.equal(error.message, message, what);
    }
    assert.equal((await be.client().auth.signInWithPassword({ email: ` ${school.user.email.toUpperCase()} `, password: school.password })).error, null);
  });

  test('a character of every kind on the list is refused in a new address and does not count at the end of an invoice number, on every path', async () => {
    const school = await makeSchool(be, email('lista'));
    const [[student]] = await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ana', 'Pop') returning id`);
    const invoice = (number) => ({ school_id: school.schoolId, student_id: student, invoice_number: number, invoice_date: '2025-03-01', base_price: 100, total_price: 100 });
    assert.equal((await school.client.from('student_invoices').insert(invoice('F-300'))).error, null);
    const kinds = [
      ['a next-line control', '\u0085'],
      ['an ideographic space', '\u3000'],
      ['a Braille blank', '\u2800'],
      ['a Hangul filler', '\u3164'],
      ['a tag letter', '\u{E0041}'],
      ['a Mongolian vowel separator', '\u180e'],
    ];
    const addressPaths = [
      ['sign-up', async (address) => (await be.client().auth.signUp({ email: address, password: school.password })).error?.code, 'validation_failed'],
      ['the sign-in service change', async (address) => (await school.client.auth.updateUser({ email: address })).error?.code, 'validation_failed'],
      ['user creation', async (address) => (await school.client.functions.invoke('create-school-user', {
        body: { school_id: school.schoolId, email: address, password: school.password, first_name: 'Ion', last_name: 'Pop', role_id: school.roles.Secretary },
      })).error?.context?.status, 400],
      ['a users row by the service role', async (address) => (await be.serviceClient().from('users').insert({
        auth_id: school.user.id, school_id: school.schoolId, email: address, first_name: 'Ion', last_name: 'Pop',
      })).error?.code, '22023'],
      ['sign-in', async (address) => (await be.client().auth.signInWithPassword({ email: address, password: school.password })).error?.code, 'validation_failed'],
    ];
    const numberPaths = [
      ['REST', (number) => school.client.from('student_invoices').insert(invoice(number))],
      ['the plan procedure', (number) => school.client.rpc('create_invoice_with_schedule', {
        p_invoice: { ...invoice(number), base_price: 100 }, p_installments: [{ installment_number: 1, amount: 100, due_date: '2025-04-01' }],
      })],
      ['the service role', (number) => be.serviceClient().from('student_invoices').insert(invoice(number))],
    ];
    for (const [what, ch] of kinds) {
      const address = `nou-${process.pid}${ch}@scoala.ro`;
      for (const [path, run, refusal] of addressPaths) assert.equal(await run(address), refusal, `${what} through ${path}`);
      for (const [path, run] of numberPaths) {
        const { error } = await run(`F-300${ch}`);
        assert.equal(error?.message, 'Numărul de factură F-300 există deja în această școală.', `${what} through ${path}: ${JSON.stringify(error)}`);
      }
    }
    assert.deepEqual(await be.sql(`select count(*) from auth.users where email like 'nou-%'`), [['0']]);
    assert.deepEqual(await be.sql(`select count(*) from public.student_invoices where school_id = ${lit(school.schoolId)}`), [['1']]);
  });

  describe('invoice numbers', () => {
    let school;
    let student;
    const invoice = (number) => ({
      school_id: school.schoolId, student_id: student, invoice_number: number, invoice_date: '2025-03-01', base_price: 1000, total_price: 1000,
    });
    const paths = () => [
      ['REST', (number) => school.client.from('student_invoices').insert(invoice(number)).select('invoice_number').single()],
      ['the plan procedure', (number) => school.client.rpc('create_invoice_with_schedule', {
        p_invoice: invoice(number), p_installments: [{ installment_number: 1, amount: 1000, due_date: '2025-04-01' }],
      })],
      ['the service role', (number) => be.serviceClient().from('student_invoices').insert(invoice(number)).select('invoice_number').single()],
    ];
    const stored = async () =>
      (await be.sql(`select invoice_number from public.student_invoices where school_id = ${lit(school.schoolId)} order by created_at, invoice_number`)).map((r) => r[0]);

    before(async () => {
      school = await makeSchool(be, email('numere'));
      student = (await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ana', 'Pop') returning id`))[0][0];
    });

    test('the proposed number is never one the uniqueness rule reads as taken, through every path', async () => {
      // numbers typed by hand in other letters and with a trailing no-break space, and one deleted
      await be.sql(`insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, deleted_at) values
        (${lit(school.schoolId)}, ${lit(student)}, 'inv-5', 100, 100, null),
        (${lit(school.schoolId)}, ${lit(student)}, E'INV-6\\u00a0', 100, 100, null),
        (${lit(school.schoolId)}, ${lit(student)}, E'INV\\u20118', 100, 100, null),
        (${lit(school.schoolId)}, ${lit(student)}, E'\\u200bINV-9', 100, 100, now())`);
      await be.sql(`update public.schools set settings = '{"invoice_settings": {"invoice_prefix": "INV", "next_invoice_number": 5}}' where id = ${lit(school.schoolId)}`);

      const upcoming = await school.client.rpc('upcoming_invoice_number', { p_school_id: school.schoolId });
      assert.equal(upcoming.error, null, JSON.stringify(upcoming.error));
      assert.equal(upcoming.data, 7);
      const proposed = [];
      for (const [path, create] of paths()) {
        const next = await school.client.rpc('next_invoice_number', { p_school_id: school.schoolId });
        assert.equal(next.error, null, `${path}: ${JSON.stringify(next.error)}`);
        proposed.push(next.data);
        const { error } = await create(next.data);
        assert.equal(error, null, `${next.data} through ${path}: ${JSON.stringify(error)}`);
      }
      // 5 and 6 are taken in other forms, 8 with a non-breaking hyphen, 9 by a deleted invoice
      assert.deepEqual(proposed, ['INV-7', 'INV-10', 'INV-11']);
      assert.deepEqual((await stored()).filter((s) => /^INV-\d+$/.test(s)).sort(), ['INV-10', 'INV-11', 'INV-7']);
    });

    test('every hyphen, dash and minus sign reads as "-" on every path, and format characters anywhere do not count', async () => {
      const live = 'F-100';
      assert.equal((await school.client.from('student_invoices').insert(invoice(live))).error, null);
      const lookalikes = [
        ['a non-breaking hyphen', 'F\u2011100'],
        ['a hyphen', 'F\u2010100'],
        ['an en dash', 'F\u2013100'],
        ['an em dash', 'F\u2014100'],
        ['a minus sign', 'F\u2212100'],
        ['a full-width hyphen-minus', 'F\uff0d100'],
        ['a small hyphen-minus', 'f\ufe63100'],
        ['a zero-width space inside', 'F-1\u200b00'],
        ['a soft hyphen inside', 'F-10\u00ad0'],
        ['a word joiner and a figure dash', 'F\u2060\u2012100'],
      ];
      // refused on every path, nor renumbered to one
      await assertLookalikesRefused(be, school, invoice, { live, lookalikes, paths: paths(), renumberTo: 'F\u2011100' });
      assert.equal((await stored()).filter((s) => s.includes('100')).length, 1);

      // what merely resembles a dash is a number of its own, stored as written
      await assertStoredAsWritten(school, invoice, ['F_100', 'F~100', 'F\u00b7100', 'F\u2043100', 'F100']);
    });
  });
});
