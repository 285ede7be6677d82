// Reads through the official client: the query shapes the interface sends to /rest/v1 and the
// data, counts and errors the client reports for them.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { suiteBackend, makeSchool, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('rest reads', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const ids = {};
  const { email } = be;
  const id = (name) => (ids[name] ??= randomUUID());

  before(async () => {
    a = await makeSchool(be, email('read-a'));
    b = await makeSchool(be, email('read-b'), { name: 'Școala B' });
    const s = lit(a.schoolId);
    const u = (await be.sql(`select id from public.users where auth_id = ${lit(a.user.id)}`))[0][0];
    ids.user = u;
    await be.sql(`
      insert into public.categories (id, school_id, code, name, base_price) values
        (${lit(id('catB'))}, ${s}, 'B', 'Curs B', 2000), (${lit(id('catC'))}, ${s}, 'C', 'Curs C', 3000);
      insert into public.instructors (id, school_id, first_name, last_name, is_instructor, is_professor) values
        (${lit(id('ins1'))}, ${s}, 'Ion', 'Popescu', true, false), (${lit(id('ins2'))}, ${s}, 'Vasile', 'Marin', false, true);
      insert into public.vehicles (id, school_id, registration_number, category, is_trailer) values
        (${lit(id('car'))}, ${s}, 'CJ-01-AAA', 'B', false), (${lit(id('trailer'))}, ${s}, 'CJ-02-REM', 'BE', true);
      insert into public.series (id, school_id, name, category, start_date, theory_instructor_id) values
        (${lit(id('series'))}, ${s}, 'Seria 1', 'B', '2025-01-10', ${lit(id('ins2'))});
      insert into public.groups (id, school_id, series_id, name, group_number) values
        (${lit(id('group'))}, ${s}, ${lit(id('series'))}, 'Grupa 1', 1),
        (${lit(id('group2'))}, ${s}, ${lit(id('series'))}, 'Grupa veche', 2);
      update public.groups set deleted_at = now() where id = ${lit(id('group2'))};
      insert into public.students (id, school_id, first_name, last_name, cnp, status, created_at) values
        (${lit(id('ana'))}, ${s}, 'Ana', 'Pop', '2990101123456', 'active', '2025-01-01'),
        (${lit(id('ion'))}, ${s}, 'Ion', 'Ionescu', '1990101123456', 'active', '2025-01-02'),
        (${lit(id('dan'))}, ${s}, 'Dan', 'Dumitru', null, 'graduated', '2025-01-03'),
        (${lit(id('old'))}, ${s}, 'Vechi', 'Arhivat', null, 'active', '2025-01-04');
      update public.students set deleted_at = now() where id = ${lit(id('old'))};
      insert into public.student_enrollments (id, school_id, student_id, category_id, group_id, instructor_id,
          professor_id, vehicle_id, trailer_id, enrollment_number, enrollment_date, status) values
        (${lit(id('e1'))}, ${s}, ${lit(id('ana'))}, ${lit(id('catB'))}, ${lit(id('group'))}, ${lit(id('ins1'))},
         ${lit(id('ins2'))}, ${lit(id('car'))}, ${lit(id('trailer'))}, '7', '2025-01-10', 'active'),
        (${lit(id('e2'))}, ${s}, ${lit(id('ion'))}, ${lit(id('catC'))}, ${lit(id('group'))}, null, null, null, null,
         '12', '2025-01-11', 'active'),
        (${lit(id('e3'))}, ${s}, ${lit(id('old'))}, ${lit(id('catB'))}, ${lit(id('group'))}, null, null, null, null,
         null, '2025-01-12', 'active');
      insert into public.student_invoices (id, school_id, student_id, enrollment_id, invoice_number, base_price, total_price) values
        (${lit(id('inv'))}, ${s}, ${lit(id('ana'))}, ${lit(id('e1'))}, 'F-1', 1000, 1000);
      insert into public.payment_schedule (id, school_id, student_invoice_id, installment_number, amount, due_date, status) values
        (${lit(id('ps1'))}, ${s}, ${lit(id('inv'))}, 1, 400, '2025-02-01', 'pending'),
        (${lit(id('ps2'))}, ${s}, ${lit(id('inv'))}, 2, 600, '2025-03-01', 'pending');
    `);
  });

  test('column lists and * answer exactly the columns asked for', async () => {
    const { data, error } = await a.client.from('categories').select('id,code').eq('school_id', a.schoolId).order('code');
    assert.equal(error, null);
    assert.deepEqual(data, [
      { id: id('catB'), code: 'B' },
      { id: id('catC'), code: 'C' },
    ]);
    const all = await a.client.from('categories').select('*').eq('id', id('catB')).single();
    assert.equal(all.error, null);
    assert.equal(all.data.name, 'Curs B');
    assert.equal(all.data.base_price, 2000);
    assert.ok('validity_months' in all.data && 'deleted_at' in all.data);
  });

  test('many-to-one embeds are objects under their alias, one-to-many are arrays', async () => {
    const me = await a.client
      .from('users')
      .select('is_super_admin,school_id,email,first_name,last_name,role:roles(name),school:schools(name)')
      .eq('auth_id', a.user.id)
      .is('deleted_at', null)
      .single();
    assert.equal(me.error, null);
    assert.deepEqual(me.data.role, { name: 'Admin' });
    assert.deepEqual(me.data.school, { name: 'Școala Test' });

    const { data, error } = await a.client
      .from('students')
      .select('*, student_enrollments(category:categories(id, code))')
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .is('student_enrollments.deleted_at', null)
      .order('created_at', { ascending: false });
    assert.equal(error, null);
    assert.deepEqual(
      data.map((s) => [s.first_name, s.student_enrollments]),
      [
        ['Dan', []],
        ['Ion', [{ category: { id: id('catC'), code: 'C' } }]],
        ['Ana', [{ category: { id: id('catB'), code: 'B' } }]],
      ],
    );
  });

  test('foreign-key and column hints pick the relationship (an enrolment and its five embeds)', async () => {
    const { data, error } = await a.client
      .from('student_enrollments')
      .select(
        '*,category:categories(*),instructor:instructors!student_enrollments_instructor_id_fkey(*),' +
          'professor:instructors!student_enrollments_professor_id_fkey(*),' +
          'vehicle:vehicles!student_enrollments_vehicle_id_fkey(*),trailer:vehicles!student_enrollments_trailer_id_fkey(*),' +
          'group:groups(*,series:series(*))',
      )
      .eq('student_id', id('ana'))
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .order('enrollment_date', { ascending: false })
      .order('created_at', { ascending: false });
    assert.equal(error, null);
    assert.equal(data.length, 1);
    const e = data[0];
    assert.equal(e.category.code, 'B');
    assert.equal(e.instructor.last_name, 'Popescu');
    assert.equal(e.professor.last_name, 'Marin');
    assert.equal(e.vehicle.registration_number, 'CJ-01-AAA');
    assert.equal(e.trailer.registration_number, 'CJ-02-REM');
    assert.equal(e.group.series.name, 'Seria 1');

    const series = await a.client
      .from('series')
      .select('*,theory_instructor:instructors!theory_instructor_id(id,first_name,last_name),groups(id,name,status,group_number,max_capacity)')
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .is('groups.deleted_at', null)
      .order('start_date', { ascending: false });
    assert.equal(series.error, null);
    assert.deepEqual(series.data[0].theory_instructor, { id: id('ins2'), first_name: 'Vasile', last_name: 'Marin' });
    assert.deepEqual(series.data[0].groups.map((g) => g.name), ['Grupa 1']);

    const ambiguous = await a.client.from('student_enrollments').select('id,instructors(id)');
    assert.equal(ambiguous.status, 300);
    assert.equal(ambiguous.error.code, 'PGRST201');
  });

  test('an inner embed with a filter restricts the parents', async () => {
    const { data, error } = await a.client
      .from('student_enrollments')
      .select('id,student:students!inner(id)')
      .eq('group_id', id('group'))
      .is('student.deleted_at', null);
    assert.equal(error, null);
    assert.deepEqual(data.map((e) => e.id).sort(), [id('e1'), id('e2')].sort());

    const receipt = await a.client
      .from('document_templates')
      .select('id,template_type_id,template_type:document_template_types!inner(name)')
      .is('school_id', null)
      .eq('is_active', true)
      .is('deleted_at', null)
      .eq('template_type.name', 'payment_receipt')
      .maybeSingle();
    assert.equal(receipt.error, null);
    assert.equal(receipt.data.template_type.name, 'payment_receipt');
  });

  test('filters on embedded columns apply one and two levels down', async () => {
    await be.sql(`insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date,
                    payment_method, receipt_number, voided_at)
                  values (${lit(a.schoolId)}, ${lit(id('ana'))}, ${lit(id('ps1'))}, 100, '2025-02-01', 'cash', 'R-1', null),
                         (${lit(a.schoolId)}, ${lit(id('ana'))}, ${lit(id('ps1'))}, 50, '2025-02-02', 'card', 'R-2', now())`);
    const { data, error } = await a.client
      .from('student_invoices')
      .select(
        '*,student:students!student_invoices_student_id_fkey(id,first_name,last_name,cnp),payment_preset:payment_presets(id,name),' +
          'schedules:payment_schedule(id,installment_number,amount,due_date,paid_amount,paid_date,status,payments(payment_method))',
      )
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .is('schedules.deleted_at', null)
      .is('schedules.payments.deleted_at', null)
      .is('schedules.payments.voided_at', null)
      .order('created_at', { ascending: false });
    assert.equal(error, null);
    assert.equal(data.length, 1);
    assert.equal(data[0].student.first_name, 'Ana');
    assert.equal(data[0].payment_preset, null);
    const first = data[0].schedules.find((s) => s.installment_number === 1);
    assert.deepEqual(first.payments, [{ payment_method: 'cash' }]);
  });

  test('eq, neq, is, not.is, in, gte, lte, lt, ilike and or select the right rows', async () => {
    const names = async (q) => {
      const { data, error } = await q.order('first_name');
      assert.equal(error, null);
      return data.map((s) => s.first_name);
    };
    const students = () => a.client.from('students').select('first_name').eq('school_id', a.schoolId).is('deleted_at', null);
    assert.deepEqual(await names(students().eq('status', 'active')), ['Ana', 'Ion']);
    assert.deepEqual(await names(students().neq('status', 'active')), ['Dan']);
    assert.deepEqual(await names(students().is('cnp', null)), ['Dan']);
    assert.deepEqual(await names(students().not('cnp', 'is', null)), ['Ana', 'Ion']);
    assert.deepEqual(await names(students().in('id', [id('ana'), id('dan')])), ['Ana', 'Dan']);
    assert.deepEqual(await names(students().gte('created_at', '2025-01-02').lte('created_at', '2025-01-03')), ['Dan', 'Ion']);
    assert.deepEqual(await names(students().lt('created_at', '2025-01-02')), ['Ana']);
    assert.deepEqual(await names(students().ilike('last_name', '%ESCU%')), ['Ion']);
    const t = 'po';
    assert.deepEqual(
      await names(students().or(`first_name.ilike.%${t}%,last_name.ilike.%${t}%,cnp.ilike.%${t}%`).limit(10)),
      ['Ana'],
    );
    assert.deepEqual(
      await names(students().in('status', ['active', 'enrolled']).neq('id', id('ion'))),
      ['Ana'],
    );
    const shared = await a.client
      .from('document_templates')
      .select('id,school_id')
      .or(`school_id.is.null,school_id.eq.${a.schoolId}`)
      .eq('is_active', true);
    assert.equal(shared.error, null);
    assert.ok(shared.data.length > 0 && shared.data.every((t) => t.school_id === null || t.school_id === a.schoolId));
  });

  test('order on several columns and limit', async () => {
    const { data, error } = await a.client
      .from('student_enrollments')
      .select('enrollment_number')
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .not('enrollment_number', 'is', null)
      .order('enrollment_number', { ascending: false })
      .limit(1);
    assert.equal(error, null);
    // natural order: 12 after 7
    assert.deepEqual(data, [{ enrollment_number: '12' }]);
    const two = await a.client
      .from('students')
      .select('status,first_name')
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .order('status', { ascending: true })
      .order('first_name', { ascending: false });
    assert.deepEqual(two.data.map((s) => s.first_name), ['Ion', 'Ana', 'Dan']);
  });

  test('range pages through rows with offset and limit', async () => {
    const page = async (from, to) =>
      (await a.client.from('students').select('first_name').eq('school_id', a.schoolId).order('created_at').range(from, to)).data.map(
        (s) => s.first_name,
      );
    assert.deepEqual(await page(0, 1), ['Ana', 'Ion']);
    assert.deepEqual(await page(2, 3), ['Dan', 'Vechi']);
    assert.deepEqual(await page(4, 1003), []);
  });

  test('exact counts, with HEAD and with rows', async () => {
    const head = await a.client
      .from('students')
      .select('*', { count: 'exact', head: true })
      .eq('school_id', a.schoolId)
      .eq('status', 'active');
    assert.equal(head.error, null);
    assert.equal(head.data, null);
    assert.equal(head.count, 3);
    assert.equal(head.status, 200);
    const none = await a.client
      .from('student_enrollments')
      .select('*', { count: 'exact', head: true })
      .eq('category_id', randomUUID())
      .is('deleted_at', null);
    assert.equal(none.count, 0);
    const rows = await a.client
      .from('students')
      .select('id', { count: 'exact' })
      .eq('school_id', a.schoolId)
      .order('created_at')
      .limit(1);
    assert.equal(rows.count, 4);
    assert.equal(rows.data.length, 1);
  });

  test('single() demands one row (406 PGRST116), maybeSingle() allows none', async () => {
    const none = await a.client.from('students').select('*').eq('id', randomUUID()).single();
    assert.equal(none.status, 406);
    assert.equal(none.error.code, 'PGRST116');
    assert.equal(none.data, null);
    const many = await a.client.from('students').select('id').eq('school_id', a.schoolId).single();
    assert.equal(many.error.code, 'PGRST116');
    const maybe = await a.client.from('users').select('id,school_id').eq('auth_id', randomUUID()).is('deleted_at', null).maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data, null);
    const two = await a.client.from('students').select('id').eq('school_id', a.schoolId).maybeSingle();
    assert.equal(two.error.code, 'PGRST116');
  });

  test('row-level security: another school sees none of these rows, anon sees nothing', async () => {
    const other = await b.client.from('students').select('id').eq('school_id', a.schoolId);
    assert.equal(other.error, null);
    assert.deepEqual(other.data, []);
    const anon = await be.client().from('students').select('id');
    assert.ok(anon.error);
    assert.equal(anon.status, 401);
    assert.equal(anon.error.code, '42501');
  });

  test('unknown tables, columns and bad values are reported, not crashed on', async () => {
    const table = await a.client.from('nu_exista').select('*');
    assert.equal(table.status, 404);
    assert.equal(table.error.code, 'PGRST205');
    const column = await a.client.from('students').select('nu_exista');
    assert.equal(column.status, 400);
    assert.equal(column.error.code, '42703');
    const value = await a.client.from('students').select('id').eq('id', 'nu-e-uuid');
    assert.equal(value.status, 400);
    assert.equal(value.error.code, '22P02');
    const parse = await a.client.from('students').select('id').or('first_name.eq.x,(');
    assert.equal(parse.status, 400);
    assert.equal(parse.error.code, 'PGRST100');
  });
});
