// Writes, procedures and database errors through the official client against /rest/v1.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { suiteBackend, makeSchool, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('rest writes', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  let userId;
  const { email } = be;
  let n = 0;

  before(async () => {
    // A procedure that refuses with a plain RAISE (P0001), as the application's checks do.
    await be.sql(`create function public.conf_refuse(p_reason text) returns void language plpgsql as
                  $$ begin raise exception '%', p_reason; end $$;
                  grant execute on function public.conf_refuse(text) to authenticated`);
    a = await makeSchool(be, email('write-a'));
    b = await makeSchool(be, email('write-b'), { name: 'Școala B' });
    userId = (await be.sql(`select id from public.users where auth_id = ${lit(a.user.id)}`))[0][0];
  });

  async function newStudent(client = a.client, schoolId = a.schoolId, extra = {}) {
    const { data, error } = await client
      .from('students')
      .insert({ school_id: schoolId, first_name: 'Elena', last_name: `Test${++n}`, ...extra })
      .select()
      .single();
    assert.equal(error, null);
    return data;
  }

  test('insert one row, with and without representation', async () => {
    const quiet = await a.client.from('categories').insert({ school_id: a.schoolId, code: 'A', name: 'Curs A' });
    assert.equal(quiet.error, null);
    assert.equal(quiet.status, 201);
    assert.equal(quiet.data, null);

    const { data, error, status } = await a.client
      .from('categories')
      .insert({ school_id: a.schoolId, code: 'B', name: 'Curs B', base_price: 2500 })
      .select()
      .single();
    assert.equal(error, null);
    assert.equal(status, 201);
    assert.equal(data.code, 'B');
    assert.equal(data.base_price, 2500);
    assert.equal(data.is_active, true); // column default
    assert.match(data.id, /^[0-9a-f-]{36}$/);

    const audit = await a.client.from('audit_logs').insert({
      school_id: a.schoolId,
      user_id: userId,
      table_name: 'categories',
      record_id: data.id,
      action: 'create',
    });
    assert.equal(audit.error, null);
    assert.equal(audit.status, 201);
  });

  test('insert a list: columns= covers every key, missing keys become null', async () => {
    const student = await newStudent();
    const inv = await a.client
      .from('student_invoices')
      .insert({ school_id: a.schoolId, student_id: student.id, invoice_number: 'F-10', total_price: 1000, base_price: 1000 })
      .select()
      .single();
    assert.equal(inv.error, null, JSON.stringify(inv.error));
    const rows = [
      { school_id: a.schoolId, student_invoice_id: inv.data.id, installment_number: 1, amount: 400, due_date: '2025-02-01' },
      { school_id: a.schoolId, student_invoice_id: inv.data.id, installment_number: 2, amount: 600, due_date: '2025-03-01', status: 'pending' },
    ];
    const list = await a.client.from('payment_schedule').insert(rows).select('installment_number,amount,status');
    assert.equal(list.error, null, JSON.stringify(list.error));
    assert.deepEqual(
      list.data.sort((x, y) => x.installment_number - y.installment_number),
      [
        { installment_number: 1, amount: 400, status: null },
        { installment_number: 2, amount: 600, status: 'pending' },
      ],
    );
  });

  test('update by filters, with representation, select=id, and RLS-hidden rows answering []', async () => {
    const student = await newStudent();
    const upd = await a.client.from('students').update({ phone: '0722111222' }).eq('id', student.id).select().single();
    assert.equal(upd.error, null);
    assert.equal(upd.data.phone, '0722111222');

    const quiet = await a.client.from('students').update({ city: 'Cluj' }).eq('id', student.id);
    assert.equal(quiet.error, null);
    assert.equal(quiet.status, 204);
    assert.equal(quiet.data, null);

    const archived = await a.client
      .from('students')
      .update({ deleted_at: new Date().toISOString() })
      .eq('id', student.id)
      .eq('school_id', a.schoolId)
      .is('deleted_at', null)
      .select('id');
    assert.equal(archived.error, null);
    assert.deepEqual(archived.data, [{ id: student.id }]);
    const again = await a.client
      .from('students')
      .update({ deleted_at: new Date().toISOString() })
      .eq('id', student.id)
      .is('deleted_at', null)
      .select('id');
    assert.deepEqual(again.data, []);

    // school B cannot touch school A's student: no row, no error
    const other = await newStudent();
    const hidden = await b.client.from('students').update({ first_name: 'Hacker' }).eq('id', other.id).select();
    assert.equal(hidden.error, null);
    assert.deepEqual(hidden.data, []);
    const still = await a.client.from('students').select('first_name').eq('id', other.id).single();
    assert.equal(still.data.first_name, 'Elena');
  });

  test("the host's own PATCH of the school answers the updated row", async () => {
    const res = await fetch(`${be.url}/rest/v1/schools?id=eq.${a.schoolId}`, {
      method: 'PATCH',
      headers: {
        apikey: be.anonKey,
        Authorization: `Bearer ${a.session.access_token}`,
        'Content-Type': 'application/json',
        Prefer: 'return=representation',
      },
      body: JSON.stringify({ current_app_version: '2.4.3', last_update_check: '2025-06-01T10:00:00Z' }),
    });
    assert.equal(res.status, 200);
    const rows = await res.json();
    assert.ok(Array.isArray(rows) && rows.length === 1);
    assert.equal(rows[0].current_app_version, '2.4.3');
  });

  test('delete by filter', async () => {
    const schoolRows = await be.sql(`
      with s as (insert into public.students (school_id, first_name, last_name) values (${lit(a.schoolId)}, 'Doc', 'Test') returning id),
           c as (select id from public.categories where school_id = ${lit(a.schoolId)} limit 1),
           e as (insert into public.student_enrollments (school_id, student_id, category_id) select ${lit(a.schoolId)}, s.id, c.id from s, c returning id, student_id),
           t as (select id from public.document_template_types limit 1),
           d as (insert into public.student_documents (school_id, student_id, document_type_id, document_name)
                 select ${lit(a.schoolId)}, e.student_id, t.id, 'x.pdf' from e, t returning id)
      select d.id, e.id from d, e`);
    const [docId, enrId] = schoolRows[0];
    const ins = await a.client.from('document_enrollments').insert([{ school_id: a.schoolId, document_id: docId, enrollment_id: enrId }]);
    assert.equal(ins.error, null, JSON.stringify(ins.error));
    const before = await a.client.from('document_enrollments').select('document_id').eq('enrollment_id', enrId);
    assert.deepEqual(before.data, [{ document_id: docId }]);
    const del = await a.client.from('document_enrollments').delete().eq('document_id', docId);
    assert.equal(del.error, null);
    assert.equal(del.status, 204);
    const afterDel = await a.client.from('document_enrollments').select('document_id').eq('enrollment_id', enrId);
    assert.deepEqual(afterDel.data, []);
  });

  test('rpc with named arguments, as one object with single()', async () => {
    const totals = await a.client.rpc('get_school_payment_totals', { p_school_id: a.schoolId, p_today: '2025-06-01' }).single();
    assert.equal(totals.error, null, JSON.stringify(totals.error));
    assert.equal(typeof totals.data, 'object');
    assert.ok('outstanding' in totals.data && 'overdue_count' in totals.data);

    const next = await a.client.rpc('next_invoice_number', { p_school_id: a.schoolId });
    assert.equal(next.error, null, JSON.stringify(next.error));
    assert.equal(typeof next.data, 'string');

    const missing = await a.client.rpc('nu_exista', { x: 1 });
    assert.equal(missing.status, 404);
    assert.equal(missing.error.code, 'PGRST202');
  });

  test('database errors keep their SQLSTATE with the hosted statuses', async () => {
    const raised = await a.client.rpc('conf_refuse', { p_reason: 'Elevul are deja o înscriere activă' });
    assert.equal(raised.status, 400);
    assert.equal(raised.error.code, 'P0001');
    assert.equal(raised.error.message, 'Elevul are deja o înscriere activă');

    const series = { school_id: a.schoolId, name: 'Seria unică', start_date: '2025-01-01' };
    assert.equal((await a.client.from('series').insert(series)).error, null);
    const dup = await a.client.from('series').insert(series);
    assert.equal(dup.status, 409);
    assert.equal(dup.error.code, '23505');
    // with row-level security on, PostgreSQL keeps the key's values out of the details
    assert.match(dup.error.message, /series_school_name_unique/);

    const fk = await a.client.from('students').insert({ school_id: a.schoolId, first_name: 'X', last_name: 'Y', category_id: randomUUID() });
    assert.equal(fk.status, 409);
    assert.equal(fk.error.code, '23503');

    const bad = await a.client.from('students').insert({ school_id: a.schoolId, first_name: 'X', last_name: 'Y', birth_date: 'ieri' });
    assert.equal(bad.status, 400);
    assert.equal(bad.error.code, '22007');

    const notNull = await a.client.from('students').insert({ school_id: a.schoolId, first_name: 'X' });
    assert.equal(notNull.status, 400);
    assert.equal(notNull.error.code, '23502');

    const foreign = await a.client.from('students').insert({ school_id: b.schoolId, first_name: 'X', last_name: 'Y' });
    assert.equal(foreign.status, 403);
    assert.equal(foreign.error.code, '42501');

    const anon = await be.client().from('students').insert({ school_id: a.schoolId, first_name: 'X', last_name: 'Y' });
    assert.equal(anon.status, 401);
    assert.equal(anon.error.code, '42501');

    const column = await a.client.from('students').insert({ school_id: a.schoolId, nu_exista: 1 });
    assert.equal(column.status, 400);
    assert.equal(column.error.code, 'PGRST204');
  });

  test('a single() write touching no row is refused with 406 and changes nothing', async () => {
    const none = await a.client.from('students').update({ city: 'Iași' }).eq('id', randomUUID()).select().single();
    assert.equal(none.status, 406);
    assert.equal(none.error.code, 'PGRST116');
    const many = await a.client.from('students').update({ notes: 'toți' }).eq('school_id', a.schoolId).select().single();
    assert.equal(many.status, 406);
    const rows = await be.sql(`select count(*) from public.students where notes = 'toți'`);
    assert.equal(rows[0][0], '0');
  });
});
