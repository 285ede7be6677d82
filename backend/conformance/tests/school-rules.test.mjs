// Rules a school's data keeps whoever writes it through the data interface: a live administrator,
// one address per person for the page and for sign-in, invoice numbers used once, plans that add
// up, payments dated at most today.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchool, addSchoolUser, signedUpClient, lit, skipWithoutPg, assertLookalikesRefused, assertStoredAsWritten } from '../lib/backend.mjs';

const LAST_ADMIN = /cel puțin un administrator activ/;

describe('rules a school keeps', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email } = be;
  let n = 0;
  const usersId = async (authId) => (await be.sql(`select id from public.users where auth_id = ${lit(authId)}`))[0][0];

  // A school with its administrator, and a second member with the given role.
  async function schoolWithMember(role) {
    const school = await makeSchool(be, email('admin'));
    const member = await signedUpClient(be, email('member'));
    const memberEmail = member.user.email;
    await addSchoolUser(be, member.user.id, school.schoolId, school.roles[role], memberEmail);
    return {
      school,
      adminId: await usersId(school.user.id),
      member: { ...member, email: memberEmail, id: await usersId(member.user.id) },
    };
  }

  describe('a school always keeps a live administrator', () => {
    const liveAdmins = async (schoolId) =>
      (
        await be.sql(
          `select count(*) from public.users u join public.roles r on r.id = u.role_id
            where u.school_id = ${lit(schoolId)} and u.deleted_at is null and r.name = 'Admin'`,
        )
      )[0][0];

    test('the last Admin can neither demote nor deactivate themself; with a second Admin both go through', async () => {
      const { school, adminId, member } = await schoolWithMember('Secretary');
      const self = school.client.from('users');
      const changes = [
        ['demotion', { role_id: school.roles.Secretary }],
        ['deactivation', { deleted_at: new Date().toISOString() }],
      ];
      for (const [what, change] of changes) {
        const { data, error } = await self.update(change).eq('id', adminId).select('id');
        assert.equal(data, null, what);
        assert.equal(error?.code, 'P0001', what);
        assert.match(error.message, LAST_ADMIN, what);
      }
      assert.equal(await liveAdmins(school.schoolId), '1');

      // Nor does a statement that would deactivate every account of the school at once (refused by
      // this rule or, when the Admin's own row comes first, by the rule that only a live Admin
      // deactivates others).
      const everyone = await self.update({ deleted_at: new Date().toISOString() }).eq('school_id', school.schoolId).select('id');
      assert.ok(['P0001', '42501'].includes(everyone.error?.code), JSON.stringify(everyone.error));
      assert.equal((await be.sql(`select count(*) from public.users where school_id = ${lit(school.schoolId)} and deleted_at is null`))[0][0], '2');

      // The member becomes the second Admin; now the first may step down, and (made Admin again
      // by the second) leave.
      const accepted = async (what, result) => {
        const { data, error } = await result;
        assert.equal(error, null, `${what}: ${JSON.stringify(error)}`);
        assert.equal(data.length, 1, what);
      };
      await accepted('promotion', self.update({ role_id: school.roles.Admin }).eq('id', member.id).select('id'));
      await accepted('demotion', self.update(changes[0][1]).eq('id', adminId).select('id'));
      await accepted('promotion back', member.client.from('users').update({ role_id: school.roles.Admin }).eq('id', adminId).select('id'));
      await accepted('deactivation', self.update(changes[1][1]).eq('id', adminId).select('id'));
      assert.equal(await liveAdmins(school.schoolId), '1');
      // The one left is the last again.
      const left = await member.client.from('users').update({ deleted_at: new Date().toISOString() }).eq('id', member.id).select('id');
      assert.equal(left.error?.code, 'P0001');
    });

    test('two Admins demoting each other at the same moment leave the school one of them', async () => {
      const { school, adminId, member } = await schoolWithMember('Admin');
      const [first, second] = await Promise.all([
        school.client.from('users').update({ role_id: school.roles.Secretary }).eq('id', member.id).select('id'),
        member.client.from('users').update({ role_id: school.roles.Secretary }).eq('id', adminId).select('id'),
      ]);
      assert.equal([first, second].filter((r) => r.error === null).length, 1, JSON.stringify([first.error, second.error]));
      assert.equal(await liveAdmins(school.schoolId), '1');
    });
    test("the last Admin's users row deleted, the Admin role renamed, moved or deleted: refused on every path", async () => {
      const { school, adminId, member } = await schoolWithMember('Secretary');
      const other = await makeSchool(be, email('alta'), { name: 'Școala B' });
      const service = be.serviceClient();
      const adminRole = school.roles.Admin;
      // [what, the request, what it answers: the last-Admin refusal, or the request roles' lack of the right]
      const attempts = [
        ["the last Admin's row deleted by the service role", () => service.from('users').delete().eq('id', adminId).select('id'), 'P0001'],
        ["every row of the school deleted by the service role", () => service.from('users').delete().eq('school_id', school.schoolId).select('id'), 'P0001'],
        ['the Admin role renamed by the service role', () => service.from('roles').update({ name: 'Administrator' }).eq('id', adminRole).select('id'), 'P0001'],
        ['the Admin role moved by the service role', () => service.from('roles').update({ school_id: other.schoolId }).eq('id', adminRole).select('id'), 'P0001'],
        ['the Admin role deleted by the service role', () => service.from('roles').delete().eq('id', adminRole).select('id'), 'P0001'],
        ["the last Admin's row deleted by the Admin", () => school.client.from('users').delete().eq('id', adminId).select('id'), '42501'],
        ['the Admin role renamed by the Admin', () => school.client.from('roles').update({ name: 'Administrator' }).eq('id', adminRole).select('id'), '42501'],
        ['the Admin role deleted by the Admin', () => school.client.from('roles').delete().eq('id', adminRole).select('id'), '42501'],
        ['the Admin role renamed by a member', () => member.client.from('roles').update({ name: 'Administrator' }).eq('id', adminRole).select('id'), '42501'],
      ];
      for (const [what, run, code] of attempts) {
        const { data, error } = await run();
        assert.equal(data, null, what);
        assert.equal(error?.code, code, `${what}: ${JSON.stringify(error)}`);
        if (code === 'P0001') assert.match(error.message, LAST_ADMIN, what);
      }
      assert.equal(await liveAdmins(school.schoolId), '1');
      assert.deepEqual(await be.sql(`select name, school_id from public.roles where id = ${lit(adminRole)}`), [['Admin', school.schoolId]]);

      // Another role may go, and with a second Admin the first one's row may be deleted.
      const spare = (await be.sql(`insert into public.roles (school_id, name) values (${lit(school.schoolId)}, 'Contabil') returning id`))[0][0];
      assert.equal((await service.from('roles').update({ name: 'Contabilă' }).eq('id', spare)).error, null);
      assert.equal((await service.from('roles').delete().eq('id', spare)).error, null);
      assert.equal((await service.from('users').update({ role_id: adminRole }).eq('id', member.id)).error, null);
      const gone = await service.from('users').delete().eq('id', adminId).select('id');
      assert.equal(gone.error, null, JSON.stringify(gone.error));
      assert.equal(gone.data.length, 1);
      assert.equal(await liveAdmins(school.schoolId), '1');
    });
  });

  describe("a users row's address is its sign-in address", () => {
    const signIn = (address, password) => be.client().auth.signInWithPassword({ email: address, password });
    const shown = async (id) => (await be.sql(`select email from public.users where id = ${lit(id)}`))[0][0];

    test("nobody changes a users row's address through the data interface: the old address signs in, the new one signs nobody in", async () => {
      const { school, adminId, member } = await schoolWithMember('Secretary');
      const secondAdmin = await signedUpClient(be, email('admin2'));
      await addSchoolUser(be, secondAdmin.user.id, school.schoolId, school.roles.Admin, secondAdmin.user.email);
      const secondAdminId = await usersId(secondAdmin.user.id);
      const other = await makeSchool(be, email('alta'), { name: 'Școala B' });
      const password = 'parola-sigura-1';
      const FIXED = /^Adresa de email a unui cont nu se poate schimba/;

      // [who, client, row, what it answers]; "none" is an update that reaches no row at all.
      const attempts = [
        ["the Admin on a Secretary's row", school.client, member.id, 'P0001'],
        ["the Admin on the school's other Admin's row", school.client, secondAdminId, 'P0001'],
        ['a member on their own row', member.client, member.id, 'P0001'],
        ["a member on the Admin's row", member.client, adminId, '42501'],
        ["another school's Admin", other.client, member.id, 'none'],
        ['the service role', be.serviceClient(), member.id, 'P0001'],
        ['the service role on an Admin', be.serviceClient(), adminId, 'P0001'],
      ];
      const owners = { [member.id]: member.email, [adminId]: school.user.email, [secondAdminId]: secondAdmin.user.email };
      const taken = [];
      const mailsBefore = (await be.outbox()).length;
      for (const [who, client, row, answer] of attempts) {
        const address = email('preluare');
        taken.push(address);
        const { data, error } = await client.from('users').update({ email: address }).eq('id', row).select('id');
        if (answer === 'none') {
          assert.equal(error, null, who);
          assert.deepEqual(data, [], who);
        } else {
          assert.equal(error?.code, answer, `${who}: ${JSON.stringify(error)}`);
          if (answer === 'P0001') assert.match(error.message, FIXED, who);
        }
        assert.equal(await shown(row), owners[row], who);
        // the address asked for leads to nobody: no sign-in, no reset mail
        assert.equal((await signIn(address, password)).error?.code, 'invalid_credentials', who);
        assert.equal((await be.client().auth.resetPasswordForEmail(address)).error, null, who);
      }
      assert.equal((await be.outbox()).length, mailsBefore, 'a reset to an address asked for mailed someone');
      for (const [row, address] of Object.entries(owners)) assert.equal((await signIn(address, password)).error, null, address);
      assert.equal(
        (await be.sql(`select count(*) from auth.users where lower(email) in (${taken.map((a) => lit(a.toLowerCase())).join(', ')})`))[0][0],
        '0',
      );

      // The users page's edit sends the address back unchanged, with the other fields.
      const edits = [
        ['the Admin', school.client, member.id, member.email],
        ['the member', member.client, member.id, member.email],
        ['the Admin on their own row, with blanks around it', school.client, adminId, ` ${school.user.email} `],
      ];
      for (const [who, client, row, address] of edits) {
        const { error } = await client.from('users').update({ email: address, first_name: 'Nou' }).eq('id', row).select('id').single();
        assert.equal(error, null, `${who}: ${JSON.stringify(error)}`);
        assert.equal(await shown(row), owners[row], who);
      }

      // Changed through the sign-in service, the address shows on the users row too.
      const viaAuth = email('din-cont');
      const session = await signIn(member.email, password);
      const client = be.client();
      await client.auth.setSession(session.data.session);
      assert.equal((await client.auth.updateUser({ email: viaAuth })).error, null);
      assert.equal(await shown(member.id), viaAuth);
      assert.equal((await signIn(viaAuth, password)).error, null);
      assert.equal((await signIn(member.email, password)).error?.code, 'invalid_credentials');
    });

    test("another account's address and a malformed one are refused, the row and sign-in unchanged", async () => {
      const { school, member } = await schoolWithMember('Secretary');
      const fixed = 'Adresa de email a unui cont nu se poate schimba: este adresa cu care titularul contului se autentifică.';
      const cases = [
        ["the administrator's address", school.user.email.toUpperCase(), 'P0001', fixed],
        ['an address of another school', (await makeSchool(be, email('alta'), { name: 'Școala B' })).user.email, 'P0001', fixed],
        ['no address at all', 'fara-arond', 'P0001', fixed],
        ['a blank', '  ', 'P0001', fixed],
      ];
      for (const [what, address, code, message] of cases) {
        const { error } = await member.client.from('users').update({ email: address }).eq('id', member.id).select('id');
        assert.equal(error?.code, code, what);
        assert.equal(error.message, message, what);
      }
      assert.equal(await shown(member.id), member.email);
      assert.equal((await signIn(member.email, 'parola-sigura-1')).error, null);
    });
  });

  describe('invoices', () => {
    let school;
    let student;

    const invoice = (number, extra = {}) => ({
      school_id: school.schoolId,
      student_id: student,
      invoice_number: number,
      invoice_date: '2025-03-01',
      base_price: 1000,
      total_price: 1000,
      ...extra,
    });
    const withPlan = (number, amounts) =>
      school.client.rpc('create_invoice_with_schedule', {
        p_invoice: invoice(number),
        p_installments: amounts.map((amount, i) => ({ installment_number: i + 1, amount, due_date: `2025-0${i + 3}-01` })),
      });
    const numbered = async (number) =>
      Number((await be.sql(`select count(*) from public.student_invoices where invoice_number = ${lit(number)}`))[0][0]);

    before(async () => {
      school = await makeSchool(be, email('facturi'));
      student = (await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ana', 'Pop') returning id`))[0][0];
      // Two invoices that shared a number before numbers were checked.
      await be.sql(`set session_replication_role = replica;
        insert into public.student_invoices (school_id, student_id, invoice_number, total_price)
        values (${lit(school.schoolId)}, ${lit(student)}, 'INV-7', 100), (${lit(school.schoolId)}, ${lit(student)}, 'INV-7', 200)`);
    });

    test('a number already carried by a live invoice of the school is refused; the stored pair stays readable', async () => {
      const stored = await school.client.from('student_invoices').select('invoice_number,total_price').eq('invoice_number', 'INV-7').order('total_price');
      assert.equal(stored.error, null);
      assert.deepEqual(stored.data, [{ invoice_number: 'INV-7', total_price: 100 }, { invoice_number: 'INV-7', total_price: 200 }]);

      const refused = [
        ['the same number', () => school.client.from('student_invoices').insert(invoice('INV-7'))],
        ['in other case, with blanks', () => school.client.from('student_invoices').insert(invoice(' inv-7 '))],
        ['through the plan procedure', () => withPlan('INV-7', [1000])],
      ];
      for (const [what, run] of refused) {
        const { error } = await run();
        assert.equal(error?.code, 'P0001', what);
        assert.match(error.message, /^Numărul de factură .*INV-7.* există deja în această școală\.$/i, what);
      }
      assert.equal(await numbered('INV-7'), 2);

      // A number is free again once its invoice is deleted, and free in another school.
      assert.equal((await school.client.from('student_invoices').insert(invoice('INV-8', { deleted_at: new Date().toISOString() }))).error, null);
      assert.equal((await school.client.from('student_invoices').insert(invoice('INV-8'))).error, null);
      const other = await makeSchool(be, email('alta-scoala'), { name: 'Școala B' });
      const otherStudent = (await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(other.schoolId)}, 'Ion', 'Pop') returning id`))[0][0];
      const elsewhere = await other.client.from('student_invoices').insert({ ...invoice('INV-8'), school_id: other.schoolId, student_id: otherStudent });
      assert.equal(elsewhere.error, null, JSON.stringify(elsewhere.error));
    });

    test('a number that only looks different from a live one is refused on every path; a new one is stored as written', async () => {
      const live = 'F-100';
      assert.equal((await school.client.from('student_invoices').insert(invoice(live))).error, null);
      const variants = [
        ['a tab after it', 'F-100\t'],
        ['a newline after it', 'F-100\n'],
        ['a no-break space after it', 'F-100\u00a0'],
        ['a zero-width space after it', 'F-100\u200b'],
        ['full-width letters', '\uff26\uff0d\uff11\uff10\uff10'],
        ['a byte-order mark before it, in lower case', '\ufefff-100'],
        ['an ideographic space and a word joiner around it', '\u3000F-100\u2060'],
      ];
      const paths = [
        ['REST', (number) => school.client.from('student_invoices').insert(invoice(number))],
        ['the plan procedure', (number) => school.client.rpc('create_invoice_with_schedule', { p_invoice: invoice(number), p_installments: [{ installment_number: 1, amount: 1000, due_date: '2025-04-01' }] })],
        ['the service role', (number) => be.serviceClient().from('student_invoices').insert(invoice(number))],
      ];
      // refused on every path; nor may an invoice be renumbered to one (only the service role changes invoices)
      await assertLookalikesRefused(be, school, invoice, { live, lookalikes: variants, paths, renumberTo: 'F-100\u00a0' });
      const count = async () => Number((await be.sql(`select count(*) from public.student_invoices where school_id = ${lit(school.schoolId)} and invoice_number like '%100%'`))[0][0]);
      assert.equal(await count(), 1);

      // Truly new numbers go in, each stored exactly as it was written.
      await assertStoredAsWritten(school, invoice, ['F-101', 'F-1000', 'F-10 0', 'G-100\u00a0']);
    });

    test('a plan whose amounts do not add up to the total is refused and nothing is stored', async () => {
      for (const amounts of [[400, 500], [400, 600.01], []]) {
        const number = `P-${++n}`;
        const { data, error } = await withPlan(number, amounts);
        assert.equal(data, null, String(amounts));
        assert.equal(error?.code, '22023', String(amounts));
        assert.match(error.message, /^Ratele însumează [0-9.]+ RON, dar totalul facturii este 1000\.00 RON\.$/, String(amounts));
        assert.equal(await numbered(number), 0);
      }
      const { data, error } = await withPlan('P-ok', [333.33, 333.33, 333.34]);
      assert.equal(error, null, JSON.stringify(error));
      const plan = await school.client.from('payment_schedule').select('amount').eq('student_invoice_id', data.id).order('installment_number');
      assert.deepEqual(plan.data.map((r) => r.amount), [333.33, 333.33, 333.34]);
    });
  });

  describe("the school's default group size", () => {
    test('is kept within 1..100 when written, whoever writes it; a value stored before the rule does not block other settings', async () => {
      const school = await makeSchool(be, email('grupe'));
      const id = school.schoolId;
      const groupSettings = (max) => ({ settings: { group_settings: { max_students_per_group: max, auto_create_groups: true } } });
      const stored = async () => (await be.sql(`select settings -> 'group_settings' ->> 'max_students_per_group' from public.schools where id = ${lit(id)}`))[0][0];
      assert.equal((await school.client.from('schools').update(groupSettings(30)).eq('id', id)).error, null);

      const refused = [
        ['150 by the Admin', school.client, 150, 'Capacitatea maximă nu poate depăși 100'],
        ['101 by the Admin', school.client, 101, 'Capacitatea maximă nu poate depăși 100'],
        ['150 by the service role', be.serviceClient(), 150, 'Capacitatea maximă nu poate depăși 100'],
        ['0', school.client, 0, 'Capacitatea maximă trebuie să fie cel puțin 1'],
        ['-5', school.client, -5, 'Capacitatea maximă trebuie să fie cel puțin 1'],
        ['12.5', school.client, 12.5, 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
        ['a text', school.client, '150', 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
      ];
      for (const [what, client, max, message] of refused) {
        const { error } = await client.from('schools').update(groupSettings(max)).eq('id', id);
        assert.equal(error?.code, '22023', `${what}: ${JSON.stringify(error)}`);
        assert.equal(error.message, message, what);
      }
      assert.equal(await stored(), '30');
      for (const max of [1, 100, null]) {
        assert.equal((await school.client.from('schools').update(groupSettings(max)).eq('id', id)).error, null, String(max));
      }

      // A value stored before the rule stays until it is changed.
      await be.sql(`set session_replication_role = replica;
        update public.schools set settings = '{"group_settings": {"max_students_per_group": 150}}' where id = ${lit(id)}`);
      const kept = await school.client.from('schools')
        .update({ name: 'Școala Nouă', settings: { group_settings: { max_students_per_group: 150 }, invoice_settings: { invoice_prefix: 'F' } } })
        .eq('id', id);
      assert.equal(kept.error, null, JSON.stringify(kept.error));
      assert.equal(await stored(), '150');
    });
  });

  describe('record_payment', () => {
    // A school whose one student owes one instalment of 1000 on one invoice; pay() records a cash
    // payment of 100 of it through the administrator's client.
    async function owingSchool(tag) {
      const school = await makeSchool(be, email(tag));
      const userId = await usersId(school.user.id);
      const s = lit(school.schoolId);
      const student = (await be.sql(`insert into public.students (school_id, first_name, last_name) values (${s}, 'Ana', 'Pop') returning id`))[0][0];
      const invoice = (await be.sql(`insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                                     values (${s}, ${lit(student)}, 'INV-1', 1000, 1000) returning id`))[0][0];
      await be.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                    values (${s}, ${lit(invoice)}, 1, 1000, '2025-01-10')`);
      const pay = ({ date, receipt, notes = null }) =>
        school.client.rpc('record_payment', {
          p_school_id: school.schoolId, p_invoice_id: invoice, p_amount: 100, p_payment_date: date,
          p_method: 'cash', p_receipt_number: receipt, p_notes: notes, p_created_by: userId,
        });
      return { school, s, student, invoice, pay };
    }

    test('a date after the school’s today and a receipt number over 50 characters are refused, nothing recorded', async () => {
      const { s, invoice, pay: payWith } = await owingSchool('plati');
      const [[today, tomorrow]] = await be.sql(
        `select (now() at time zone 'Europe/Bucharest')::date, (now() at time zone 'Europe/Bucharest')::date + 1`,
      );
      const pay = (date, receipt) => payWith({ date, receipt });

      const refused = [
        [tomorrow, 'R-1', 'Data plății nu poate fi în viitor.'],
        ['2099-01-01', 'R-2', 'Data plății nu poate fi în viitor.'],
        [today, 'R'.repeat(51), 'Numărul chitanței poate avea cel mult 50 de caractere.'],
      ];
      for (const [date, receipt, message] of refused) {
        const { data, error } = await pay(date, receipt);
        assert.equal(data, null, `${date} ${receipt}`);
        assert.equal(error?.code, '22023', `${date} ${receipt}`);
        assert.equal(error.message, message);
      }
      const untouched = async () => be.sql(`select (select count(*) from public.payments where school_id = ${s}), paid_amount, status
                                              from public.payment_schedule where student_invoice_id = ${lit(invoice)}`);
      assert.deepEqual(await untouched(), [['0', '0.00', 'pending']]);

      const { error } = await pay(today, `  ${'R'.repeat(50)}  `);
      assert.equal(error, null, JSON.stringify(error));
      assert.deepEqual(await untouched(), [['1', '100.00', 'pending']]);
    });

    test('notes over the 2000 characters a receipt holds are refused on every path; a longer stored note stays until edited', async () => {
      const { school, s, student, invoice, pay: payWith } = await owingSchool('observatii');
      const [[today]] = await be.sql(`select (now() at time zone 'Europe/Bucharest')::date`);
      const pay = (receipt, notes) => payWith({ date: today, receipt, notes });
      const message = 'Observațiile pot avea cel mult 2000 de caractere.';
      // counted in characters, not bytes: "ș" is two bytes
      const refused = await pay('R-1', 'ș'.repeat(2001));
      assert.equal(refused.error?.code, '22023');
      assert.equal(refused.error.message, message);
      assert.equal((await pay('R-2', 'ș'.repeat(2000))).error, null);
      const [[id]] = await be.sql(`select id from public.payments where school_id = ${s}`);
      // A school's staff change payments only through the procedures; the service role writes the
      // table itself and is held as well.
      const service = be.serviceClient();
      const edit = (fields) => service.from('payments').update(fields).eq('id', id).select('id');
      const patched = await edit({ notes: 'x'.repeat(2001) });
      assert.equal(patched.error?.message, message, JSON.stringify(patched));
      const [[scheduleId]] = await be.sql(`select id from public.payment_schedule where student_invoice_id = ${lit(invoice)}`);
      const inserted = await service.from('payments').insert({
        school_id: school.schoolId, student_id: student, payment_schedule_id: scheduleId, amount: 1,
        payment_date: today, payment_method: 'cash', notes: 'x'.repeat(2001),
      });
      assert.equal(inserted.error?.message, message, JSON.stringify(inserted));

      // A note stored before the limit keeps the row writable until the note itself changes.
      await be.sql(`set session_replication_role = replica;
        update public.payments set notes = repeat('y', 5500) where id = ${lit(id)}`);
      assert.equal((await edit({ receipt_number: 'R-3' })).error, null);
      assert.equal((await edit({ notes: 'y'.repeat(5501) })).error?.message, message);
      assert.deepEqual(await be.sql(`select receipt_number, char_length(notes) from public.payments where id = ${lit(id)}`),
                       [['R-3', '5500']]);
    });
  });
});
