// The students report's rows as one procedure answer per range of students: the same students, in
// id order, with the same figures as the reads the report made before (the students with their
// invoices and enrolments through REST, their money received and their held hours from the two
// sums procedures), for every filter the report has, and nothing of another school.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchoolAndNeighbour, lit, skipWithoutPg } from '../lib/backend.mjs';

const SELECT = 'id, first_name, last_name, student_invoices(total_price), '
  + 'student_enrollments!inner(enrollment_date, status, category_id, categories(code, name, theory_hours, practical_hours))';

// Money and hours compared in hundredths, as the report shows them.
const cents = (v) => Math.round(Number(v ?? 0) * 100);

// The report's filters as the page sends them, and as the procedure's arguments.
const argsOf = (f) => ({
  p_date_from: f.dateFrom ?? null, p_date_to: f.dateTo ?? null, p_status: f.status ?? null,
  p_category_id: f.category ?? null, p_search: f.search ? `%${f.search.replace(/[\\%_]/g, (c) => `\\${c}`)}%` : null,
});

describe('the students report rows in one answer', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const id = {};
  const { one } = be;

  before(async () => {
    ({ a, b } = await makeSchoolAndNeighbour(be, 'raport'));
    for (const s of [a, b]) {
      const sid = lit(s.schoolId);
      const mine = s === a;
      const catB = await one(`insert into public.categories (school_id, code, name, theory_hours, practical_hours)
        values (${sid}, 'B', 'Autoturisme', 24, 30) returning id`);
      const catA = await one(`insert into public.categories (school_id, code, name, theory_hours, practical_hours)
        values (${sid}, 'A', '', 0, 12) returning id`);
      if (mine) Object.assign(id, { catB, catA });
      // 40 students with an enrolment each; every fifth pending, enrolment dates over two months.
      await be.sql(`insert into public.students (school_id, first_name, last_name)
        select ${sid}, 'Ana', case when n = 7 then 'Pop_ 100%' else 'Pop' || n end from generate_series(1, 40) n`);
      await be.sql(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, status, created_at)
        select ${sid}, st.id, case when st.last_name ~ '[34]$' then ${lit(catA)}::uuid else ${lit(catB)}::uuid end,
               date '2026-01-01' + (row_number() over (order by st.id))::int, case when st.last_name like '%5' then 'pending' else 'active' end,
               timestamptz '2026-01-01 10:00+00'
          from public.students st where st.school_id = ${sid}`);
      // Pop2 has a second live enrolment made later (the first one is shown unless a filter
      // leaves only the second), Pop6 only a deleted one besides, Pop8 none left live.
      await be.sql(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, status, created_at, deleted_at)
        select ${sid}, st.id, ${lit(catA)}, date '2026-03-01', 'completed', timestamptz '2026-02-01 10:00+00',
               case when st.last_name = 'Pop6' then now() end
          from public.students st where st.school_id = ${sid} and st.last_name in ('Pop2', 'Pop6')`);
      await be.sql(`update public.student_enrollments set deleted_at = now()
        where student_id = (select id from public.students where school_id = ${sid} and last_name = 'Pop8')`);
      await be.sql(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Fără', 'Înscriere')`);
      await be.sql(`update public.students set deleted_at = now() where school_id = ${sid} and last_name = 'Pop12'`);
      // Lessons of every status and kind, a deleted held one too; fractions of an hour.
      await be.sql(`insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type, status, deleted_at)
        select ${sid}, st.id, date '2026-02-01' + k, (k % 4 + 1) * 0.75, case when k % 2 = 0 then 'theory' else 'practical' end,
               (array['held', 'held', 'planned', 'missed', 'cancelled'])[k % 5 + 1], case when k = 5 then now() end
          from public.students st, generate_series(0, 11) k
         where st.school_id = ${sid} and st.last_name not in ('Pop9')`);
      // Invoices (one deleted), instalments, payments (one voided, one deleted) for most students.
      await be.sql(`
        with inv as (insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price, deleted_at)
                     select ${sid}, st.id, 'F-' || st.last_name || '-' || k, '2026-02-01', 1000.10 + k * 0.05, 1000.10 + k * 0.05, case when k = 2 then now() end
                       from public.students st, generate_series(1, 2) k
                      where st.school_id = ${sid} and st.last_name not in ('Pop10')
                     returning id, student_id, total_price),
             sch as (insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                     select ${sid}, inv.id, 1, inv.total_price, '2026-03-01' from inv returning id, student_invoice_id)
        insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, voided_at, void_reason, deleted_at)
        select ${sid}, inv.student_id, sch.id, v.amount, '2026-02-02', 'cash', v.voided, v.reason, v.deleted
          from sch join inv on inv.id = sch.student_invoice_id,
               (values (100.35, null::timestamptz, null, null::timestamptz), (0.1, now(), 'greșit', null), (7, null, null, now()), (0.2, null, null, null)) v(amount, voided, reason, deleted)`);
    }
  });

  // The report's rows as the reads before the procedure gave them, in id order.
  const currentRead = async (s, f = {}) => {
    let q = s.client.from('students').select(SELECT).eq('school_id', s.schoolId).is('deleted_at', null)
      .is('student_invoices.deleted_at', null).is('student_enrollments.deleted_at', null);
    if (f.dateFrom) q = q.gte('student_enrollments.enrollment_date', f.dateFrom);
    if (f.dateTo) q = q.lte('student_enrollments.enrollment_date', f.dateTo);
    if (f.status) q = q.eq('student_enrollments.status', f.status);
    if (f.category) q = q.eq('student_enrollments.category_id', f.category);
    if (f.search) q = q.or(`search_name.ilike."%${f.search.replace(/[\\%_]/g, (c) => `\\${c}`).replace(/[\\"]/g, (c) => `\\${c}`)}%"`);
    const { data: students, error } = await q.order('id', { ascending: true });
    assert.equal(error, null, JSON.stringify(error));
    const ids = students.map((r) => r.id);
    const sums = async (fn) => {
      const { data, error: failure } = await s.client.rpc(fn, { p_school_id: s.schoolId, p_student_ids: ids });
      assert.equal(failure, null, JSON.stringify(failure));
      return new Map(data.map((r) => [r.student_id, r]));
    };
    const paid = await sums('get_student_payment_totals');
    const held = await sums('get_student_lesson_hours');
    return students.map((st) => {
      const e = st.student_enrollments[0];
      const c = e.categories;
      return [st.id, st.first_name, st.last_name, e.category_id, c?.code ?? null, c?.name ?? null, e.enrollment_date, e.status,
        c?.theory_hours ?? null, c?.practical_hours ?? null, cents(held.get(st.id)?.theory_hours), cents(held.get(st.id)?.practical_hours),
        st.student_invoices.reduce((sum, i) => sum + cents(i.total_price), 0), cents(paid.get(st.id)?.amount)];
    });
  };

  const call = async (s, f = {}, { after: from = null, upTo = null, limit = 1000, withCount = true } = {}) => {
    const { data, error } = await s.client.rpc('get_student_report_rows', {
      p_school_id: s.schoolId, p_after: from, p_up_to: upTo, p_limit: limit, p_with_count: withCount, ...argsOf(f),
    });
    assert.equal(error, null, JSON.stringify(error));
    return data;
  };
  const inCents = (r) => [...r.slice(0, 10), ...r.slice(10).map(cents)];

  test('the same rows and figures as the reads before, for every filter', async () => {
    const cases = [
      {},
      { status: 'pending' },
      { status: 'completed' },
      { category: 'A' },
      { category: 'B', status: 'active' },
      { dateFrom: '2026-01-10', dateTo: '2026-01-20' },
      { dateFrom: '2026-02-15' },
      { search: 'pop1' },
      { search: 'ana pop2' },
      { search: '_ 100%' },
      { search: 'nimeni' },
    ];
    for (const c of cases) {
      const f = c.category ? { ...c, category: c.category === 'A' ? id.catA : id.catB } : c;
      const expected = await currentRead(a, f);
      const answer = await call(a, f);
      assert.deepEqual(answer.rows.map(inCents), expected, JSON.stringify(c));
      assert.equal(answer.total, expected.length, JSON.stringify(c));
    }
    const all = await currentRead(a);
    // 40 students, one archived, one with no live enrolment; the one never enrolled is not there
    assert.equal(all.length, 38);
    const byName = new Map(all.map((r) => [r[2], r]));
    assert.deepEqual([...byName.get('Pop2').slice(3, 6), byName.get('Pop2')[7]], [id.catB, 'B', 'Autoturisme', 'active'], 'the first enrolment made');
    assert.equal(byName.get('Pop9')[10] + byName.get('Pop9')[11], 0, 'no lessons, no hours');
    assert.equal(byName.get('Pop10')[12] + byName.get('Pop10')[13], 0, 'no invoice, no money');
    // held lessons only, the deleted one (k = 5) left out: k = 0, 6, 10 of theory, 1, 11 practical
    assert.deepEqual(byName.get('Pop1').slice(10, 12), [cents(0.75 + 2.25 + 2.25), cents(1.5 + 3)]);
    // the deleted invoice does not count, nor the voided and deleted payments (on either instalment)
    assert.deepEqual(byName.get('Pop1').slice(12), [100015, 2 * 10055]);
    const completed = await currentRead(a, { status: 'completed' });
    assert.deepEqual(completed.map((r) => [r[2], r[4], r[7]]), [['Pop2', 'A', 'completed']], 'the enrolment the filter leaves is shown');
  });

  test('a range of ids: exactly the students within its bounds, in id order, by pages', async () => {
    const all = (await call(a)).rows.map((r) => r[0]);
    const [lo, hi] = [all[4], all[30]];
    const range = await call(a, {}, { after: lo, upTo: hi, withCount: false });
    assert.equal(range.total, null);
    assert.deepEqual(range.rows.map((r) => r[0]), all.slice(5, 31));
    const page = await call(a, {}, { after: lo, upTo: hi, limit: 10, withCount: false });
    assert.deepEqual(page.rows.map((r) => r[0]), all.slice(5, 15));
    const tail = await call(a, {}, { after: all[36], withCount: true });
    assert.deepEqual([tail.total, tail.rows.map((r) => r[0])], [38, all.slice(37)], 'the number counts every row, not the range');
    assert.deepEqual((await call(a, {}, { after: all[37] })).rows, []);
  });

  test("another school's rows: never in the answer, and its school refused", async () => {
    const theirs = new Set((await currentRead(b)).map((r) => r[0]));
    assert.equal(theirs.size, 38);
    const mine = (await call(a)).rows.map((r) => r[0]);
    assert.ok(!mine.some((x) => theirs.has(x)));
    const { data, error } = await a.client.rpc('get_student_report_rows', {
      p_school_id: b.schoolId, p_after: null, p_up_to: null, p_limit: 1000, p_with_count: true, ...argsOf({}),
    });
    assert.equal(data, null);
    assert.equal(error?.code, '42501');
    // the other school's category as a filter finds nothing here
    const [theirCategory] = (await be.sql(`select id from public.categories where school_id = ${lit(b.schoolId)} limit 1`))[0];
    assert.deepEqual((await call(a, { category: theirCategory })).rows, []);
  });
});
