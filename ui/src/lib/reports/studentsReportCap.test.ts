import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createReportsService } from './service';

// The students report of a school with more students than one answer of the back end may carry
// (hosted projects cap it at 1000 rows): every student keeps the hours and the money that are
// theirs, the last of the register as much as the first.
describe.skipIf(!backendReady)('students report past the row cap', () => {
  let f: SchoolFixture;
  const ids: string[] = [];

  beforeAll(async () => {
    const settings = JSON.parse(readFileSync(new URL('../../../../config/settings.json', import.meta.url), 'utf8'));
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'report-settings-')), 'settings.json');
    writeFileSync(file, JSON.stringify({ ...settings, restMaxRows: 1000 }));
    process.env.TARVELIN_SETTINGS_FILE = file;
    f = await schoolFixture();
    const s = lit(f.schoolId);
    await f.sql(`
      with c as (insert into public.categories (school_id, code, name, theory_hours, practical_hours)
                 values (${s}, 'B', 'Autoturisme', 24, 30) returning id),
           st as (insert into public.students (school_id, first_name, last_name)
                  select ${s}, 'Cursant', lpad(i::text, 4, '0') from generate_series(1, 1001) i returning id)
      insert into public.student_enrollments (school_id, student_id, category_id, status)
      select ${s}, st.id, c.id, 'active' from st, c`);
    ids.push(...(await f.sql(`select id from public.students where school_id = ${s} order by last_name`)).map((r) => r[0]));
    // Held hours and one payment for every student: i hours of theory (as lessons written before
    // lessons had a status, which count as held), and i lei.
    await f.sql(`
      insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type)
      select ${s}, st.id, '2026-02-01', 1 + (row_number() over (order by st.last_name) - 1) % 4, 'theory'
        from public.students st where st.school_id = ${s}`);
    await f.sql(`
      with inv as (insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
                   select ${s}, st.id, 'F-' || st.last_name, '2026-02-01', 100, 100 from public.students st where st.school_id = ${s}
                   returning id, student_id, total_price),
           sch as (insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                   select ${s}, inv.id, 1, inv.total_price, '2026-03-01' from inv returning id, student_invoice_id)
      insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method)
      select ${s}, inv.student_id, sch.id, 10, '2026-02-02', 'cash' from sch join inv on inv.id = sch.student_invoice_id`);
  }, 120_000);
  afterAll(async () => {
    await f?.stop();
    delete process.env.TARVELIN_SETTINGS_FILE;
  });

  it('gives every student their own held hours and payments', async () => {
    const reports = createReportsService({ client: f.client });
    const rows = await reports.getStudentProgressReport(f.schoolId, {});
    expect(rows).toHaveLength(1001);
    const byId = new Map(rows.map((r) => [r.id, r]));
    const seen = [0, 999, 1000].map((k) => {
      const r = byId.get(ids[k])!;
      return [r.theoryHours, r.practicalHours, r.totalPaid];
    });
    expect(seen).toEqual([
      ['1/24', '0/30', 10],
      ['4/24', '0/30', 10],
      ['1/24', '0/30', 10]
    ]);
    expect(rows.filter((r) => r.totalPaid !== 10 || r.theoryHours === '0/24')).toEqual([]);
  });
});
