import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import {
  createPaymentStructureService,
  finalPrice,
  PaymentStructureError,
  planInstallments,
  type CreatePaymentStructureArgs
} from './paymentStructure';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

const pct = (...percents: number[]) => percents.map((percent) => ({ percent, due_days: 0 }));

describe('final price and instalment plan', () => {
  it.each([
    [1500, true, 'percent', 10, 1350],
    [150, true, 'fixed', 200, 0],
    [1500, true, 'percent', 150, 0],
    [1500, true, 'percent', 0, 1500],
    [1500, true, 'fixed', -50, 1500],
    [1500, false, 'percent', 10, 1500],
    [null, true, 'percent', 10, 0]
  ] as const)('base %s, discount %s %s %s gives %s', (base, apply, type, value, expected) => {
    expect(finalPrice(base, { applyDiscount: apply, discountType: type, discountValue: value })).toBe(expected);
  });

  it.each([
    [1000, pct(33.33, 33.33, 33.34), [333.3, 333.3, 333.4]],
    [999.99, pct(25, 25, 25, 25), [250, 250, 250, 249.99]],
    [1234.56, pct(30, 30, 40), [370.37, 370.37, 493.82]],
    [0, pct(50, 50), [0, 0]],
    [700, pct(100), [700]]
  ])('%s split by %j adds up exactly: %j', (total, presets, expected) => {
    const plan = planInstallments(total, presets, '2025-01-01');
    expect(plan.map((p) => p.amount)).toEqual(expected);
    expect(plan.map((p) => p.installment_number)).toEqual(expected.map((_, i) => i + 1));
  });

  it.each([
    ['2025-03-01', 45, '2025-04-15'],
    ['2025-01-31', 30, '2025-03-02'],
    ['2025-03-29', 2, '2025-03-31'],
    ['2025-10-25', 3, '2025-10-28'],
    ['2025-03-01', 0, '2025-03-01']
  ])('due date %s + %s days is %s, whatever the summer time does', (start, days, expected) => {
    expect(planInstallments(100, [{ percent: 100, due_days: days }], start)[0].due_date).toBe(expected);
  });
});

describe.skipIf(!backendReady)('creating a payment structure in the back end', () => {
  let f: SchoolFixture;
  let create: (args: CreatePaymentStructureArgs) => ReturnType<ReturnType<typeof createPaymentStructureService>['createPaymentStructure']>;
  let studentId: string;
  let enrollmentId: string;
  const preset = {
    id: '',
    installments: [
      { label: 'Avans', percent: 33.33, due_days: 0 },
      { label: 'Rata 2', percent: 33.33, due_days: 30 },
      { label: 'Rata 3', percent: 33.34, due_days: 60 }
    ]
  };
  const one = async (text: string) => (await f.sql(text))[0][0];
  const base = (): CreatePaymentStructureArgs => ({
    schoolId: f.schoolId,
    studentId,
    enrollmentId,
    preset,
    basePrice: 1000,
    applyDiscount: false,
    discountType: 'percent',
    discountValue: 0,
    discountReason: '',
    scheduleStart: '2025-01-31',
    userId: f.userId
  });
  const scheduleOf = (invoiceId: string) =>
    f.sql(`select installment_number, amount::text, due_date::text, paid_amount::text, status
             from public.payment_schedule where student_invoice_id = ${lit(invoiceId)} order by installment_number`);

  beforeAll(async () => {
    f = await schoolFixture();
    create = createPaymentStructureService({ client: f.client, today: () => '2025-02-10' }).createPaymentStructure;
    studentId = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ana', 'Pop') returning id`
    );
    const category = await one(
      `insert into public.categories (school_id, code, name, base_price) values (${lit(f.schoolId)}, 'B', 'Categoria B', 1000) returning id`
    );
    enrollmentId = await one(
      `insert into public.student_enrollments (school_id, student_id, category_id) values (${lit(f.schoolId)}, ${lit(studentId)}, ${lit(category)}) returning id`
    );
    preset.id = await one(
      `insert into public.payment_presets (school_id, name, installments) values (${lit(f.schoolId)}, 'Trei rate', ${lit(JSON.stringify(preset.installments))}::jsonb) returning id`
    );
  });
  afterAll(() => f?.stop());

  it('writes the invoice and a plan that totals it exactly, numbered by the back end one after another', async () => {
    const first = await create(base());
    const second = await create({ ...base(), enrollmentId: null, scheduleStart: '' });
    expect([first.invoice_number, second.invoice_number]).toEqual(['INV-1', 'INV-2']);
    expect(first).toMatchObject({
      school_id: f.schoolId,
      student_id: studentId,
      enrollment_id: enrollmentId,
      invoice_date: '2025-02-10',
      discount_type: null,
      discount_value: 0,
      discount_reason: null,
      total_price: 1000,
      payment_preset_id: preset.id,
      created_by: f.userId
    });
    expect(second.enrollment_id).toBeNull();
    expect(await scheduleOf(first.id)).toEqual([
      ['1', '333.30', '2025-01-31', '0.00', 'pending'],
      ['2', '333.30', '2025-03-02', '0.00', 'pending'],
      ['3', '333.40', '2025-04-01', '0.00', 'pending']
    ]);
    // without a start date the plan counts from today
    expect((await scheduleOf(second.id)).map((r) => r[2])).toEqual(['2025-02-10', '2025-03-12', '2025-04-11']);
  });

  it.each([
    [{ applyDiscount: true, discountType: 'percent', discountValue: 12.5, discountReason: 'Student' }, ['percent', '12.50', 'Student', '875.00']],
    [{ applyDiscount: true, discountType: 'fixed', discountValue: '1200', discountReason: '' }, ['fixed', '1200.00', '<null>', '0.00']],
    [{ applyDiscount: true, discountType: 'fixed', discountValue: '', discountReason: 'fără valoare' }, ['<null>', '0.00', '<null>', '1000.00']],
    // the field's text as a Romanian writes it
    [{ applyDiscount: true, discountType: 'fixed', discountValue: '1.000', discountReason: '' }, ['fixed', '1000.00', '<null>', '0.00']],
    [{ applyDiscount: true, discountType: 'percent', discountValue: '12,25', discountReason: '' }, ['percent', '12.25', '<null>', '877.50']]
  ] as const)('stores the discount in force: %j', async (discount, expected) => {
    const invoice = await create({ ...base(), ...discount });
    expect(
      await f.sql(`select coalesce(discount_type, '<null>'), discount_value::text, coalesce(discount_reason, '<null>'), total_price::text
                     from public.student_invoices where id = ${lit(invoice.id)}`)
    ).toEqual([expected]);
    const amounts = (await scheduleOf(invoice.id)).map((r) => Number(r[1]) * 100);
    expect(amounts.reduce((a, b) => a + b, 0)).toBe(Math.round(Number(expected[3]) * 100));
  });

  it('refuses a discount whose text is no number and writes nothing', async () => {
    const before = await f.sql(`select (select count(*) from public.student_invoices), (select count(*) from public.payment_schedule)`);
    const failure = await create({ ...base(), applyDiscount: true, discountType: 'percent', discountValue: '12,25%' }).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toBe('Introduceți o valoare validă pentru discount');
    expect(await f.sql(`select (select count(*) from public.student_invoices), (select count(*) from public.payment_schedule)`)).toEqual(before);
  });

  it('writes no invoice when its plan is refused, and the next one takes a new number', async () => {
    const before = await f.sql(`select (select count(*) from public.student_invoices), (select count(*) from public.payment_schedule)`);
    const broken = { id: preset.id, installments: [{ percent: 150, due_days: 0 }, { percent: -50, due_days: 0 }] };
    const failure = await create({ ...base(), preset: broken }).catch((e) => e);
    expect(failure).toBeInstanceOf(PaymentStructureError);
    expect(failure.step).toBe('invoice');
    expect(failure.message).toMatch(/^Eroare la crearea facturii: /);
    expect(await f.sql(`select (select count(*) from public.student_invoices), (select count(*) from public.payment_schedule)`)).toEqual(before);
    const next = await create(base());
    const numbers = (await f.sql(`select invoice_number from public.student_invoices order by created_at`)).map((r) => r[0]);
    expect(numbers.indexOf(next.invoice_number)).toBe(numbers.length - 1);
    expect(new Set(numbers).size).toBe(numbers.length);
  });

  it('reports a refused invoice number as a failed invoice, writing nothing', async () => {
    const other = await f.otherSchool();
    const before = await one(`select count(*) from public.student_invoices`);
    const failure = await createPaymentStructureService({ client: other.client })
      .createPaymentStructure({ ...base(), userId: other.userId })
      .catch((e) => e);
    expect(failure).toBeInstanceOf(PaymentStructureError);
    expect(failure.step).toBe('invoice_number');
    expect(failure.message).toMatch(/^Eroare la crearea facturii: /);
    expect(await one(`select count(*) from public.student_invoices`)).toBe(before);
  });
});
