// The instalments behind the register's payment badges as one procedure answer: per student of
// the school, the same instalments with the same values as the REST read they replace (live, not
// paid, not cancelled, of a live invoice, due on the day given or before), in its order, and
// nothing of another school.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchoolAndNeighbour, lit, skipWithoutPg } from '../lib/backend.mjs';

const LAST_DAY = '2026-12-24';

describe('the payment alerts in one answer', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const { one } = be;

  before(async () => {
    ({ a, b } = await makeSchoolAndNeighbour(be, 'alerte'));
    for (const s of [a, b]) {
      const sid = lit(s.schoolId);
      await be.sql(`insert into public.students (school_id, first_name, last_name)
        select ${sid}, 'Elev', 'Nr ' || n from generate_series(1, 6) n`);
      // Two invoices per student, the second of every third one archived.
      await be.sql(`insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, deleted_at)
        select ${sid}, st.id, 'F-' || st.last_name || '-' || k, 1000, 1000,
               case when k = 2 and right(st.last_name, 1)::int % 3 = 0 then now() end
          from public.students st, generate_series(1, 2) k where st.school_id = ${sid}`);
      // Instalments of every status, paid in part or in full, deleted, due before, on and after the last day,
      // several due on the same day (ordered by id).
      await be.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status, deleted_at)
        select ${sid}, i.id, n, 100 + n * 0.25, date ${lit(LAST_DAY)} + ((n % 5) - 3) * interval '9 day',
               case when n % 4 = 0 then 100 + n * 0.25 when n % 3 = 0 then 33.33 else 0 end,
               (array['pending', 'overdue', 'paid', 'cancelled', 'pending', null])[1 + n % 6],
               case when n = 7 then now() end
          from public.student_invoices i, generate_series(1, 12) n where i.school_id = ${sid}`);
    }
  });

  const restRead = async (s) => {
    const { data, error } = await s.client.from('payment_schedule')
      .select('id, installment_number, amount, paid_amount, due_date, status, student_invoices!inner(student_id)')
      .eq('school_id', s.schoolId).is('deleted_at', null).is('student_invoices.deleted_at', null)
      .neq('status', 'paid').neq('status', 'cancelled').lte('due_date', LAST_DAY)
      .order('due_date', { ascending: true }).order('id', { ascending: true });
    assert.equal(error, null);
    return data;
  };

  test("each student's instalments with the values and in the order of the REST read", async () => {
    const rest = await restRead(a);
    assert.ok(rest.length > 20, `the fixture gives ${rest.length} instalments`);
    const { data, error } = await a.client.rpc('get_student_payment_alert_rows', { p_school_id: a.schoolId, p_last_day: LAST_DAY });
    assert.equal(error, null, JSON.stringify(error));
    const byStudent = new Map();
    for (const r of rest) {
      const list = byStudent.get(r.student_invoices.student_id) ?? [];
      list.push([r.installment_number, r.amount, r.paid_amount, r.due_date]);
      byStudent.set(r.student_invoices.student_id, list);
    }
    assert.deepEqual(new Map(data), byStudent);
    assert.equal(data.length, byStudent.size, 'each student once');
    const theirs = new Set(await be.sql(`select id from public.students where school_id = ${lit(b.schoolId)}`).then((r) => r.map((x) => x[0])));
    assert.ok(!data.some(([student]) => theirs.has(student)), 'no student of the other school');
    // an earlier last day leaves the later instalments out, as the REST read does
    const { data: earlier } = await a.client.rpc('get_student_payment_alert_rows', { p_school_id: a.schoolId, p_last_day: '2026-12-01' });
    assert.equal(earlier.flatMap(([, list]) => list).length, rest.filter((r) => r.due_date <= '2026-12-01').length);
  });

  test("another school's instalments are refused", async () => {
    const { data, error } = await a.client.rpc('get_student_payment_alert_rows', { p_school_id: b.schoolId, p_last_day: LAST_DAY });
    assert.equal(data, null);
    assert.equal(error?.code, '42501');
    const count = await one(`select count(*) from public.payment_schedule where school_id = ${lit(b.schoolId)}`);
    assert.ok(Number(count) > 0);
  });
});
