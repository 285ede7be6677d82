import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createPaymentsService } from '../payments';
import { createPaymentsTabService, initialPresetId, installmentBadge, presetOptionLabel } from './paymentsTab';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

describe('instalment badges', () => {
  const today = '2025-03-10';
  it.each([
    ['paid', '2025-03-01', 'Plătit'],
    ['pending', '2025-03-09', 'Restanță'],
    ['pending', '2025-03-10', 'În așteptare'],
    ['overdue', '2025-03-09', 'Restanță'],
    ['cancelled', '2025-03-01', 'Anulată'],
    [null, '2025-03-11', 'În așteptare']
  ])('status %s due %s shows "%s"', (status, due, label) => {
    expect(installmentBadge({ status, due_date: due }, today).label).toBe(label);
  });

  it('starts the dialog on the default preset, else the first, and labels presets with their count', () => {
    expect(initialPresetId([{ id: 'a', is_default: false }, { id: 'b', is_default: true }])).toBe('b');
    expect(initialPresetId([{ id: 'a', is_default: false }])).toBe('a');
    expect(initialPresetId([])).toBe('');
    expect(presetOptionLabel({ name: 'Trei rate', installments: [{}, {}, {}], is_default: true })).toBe('Trei rate (3 rate) - Implicit');
  });
});

describe.skipIf(!backendReady)('the payments tab reads', () => {
  let f: SchoolFixture;
  const one = async (text: string) => (await f.sql(text))[0][0];

  beforeAll(async () => {
    f = await schoolFixture();
  });
  afterAll(() => f?.stop());

  it('reads only the student’s live invoices, newest first, with their live instalments earliest due first', async () => {
    const student = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'A', 'B') returning id`);
    const other = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'C', 'D') returning id`);
    const invoice = (who: string, number: string, created: string, deleted = false) =>
      one(`insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, created_at, deleted_at)
           values (${lit(f.schoolId)}, ${lit(who)}, ${lit(number)}, 100, 100, ${lit(created)}, ${deleted ? 'now()' : 'null'}) returning id`);
    const older = await invoice(student, 'OLD', '2025-01-01T00:00:00Z');
    const newer = await invoice(student, 'NEW', '2025-02-01T00:00:00Z');
    await invoice(student, 'GONE', '2025-03-01T00:00:00Z', true);
    const theirs = await invoice(other, 'THEIRS', '2025-03-01T00:00:00Z');
    const schedule = (inv: string, n: number, due: string, deleted = false) =>
      f.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, deleted_at)
             values (${lit(f.schoolId)}, ${lit(inv)}, ${n}, 50, ${lit(due)}, ${deleted ? 'now()' : 'null'})`);
    await schedule(older, 1, '2025-02-01');
    await schedule(newer, 1, '2025-01-15');
    await schedule(newer, 2, '2025-03-01', true);
    await schedule(theirs, 1, '2025-01-01');

    const tab = createPaymentsTabService({ client: f.client });
    const read = await tab.loadStudentPayments(f.schoolId, student);
    expect(read.invoices.map((i) => i.invoice_number)).toEqual(['NEW', 'OLD']);
    expect(read.installments.map((s) => [s.student_invoice_id, s.due_date])).toEqual([
      [newer, '2025-01-15'],
      [older, '2025-02-01']
    ]);
    // the cards' figures are the database's: the deleted instalment is not planned
    expect([...read.figures.values()].map((m) => [m.invoice_id, m.planned, m.paid, m.remaining]).sort()).toEqual(
      [[newer, 50, 0, 100], [older, 50, 0, 100]].sort()
    );
    const stranger = await f.otherSchool();
    expect(await createPaymentsTabService({ client: stranger.client }).loadStudentPayments(f.schoolId, student)).toEqual({
      invoices: [],
      installments: [],
      figures: new Map()
    });
  });

  it('lists active presets, the default first', async () => {
    await f.sql(`insert into public.payment_presets (school_id, name, is_default, is_active, deleted_at) values
                   (${lit(f.schoolId)}, 'Integral', false, true, null),
                   (${lit(f.schoolId)}, 'Implicit', true, true, null),
                   (${lit(f.schoolId)}, 'Oprit', false, false, null),
                   (${lit(f.schoolId)}, 'Șters', false, true, now())`);
    const presets = await createPaymentsTabService({ client: f.client }).loadPaymentPresets(f.schoolId);
    expect(presets.map((p) => p.name)).toEqual(['Implicit', 'Integral']);
  });

  it('marks the school’s late instalments overdue when asked to refresh their statuses', async () => {
    const student = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'E', 'F') returning id`);
    const inv = await one(`insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                            values (${lit(f.schoolId)}, ${lit(student)}, 'LATE', 100, 100) returning id`);
    await f.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                 values (${lit(f.schoolId)}, ${lit(inv)}, 1, 100, private.today() - 1), (${lit(f.schoolId)}, ${lit(inv)}, 2, 100, private.today())`);
    await createPaymentsService({ client: f.client }).refreshInstallmentStatuses(f.schoolId);
    expect(
      await f.sql(`select status from public.payment_schedule where student_invoice_id = ${lit(inv)} order by installment_number`)
    ).toEqual([['overdue'], ['pending']]);
  });
});
