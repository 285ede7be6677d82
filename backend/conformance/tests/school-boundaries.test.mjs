// What one school, one member of a school or a half-made sign-up can reach through the official
// client: rows of another school, other members' accounts, audit entries in someone else's
// name, and the school step of a sign-up finished later.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, addSchoolUser, signedUpClient, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('school boundaries', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const { email } = be;

  // A category, a student enrolled in it, an invoice of 1000 RON in two instalments and a
  // payment of 100 RON, all written through the school's own client.
  async function seed(school) {
    const c = school.client;
    const category = await ok(
      c.from('categories').insert({ school_id: school.schoolId, code: 'B', name: 'Curs B', base_price: 1000 }).select().single(),
    );
    const student = await ok(
      c.from('students').insert({ school_id: school.schoolId, first_name: 'Ana', last_name: 'Pop' }).select().single(),
    );
    const enrollment = await ok(
      c
        .from('student_enrollments')
        .insert({ school_id: school.schoolId, student_id: student.id, category_id: category.id })
        .select()
        .single(),
    );
    const invoice = await ok(
      c
        .from('student_invoices')
        .insert({
          school_id: school.schoolId,
          student_id: student.id,
          enrollment_id: enrollment.id,
          invoice_number: 'INV-1',
          base_price: 1000,
          total_price: 1000,
        })
        .select()
        .single(),
    );
    await ok(
      c.from('payment_schedule').insert([
        { school_id: school.schoolId, student_invoice_id: invoice.id, installment_number: 1, amount: 400, due_date: '2030-01-10' },
        { school_id: school.schoolId, student_invoice_id: invoice.id, installment_number: 2, amount: 600, due_date: '2030-02-10' },
      ]),
    );
    const user = await be.sql(`select id from public.users where auth_id = ${lit(school.user.id)}`);
    await ok(
      c.rpc('record_payment', {
        p_school_id: school.schoolId,
        p_invoice_id: invoice.id,
        p_amount: 100,
        p_payment_date: '2025-01-05',
        p_method: 'cash',
        p_receipt_number: 'R-1',
        p_notes: null,
        p_created_by: user[0][0],
      }),
    );
    return { category, student, enrollment, invoice, userId: user[0][0] };
  }

  // Every row of a school, table by table (read as the superuser).
  async function rowsOf(schoolId) {
    const rows = await be.sql(
      `select c.table_name, md5(query_to_xml(format('select * from public.%I t where %I = %L order by t::text', ` +
        `c.table_name, case when c.table_name = 'schools' then 'id' else 'school_id' end, ${lit(schoolId)}), ` +
        `true, false, '')::text) from information_schema.tables c where c.table_schema = 'public' ` +
        `and c.table_type = 'BASE TABLE' and (c.table_name = 'schools' or exists (select 1 from information_schema.columns k ` +
        `where k.table_schema = 'public' and k.table_name = c.table_name and k.column_name = 'school_id')) order by 1`,
    );
    return Object.fromEntries(rows);
  }

  before(async () => {
    a = await makeSchool(be, email('admin-a'), { name: 'Școala A' });
    b = await makeSchool(be, email('admin-b'), { name: 'Școala B' });
    a.rows = await seed(a);
    b.rows = await seed(b);
  });

  test("a school's rows cannot name another school's rows", async () => {
    const s = b.schoolId;
    const cases = [
      ['enrolment of the other school’s student', 'student_enrollments', { school_id: s, student_id: a.rows.student.id, category_id: b.rows.category.id }, 'Cursantul nu aparține acestei școli.'],
      ['enrolment in the other school’s category', 'student_enrollments', { school_id: s, student_id: b.rows.student.id, category_id: a.rows.category.id }, 'Categoria nu aparține acestei școli.'],
      ['invoice on the other school’s enrolment', 'student_invoices', { school_id: s, student_id: b.rows.student.id, enrollment_id: a.rows.enrollment.id, invoice_number: 'X-1' }, 'Înscrierea nu aparține acestei școli.'],
      ['student in the other school’s category', 'students', { school_id: s, first_name: 'Ion', last_name: 'Pop', category_id: a.rows.category.id }, 'Categoria nu aparține acestei școli.'],
    ];
    for (const [what, table, row, message] of cases) {
      const { data, error } = await b.client.from(table).insert(row).select();
      assert.equal(data, null, what);
      assert.equal(error?.code, '42501', what);
      assert.equal(error.message, message, what);
    }
    const moved = await b.client.from('students').update({ category_id: a.rows.category.id }).eq('id', b.rows.student.id).select();
    assert.equal(moved.error?.code, '42501');
    // The school's own rows are accepted as before.
    await ok(b.client.from('student_enrollments').insert({ school_id: s, student_id: b.rows.student.id, category_id: b.rows.category.id }));
  });

  test("withdrawing one school's enrolment and undoing it leave every row of another school unchanged", async () => {
    // Older data may hold what the checks now refuse: an invoice and instalments of school A
    // that name B's enrolment (written here past the checks, as the service role).
    const service = be.serviceClient();
    const stray = await ok(
      service
        .from('student_invoices')
        .insert({ school_id: a.schoolId, student_id: a.rows.student.id, enrollment_id: b.rows.enrollment.id, invoice_number: 'INV-X', base_price: 250, total_price: 250 })
        .select()
        .single(),
    );
    await ok(
      service.from('payment_schedule').insert({ school_id: a.schoolId, student_invoice_id: stray.id, installment_number: 1, amount: 250, due_date: '2030-01-10' }),
    );
    const before = await rowsOf(a.schoolId);
    assert.ok(Object.keys(before).length >= 20, Object.keys(before).join(','));
    // A withdrawal is dated today or earlier; every instalment here falls due after it.
    const yesterday = new Date(Date.now() - 86400000).toISOString().slice(0, 10);

    const withdrawn = await ok(
      b.client.rpc('withdraw_enrollment', { p_enrollment_id: b.rows.enrollment.id, p_withdrawn_on: yesterday, p_reason: 'Mutare' }),
    );
    // B's own instalments still owing: 300 of the first, 600 of the second; not A's 250.
    assert.equal(Number(withdrawn.cancelled_total), 900);
    const cancelled = await be.sql(
      `select count(*) from public.payment_schedule where school_id = ${lit(b.schoolId)} and status = 'cancelled'`,
    );
    assert.equal(cancelled[0][0], '2');
    assert.deepEqual(await rowsOf(a.schoolId), before);

    await ok(b.client.rpc('undo_enrollment_withdrawal', { p_enrollment_id: b.rows.enrollment.id }));
    assert.deepEqual(await rowsOf(a.schoolId), before);
    const restored = await be.sql(
      `select count(*) from public.payment_schedule where school_id = ${lit(b.schoolId)} and status = 'cancelled'`,
    );
    assert.equal(restored[0][0], '0');
  });

  describe('members of a school', () => {
    let secretary;
    let superAdmin;
    before(async () => {
      const s = await signedUpClient(be, email('secretara'));
      await addSchoolUser(be, s.user.id, a.schoolId, a.roles.Secretary, 'secretara@scoala.ro');
      secretary = { ...s, userId: (await be.sql(`select id from public.users where auth_id = ${lit(s.user.id)}`))[0][0] };
      const sa = await signedUpClient(be, email('super'));
      await addSchoolUser(be, sa.user.id, a.schoolId, a.roles.Admin, 'super@scoala.ro', { superAdmin: true });
      superAdmin = { ...sa, userId: (await be.sql(`select id from public.users where auth_id = ${lit(sa.user.id)}`))[0][0] };
    });

    test('audit entries are written only in the name of the signed-in user', async () => {
      const entry = (userId) => ({ school_id: a.schoolId, user_id: userId, table_name: 'students', record_id: a.rows.student.id, action: 'update' });
      const cases = [
        ['the administrator in the secretary’s name', a.client, entry(secretary.userId), false],
        ['the secretary in the administrator’s name', secretary.client, entry(a.rows.userId), false],
        ['the administrator in the name of another school’s user', a.client, entry(b.rows.userId), false],
        ['the secretary in their own name', secretary.client, entry(secretary.userId), true],
        ['the super administrator in the secretary’s name', superAdmin.client, entry(secretary.userId), true],
      ];
      for (const [what, client, row, allowed] of cases) {
        const { error } = await client.from('audit_logs').insert(row);
        if (allowed) assert.equal(error, null, `${what}: ${JSON.stringify(error)}`);
        else assert.equal(error?.code, '42501', what);
      }
    });

    test('a member changes only their own row; the administrator the others; nobody but a super administrator the super administrator', async () => {
      const name = (client, id, first_name) => client.from('users').update({ first_name }).eq('id', id).select('id');
      const deactivate = (client, id) => client.from('users').update({ deleted_at: new Date().toISOString() }).eq('id', id).select('id');
      const cases = [
        ['the secretary renames the administrator', () => name(secretary.client, a.rows.userId, 'Altul'), false],
        ['the secretary corrects their own name', () => name(secretary.client, secretary.userId, 'Ioana'), true],
        ['the administrator renames the secretary', () => name(a.client, secretary.userId, 'Ioana Maria'), true],
        ['the administrator renames the super administrator', () => name(a.client, superAdmin.userId, 'Altul'), false],
        ['the administrator deactivates the super administrator', () => deactivate(a.client, superAdmin.userId), false],
        ['the super administrator corrects their own name', () => name(superAdmin.client, superAdmin.userId, 'Super'), true],
      ];
      for (const [what, run, allowed] of cases) {
        const { data, error } = await run();
        if (allowed) {
          assert.equal(error, null, `${what}: ${JSON.stringify(error)}`);
          assert.equal(data.length, 1, what);
        } else {
          assert.equal(error?.code, '42501', what);
        }
      }
      const rows = await be.sql(
        `select first_name, deleted_at is null from public.users where id in (${lit(a.rows.userId)}, ${lit(superAdmin.userId)}) order by is_super_admin`,
      );
      assert.deepEqual(rows, [['Ana', 't'], ['Super', 't']]);
    });
  });

  describe('a sign-up whose school step failed', () => {
    const school = (name) => ({
      school_name: name, school_cui: null, school_reg_com: null, school_address: 'Str. 1', school_city: 'Cluj',
      school_county: 'Cluj', school_phone: '+40700000000', school_email: 'office@scoala.ro',
    });
    const admin = (user, address) => ({
      admin_auth_id: user.id, admin_email: address, admin_first_name: 'Ana', admin_last_name: 'Pop', admin_phone: null,
    });

    test('is finished later by its own account signed in, and by nobody else once it is older than 30 minutes', async () => {
      const address = email('pe-jumatate');
      const { client, user } = await signedUpClient(be, address);
      const blank = await client.rpc('signup_school_and_admin', { ...school('   '), ...admin(user, address) });
      assert.equal(blank.error?.code, '22023');
      await client.auth.signOut({ scope: 'local' });
      await be.sql(`update auth.users set created_at = now() - interval '31 minutes' where id = ${lit(user.id)}`);

      const anonymous = await be.client().rpc('signup_school_and_admin', { ...school('Școala Târzie'), ...admin(user, address) });
      assert.equal(anonymous.error?.code, '55000');
      const stranger = (await signedUpClient(be, email('strain'))).client;
      const other = await stranger.rpc('signup_school_and_admin', { ...school('Școala Târzie'), ...admin(user, address) });
      assert.equal(other.error?.code, '42501');

      const owner = be.client();
      assert.equal((await owner.auth.signInWithPassword({ email: address, password: 'parola-sigura-1' })).error, null);
      const done = await ok(owner.rpc('signup_school_and_admin', { ...school('Școala Târzie'), ...admin(user, address) }));
      assert.equal(done.success, true);
      const rows = await be.sql(
        `select s.name from public.users u join public.schools s on s.id = u.school_id where u.auth_id = ${lit(user.id)}`,
      );
      assert.deepEqual(rows, [['Școala Târzie']]);
      // Once it has its school, the account cannot make another.
      const again = await owner.rpc('signup_school_and_admin', { ...school('A doua'), ...admin(user, address) });
      assert.equal(again.error?.code, '55000');
    });
  });
});
