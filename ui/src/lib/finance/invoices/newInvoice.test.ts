import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import type { PaymentPreset } from '$lib/accounts/rows';
import {
  createNewInvoiceService,
  initialInvoiceForm,
  invoiceTotal,
  MESSAGES,
  planInstallments,
  planPreview,
  validateInvoiceForm,
  failureText,
  type InvoiceForm,
  type SubmitState
} from './newInvoice';

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn() }));

const steps = (...pairs: [number, number][]) => pairs.map(([percent, due_days], i) => ({ label: `R${i + 1}`, percent, due_days }));
const bani = (n: number) => Math.round(n * 100);

describe('total after discount', () => {
  it.each<[number, InvoiceForm['discount_type'], number | string | null, number]>([
    [3000, 'fixed', 500, 2500],
    // the field's text, as a Romanian writes it
    [3000, 'fixed', '1.000', 2000],
    [3000, 'fixed', '2.850,50', 149.5],
    [3000, 'fixed', '2850.50', 149.5],
    [3000, 'percent', '12,25', 2632.5],
    [3000, 'percent', '', 3000],
    [3000, 'percent', 10, 2700],
    [3000, 'percent', 0, 3000],
    [3000, 'fixed', 3000, 0],
    [3000, 'fixed', 3500, 0],
    [3000, 'percent', null, 3000],
    [3000, null, 500, 3000],
    // kept in whole bani, as the table stores it: 1799.991 and 500.025 before rounding
    [1999.99, 'percent', 10, 1799.99],
    [1000.05, 'percent', 50, 500.03]
  ])('base %s, %s %s gives %s', (base_price, discount_type, discount_value, total) => {
    expect(invoiceTotal({ base_price, discount_type, discount_value })).toBe(total);
  });
});

describe('instalment plan', () => {
  it('splits 30/30/40 with due days 0, 30, 60 from 15 January', () => {
    expect(planInstallments(1000, steps([30, 0], [30, 30], [40, 60]), '2025-01-15')).toEqual([
      { label: 'R1', percent: 30, amount: 300, dueDate: '2025-01-15' },
      { label: 'R2', percent: 30, amount: 300, dueDate: '2025-02-14' },
      { label: 'R3', percent: 40, amount: 400, dueDate: '2025-03-16' }
    ]);
  });

  it.each<[number, [number, number][], number[]]>([
    [100, [[33.33, 0], [33.33, 0], [33.34, 0]], [33.33, 33.33, 33.34]],
    [1000, [[33.33, 0], [33.33, 0], [33.34, 0]], [333.3, 333.3, 333.4]],
    [1799.99, [[50, 0], [50, 0]], [900, 899.99]],
    [0.05, [[50, 0], [50, 0]], [0.03, 0.02]],
    [999.99, [[33.33, 0], [33.33, 0], [33.34, 0]], [333.3, 333.3, 333.39]],
    [0, [[50, 0], [50, 0]], [0, 0]],
    [2500, [[100, 0]], [2500]]
  ])('%s over %j gives %j, adding up to the total to the ban', (total, pairs, amounts) => {
    const plan = planInstallments(total, steps(...pairs), '2025-01-01');
    expect(plan.map((p) => p.amount)).toEqual(amounts);
    expect(plan.reduce((s, p) => s + bani(p.amount), 0)).toBe(bani(total));
  });

  it('counts calendar days across the change to summer time', () => {
    const plan = planInstallments(100, steps([50, 9], [50, 11]), '2025-03-21');
    expect(plan.map((p) => p.dueDate)).toEqual(['2025-03-30', '2025-04-01']);
  });

  it('previews nothing without a preset or for a total of 0', () => {
    const preset = { installments: steps([50, 0], [50, 30]) };
    expect(planPreview(0, preset, '2025-01-01')).toEqual([]);
    expect(planPreview(100, null, '2025-01-01')).toEqual([]);
    expect(planPreview(100, preset, '2025-01-01').map((r) => r.amount)).toEqual([50, 50]);
    // a cleared invoice date gives no rows with blank due dates
    expect(planPreview(100, preset, '')).toEqual([]);
  });
});

describe('submission checks', () => {
  const ready = (): SubmitState => ({
    form: {
      ...initialInvoiceForm('2025-01-15'),
      student_id: 'st',
      category_id: 'cat',
      base_price: 1000,
      payment_preset_id: 'p'
    },
    enrollmentsLoadedFor: 'st',
    needsEnrollmentChoice: false,
    chosenEnrollmentId: ''
  });
  const withForm = (form: Partial<InvoiceForm>, rest: Partial<SubmitState> = {}): SubmitState => {
    const s = ready();
    return { ...s, ...rest, form: { ...s.form, ...form } };
  };

  it.each<[string, SubmitState, string | null]>([
    ['a complete form', ready(), null],
    ['no student (and nothing else either: the first failure wins)', withForm({ student_id: '', category_id: '' }), MESSAGES.noStudent],
    ['enrolments read for another student', withForm({}, { enrollmentsLoadedFor: 'other' }), MESSAGES.enrollmentsNotLoaded],
    ['enrolments never read', withForm({}, { enrollmentsLoadedFor: '' }), MESSAGES.enrollmentsNotLoaded],
    ['a choice of enrolment needed and missing', withForm({}, { needsEnrollmentChoice: true }), MESSAGES.enrollmentNeeded],
    ['a choice of enrolment made', withForm({}, { needsEnrollmentChoice: true, chosenEnrollmentId: 'e' }), null],
    ['no category', withForm({ category_id: '' }), MESSAGES.noCategory],
    ['no preset', withForm({ payment_preset_id: '' }), MESSAGES.noPreset],
    ['the invoice date cleared', withForm({ invoice_date: '' }), 'Selectați data facturii'],
    ['a negative discount', withForm({ discount_type: 'fixed', discount_value: -1 }), MESSAGES.negativeDiscount],
    ['a fixed discount above the base', withForm({ discount_type: 'fixed', discount_value: 1000.01 }), MESSAGES.fixedAboveBase],
    ['a fixed discount equal to the base', withForm({ discount_type: 'fixed', discount_value: 1000 }), null],
    ['a percentage above 100', withForm({ discount_type: 'percent', discount_value: 100.5 }), MESSAGES.percentAbove100],
    ['an emptied discount value', withForm({ discount_type: 'percent', discount_value: null }), null],
    ['a hidden negative value without a discount type', withForm({ discount_type: null, discount_value: -5 }), null]
  ])('%s', (_, state, message) => {
    expect(validateInvoiceForm(state)).toBe(message);
  });

  // the back end's English never reaches the page: the shared messages word every failure
  const retry = 'A apărut o eroare. Vă rugăm să încercați din nou.';
  it.each([
    [{ message: 'duplicate key value violates unique constraint "x"', code: '23505' }, 'Există deja o înregistrare cu aceste date'],
    [new Error('Școala nu a putut fi identificată'), 'Școala nu a putut fi identificată'],
    [{ message: 'permission denied for function create_invoice_with_schedule', code: '42501' }, retry],
    [{ message: '', code: '42501' }, retry],
    [new TypeError('Load failed'), 'Conexiune indisponibilă. Verificați internetul și reîncercați.'],
    [{ message: 'TypeError: Load failed', code: '' }, 'Conexiune indisponibilă. Verificați internetul și reîncercați.'],
    [{ message: 'Factura are deja un plan de plată', code: 'P0001' }, 'Factura are deja un plan de plată'],
    ['text', retry],
    [null, retry]
  ])('a failure of %o reads in Romanian', (error, text) => {
    expect(failureText(error, 'Eroare la crearea facturii')).toBe(`Eroare la crearea facturii: ${text}`);
  });
});

describe.skipIf(!backendReady)('issuing invoices against the back end', () => {
  let f: SchoolFixture;
  let service: ReturnType<typeof createNewInvoiceService>;
  let studentId: string;
  let enrollmentId: string;
  let preset: PaymentPreset;
  const one = async (text: string) => (await f.sql(text))[0][0];
  const count = async (table: string) => Number(await one(`select count(*) from public.${table}`));

  const formFor = (over: Partial<InvoiceForm> = {}): InvoiceForm => ({
    ...initialInvoiceForm('2025-01-15'),
    student_id: studentId,
    category_id: 'unused',
    base_price: 1000,
    payment_preset_id: preset.id,
    ...over
  });

  async function schedule(invoiceId: string) {
    return f.sql(
      `select installment_number::text, amount::text, due_date::text, paid_amount::text, status
         from public.payment_schedule where student_invoice_id = ${lit(invoiceId)} order by installment_number`
    );
  }

  beforeAll(async () => {
    f = await schoolFixture();
    service = createNewInvoiceService({ client: f.client, getCurrentUserId: async () => f.userId });
    studentId = await one(
      `insert into public.students (school_id, first_name, last_name, cnp) values (${lit(f.schoolId)}, 'Ana', 'Pop', '2900101123456') returning id`
    );
    const category = await one(
      `insert into public.categories (school_id, code, name, base_price) values (${lit(f.schoolId)}, 'B', 'Categoria B', 1000) returning id`
    );
    enrollmentId = await one(
      `insert into public.student_enrollments (school_id, student_id, category_id) values (${lit(f.schoolId)}, ${lit(studentId)}, ${lit(category)}) returning id`
    );
    const installments = steps([30, 0], [30, 30], [40, 60]).map(({ label, percent, due_days }) => ({ label, percent, due_days }));
    const presetId = await one(
      `insert into public.payment_presets (school_id, name, installments, is_default) values (${lit(f.schoolId)}, 'Trei rate', ${lit(JSON.stringify(installments))}::jsonb, true) returning id`
    );
    preset = { id: presetId, installments } as unknown as PaymentPreset;
  });
  afterAll(() => f?.stop());

  it('stores the invoice with a number from the back end and a plan that adds up to its total', async () => {
    const first = await service.createInvoice({
      schoolId: f.schoolId,
      form: formFor({ discount_type: 'fixed', discount_value: 100, discount_reason: 'Frate înscris' }),
      enrollmentId,
      preset
    });
    const second = await service.createInvoice({ schoolId: f.schoolId, form: formFor(), enrollmentId: null, preset });
    expect([first.invoice_number, second.invoice_number]).toEqual(['INV-1', 'INV-2']);

    const [row] = await f.sql(
      `select enrollment_id::text, invoice_date::text, base_price::text, discount_type, discount_value::text,
              discount_reason, total_price::text, payment_preset_id::text, created_by::text
         from public.student_invoices where id = ${lit(first.id)}`
    );
    expect(row).toEqual([enrollmentId, '2025-01-15', '1000.00', 'fixed', '100.00', 'Frate înscris', '900.00', preset.id, f.userId]);
    expect(await schedule(first.id)).toEqual([
      ['1', '270.00', '2025-01-15', '0.00', 'pending'],
      ['2', '270.00', '2025-02-14', '0.00', 'pending'],
      ['3', '360.00', '2025-03-16', '0.00', 'pending']
    ]);
    expect(await one(`select coalesce(enrollment_id::text, '<null>') from public.student_invoices where id = ${lit(second.id)}`)).toBe('<null>');
  });

  it.each<[string, Partial<InvoiceForm>, string, string[]]>([
    ['a percentage leaving a third decimal', { base_price: 1999.99, discount_type: 'percent', discount_value: 10 }, '1799.99', ['540.00', '540.00', '719.99']],
    ['a fixed discount equal to the base', { discount_type: 'fixed', discount_value: 1000 }, '0.00', ['0.00', '0.00', '0.00']],
    ['a value left behind "Fără discount"', { discount_type: null, discount_value: 300, discount_reason: 'uitat' }, '1000.00', ['300.00', '300.00', '400.00']],
    ['a fixed discount typed "2,50"', { discount_type: 'fixed', discount_value: '2,50' }, '997.50', ['299.25', '299.25', '399.00']],
    ['a percentage typed "12,25"', { discount_type: 'percent', discount_value: '12,25' }, '877.50', ['263.25', '263.25', '351.00']]
  ])('%s: the stored instalments add up to the stored total exactly', async (_, over, total, amounts) => {
    const invoice = await service.createInvoice({ schoolId: f.schoolId, form: formFor(over), enrollmentId, preset });
    const [[stored, value, reason, sum]] = await f.sql(
      `select i.total_price::text, i.discount_value::text, coalesce(i.discount_reason, '<null>'),
              (select sum(amount)::text from public.payment_schedule s where s.student_invoice_id = i.id)
         from public.student_invoices i where i.id = ${lit(invoice.id)}`
    );
    expect(stored).toBe(total);
    expect(Number(sum)).toBe(Number(total));
    expect((await schedule(invoice.id)).map((r) => r[1])).toEqual(amounts);
    if (over.discount_type === null) expect([value, reason]).toEqual(['0.00', '<null>']);
  });

  it('writes nothing when the number, the user or the invoice row cannot be had', async () => {
    const before = [await count('student_invoices'), await count('payment_schedule')];
    const other = await f.otherSchool();
    await expect(
      service.createInvoice({ schoolId: other.schoolId, form: formFor(), enrollmentId: null, preset })
    ).rejects.toMatchObject({ message: expect.any(String) });
    const noUser = createNewInvoiceService({
      client: f.client,
      getCurrentUserId: async () => {
        throw new Error('User not authenticated');
      }
    });
    await expect(noUser.createInvoice({ schoolId: f.schoolId, form: formFor(), enrollmentId, preset })).rejects.toThrow(
      'User not authenticated'
    );
    await expect(service.createInvoice({ schoolId: '', form: formFor(), enrollmentId, preset })).rejects.toThrow(
      MESSAGES.noSchool
    );
    const badStudent = service.createInvoice({
      schoolId: f.schoolId,
      form: formFor({ student_id: '00000000-0000-0000-0000-000000000000' }),
      enrollmentId,
      preset
    });
    await expect(badStudent).rejects.toMatchObject({ code: '23503' });
    await expect(
      service.createInvoice({ schoolId: f.schoolId, form: formFor({ discount_type: 'percent', discount_value: '12,25%' }), enrollmentId, preset })
    ).rejects.toThrow('Introduceți o valoare validă pentru discount');
    expect([await count('student_invoices'), await count('payment_schedule')]).toEqual(before);
  });

  it('writes neither the invoice nor its instalments when the instalments are refused; a new attempt takes a new number', async () => {
    const before = [await count('student_invoices'), await count('payment_schedule')];
    const [[lastNumber]] = await f.sql(`select coalesce(max(invoice_number), '') from public.student_invoices`);
    const broken = { id: preset.id, installments: steps([150, 0], [-50, 30]) };
    const failure = await service
      .createInvoice({ schoolId: f.schoolId, form: formFor(), enrollmentId, preset: broken })
      .catch((e: unknown) => e);
    // a plan that is not the stored preset's is refused by the procedure, naming both
    expect(failure).toMatchObject({ code: '22023', message: expect.stringMatching(/^Ratele trimise \(.*\) nu sunt cele ale structurii de plată/) });
    expect([await count('student_invoices'), await count('payment_schedule')]).toEqual(before);
    const again = await service.createInvoice({ schoolId: f.schoolId, form: formFor(), enrollmentId, preset });
    expect(again.invoice_number).not.toBe(lastNumber);
    expect(await schedule(again.id)).toHaveLength(3);
  });

  it('offers the school’s active categories by code and active presets with the default first', async () => {
    await f.sql(
      `insert into public.categories (school_id, code, name, base_price, is_active) values
         (${lit(f.schoolId)}, 'A', 'Motociclete', 1500, true), (${lit(f.schoolId)}, 'C', 'Camioane', 4000, false)`
    );
    await f.sql(
      `insert into public.payment_presets (school_id, name, installments, is_active, created_at) values
         (${lit(f.schoolId)}, 'Integral', '[{"label":"Tot","percent":100,"due_days":0}]', true, now() + interval '1 hour'),
         (${lit(f.schoolId)}, 'Vechi', '[{"label":"Tot","percent":100,"due_days":0}]', false, now())`
    );
    const { categories, presets } = await service.loadInvoiceOptions(f.schoolId);
    expect(categories.map((c) => c.code)).toEqual(['A', 'B']);
    expect(presets.map((p) => p.name)).toEqual(['Trei rate', 'Integral']);
  });
});
