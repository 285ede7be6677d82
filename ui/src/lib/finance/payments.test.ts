import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { networkErrorMessage } from '$lib/shell/errors';
import {
  createPaymentsService,
  DuplicateReceiptError,
  isPastDue,
  localIsoDate,
  paymentDateError,
  recordPaymentError,
  schoolTodayIso,
  sumInBani
} from './payments';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

describe('sums and due dates', () => {
  it.each([
    [[{ amount: 0.1 }, { amount: 0.2 }], 0.3],
    [[{ amount: 1.005 }], 1.01],
    [[{ amount: '12.50' }, { amount: null }, {}], 12.5],
    [[], 0]
  ])('sumInBani(%j) is exactly %s, without binary leftovers', (rows, expected) => {
    expect(sumInBani(rows as { amount?: unknown }[])).toBe(expected);
  });

  it.each([
    ['2025-03-09T22:00:00.000Z', '2025-03-10', true],
    ['2025-03-10', '2025-03-10', false],
    ['2025-03-09', '2025-03-10', true],
    ['2025-03-11', '2025-03-10', false]
  ])('isPastDue(%s) on %s is %s: the written day counts, today is not late', (due, today, expected) => {
    expect(isPastDue(due, today)).toBe(expected);
  });

  it.each([
    [new Date(2025, 2, 1, 0, 30), '2025-03-01'],
    [new Date(2025, 1, 28, 23, 30), '2025-02-28']
  ])('localIsoDate keeps the local calendar day near midnight (%s)', (moment, expected) => {
    expect(localIsoDate(moment)).toBe(expected);
  });

  it.each([
    ['2025-03-09T21:59:59Z', '2025-03-09'],
    ['2025-03-09T22:00:00Z', '2025-03-10'],
    ['2025-07-01T20:59:59Z', '2025-07-01'],
    ['2025-07-01T21:00:00Z', '2025-07-02'],
    ['2025-12-31T22:00:00Z', '2026-01-01']
  ])('the school day at %s is %s (Bucharest, summer time included)', (moment, expected) => {
    expect(schoolTodayIso(new Date(moment))).toBe(expected);
  });

  it.each([
    ['2025-03-11', 'Data plății nu poate fi în viitor.'],
    ['2099-01-01', 'Data plății nu poate fi în viitor.'],
    ['2025-03-10', null],
    ['2024-12-31', null]
  ])('a payment dated %s on the school day 2025-03-10 is refused with %s', (date, expected) => {
    expect(paymentDateError(date, '2025-03-10')).toBe(expected);
  });
});

describe('the errors of a failed recording', () => {
  it.each([
    [{ code: '23505', hint: 'duplicate_receipt_number', message: 'x' }, true, 'Numărul de chitanță există deja'],
    [
      { code: '23505', message: 'duplicate key value violates unique constraint "payments_school_receipt_number_key"' },
      true,
      'Numărul de chitanță există deja (poate aparține unei plăți anulate)'
    ],
    [{ code: '23505', message: 'another key' }, false, 'Există deja o înregistrare cu aceste date'],
    [{ code: '', message: 'TypeError: Failed to fetch' }, false, networkErrorMessage],
    [{ code: '22023', message: 'Suma depășește restul de plată al facturii (10.00 RON).' }, false, 'Suma depășește restul de plată al facturii (10.00 RON).'],
    [{ code: 'XX000', message: 'internal' }, false, 'Eroare la înregistrarea plății']
  ])('%j gives a duplicate error: %s, "%s"', (failure, duplicate, message) => {
    const error = recordPaymentError(failure);
    expect(error instanceof DuplicateReceiptError).toBe(duplicate);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
  });
});

describe.skipIf(!backendReady)('payments against the back end', () => {
  let f: SchoolFixture;
  let service: ReturnType<typeof createPaymentsService>;
  let studentId: string;

  const one = async (text: string) => (await f.sql(text))[0][0];

  /** An invoice of `total` with instalments [amount, due date] and no payment yet. */
  async function invoiceWith(plan: [number, string][]): Promise<{ invoiceId: string; scheduleIds: string[] }> {
    const total = plan.reduce((s, [a]) => s + a, 0);
    const invoiceId = await one(
      `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, created_by)
       values (${lit(f.schoolId)}, ${lit(studentId)}, 'T-' || gen_random_uuid(), ${total}, ${total}, ${lit(f.userId)}) returning id`
    );
    const scheduleIds: string[] = [];
    for (const [i, [amount, due]] of plan.entries()) {
      scheduleIds.push(
        await one(
          `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
           values (${lit(f.schoolId)}, ${lit(invoiceId)}, ${i + 1}, ${amount}, ${lit(due)}) returning id`
        )
      );
    }
    return { invoiceId, scheduleIds };
  }

  async function instalments(invoiceId: string): Promise<[string, string, string | null][]> {
    const rows = await f.sql(
      `select paid_amount::text, status, paid_date::text from public.payment_schedule
        where student_invoice_id = ${lit(invoiceId)} order by installment_number`
    );
    return rows.map(([paid, status, date]) => [paid, status, date === '' ? null : date]);
  }

  const pay = (invoiceId: string, amount: number, receiptNumber: string | null = null) =>
    service.recordPayment({
      schoolId: f.schoolId,
      invoiceId,
      amount,
      paymentDate: '2025-03-10',
      method: 'cash',
      receiptNumber,
      notes: '  ',
      createdBy: f.userId
    });

  beforeAll(async () => {
    f = await schoolFixture();
    service = createPaymentsService({ client: f.client });
    studentId = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ana', 'Pop') returning id`
    );
  });
  afterAll(() => f?.stop());

  it('spreads a payment over the earliest-due open instalments, whichever comes first in number', async () => {
    // instalment 2 falls due before instalment 1
    const { invoiceId } = await invoiceWith([
      [500, '2025-05-01'],
      [500, '2025-03-01'],
      [500, '2025-04-01']
    ]);
    await pay(invoiceId, 700, '  R-100  ');
    expect(await instalments(invoiceId)).toEqual([
      ['0.00', 'pending', null],
      ['500.00', 'paid', '2025-03-10'],
      ['200.00', 'pending', null]
    ]);
    const [[receipt, notes, amount]] = await f.sql(
      `select receipt_number, coalesce(notes, '<null>'), amount::text from public.payments where receipt_number like 'R-100%'`
    );
    expect([receipt, notes, amount]).toEqual(['R-100', '<null>', '700.00']);
  });

  it('refuses more than the invoice still owes and changes nothing', async () => {
    const { invoiceId } = await invoiceWith([
      [100, '2025-03-01'],
      [100, '2025-04-01']
    ]);
    await pay(invoiceId, 150);
    await expect(pay(invoiceId, 50.01)).rejects.toThrow(/Suma depășește restul de plată/);
    expect(await instalments(invoiceId)).toEqual([
      ['100.00', 'paid', '2025-03-10'],
      ['50.00', 'pending', null]
    ]);
    await pay(invoiceId, 50); // the exact rest is accepted
    expect((await instalments(invoiceId))[1]).toEqual(['100.00', 'paid', '2025-03-10']);
  });

  it('refuses a receipt number used before, also when that payment was voided', async () => {
    const { invoiceId } = await invoiceWith([[1000, '2025-03-01']]);
    await pay(invoiceId, 100, 'CH-7');
    const again = pay(invoiceId, 100, ' CH-7 ');
    await expect(again).rejects.toBeInstanceOf(DuplicateReceiptError);
    await expect(again).rejects.toThrow('Numărul de chitanță există deja');

    const paymentId = await one(`select id from public.payments where receipt_number = 'CH-7'`);
    await service.voidPayment(paymentId, 'greșeală');
    const overVoided = pay(invoiceId, 100, 'CH-7');
    await expect(overVoided).rejects.toBeInstanceOf(DuplicateReceiptError);
    // held only by the voided payment: the message says it may be a voided one
    await expect(overVoided).rejects.toThrow('Numărul de chitanță există deja (poate aparține unei plăți anulate)');
    // two payments without a receipt number are not duplicates of each other
    await pay(invoiceId, 10);
    await pay(invoiceId, 10);
  });

  it('voiding takes the amount back off exactly the instalments it paid, and is not repeatable', async () => {
    const { invoiceId } = await invoiceWith([
      [300, '2025-03-01'],
      [300, '2099-04-01']
    ]);
    await pay(invoiceId, 100, 'V-1');
    await pay(invoiceId, 400, 'V-2'); // 200 to the first, 200 to the second
    const second = await one(`select id from public.payments where receipt_number = 'V-2'`);
    await service.voidPayment(second, '  dublură  ');
    expect(await instalments(invoiceId)).toEqual([
      ['100.00', 'overdue', null],
      ['0.00', 'pending', null]
    ]);
    expect(await f.sql(`select void_reason, voided_at is not null from public.payments where id = ${lit(second)}`)).toEqual([
      ['dublură', 't']
    ]);
    await expect(service.voidPayment(second, 'iar')).rejects.toMatchObject({ code: '55000' });
    // the money it freed can be paid again
    await pay(invoiceId, 500);
    expect((await instalments(invoiceId)).map((r) => r[0])).toEqual(['300.00', '300.00']);
  });

  it('reads payments page by page, leaving voided and deleted ones out', async () => {
    const other = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ion', 'Paged') returning id`
    );
    const inv = await one(
      `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
       values (${lit(f.schoolId)}, ${lit(other)}, 'PAGED', 5000, 5000) returning id`
    );
    const sched = await one(
      `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
       values (${lit(f.schoolId)}, ${lit(inv)}, 1, 5000, '2025-01-01') returning id`
    );
    await f.sql(
      `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method)
       select ${lit(f.schoolId)}, ${lit(other)}, ${lit(sched)}, 0.01, date '2025-01-01' + (g % 28), 'cash'
         from generate_series(1, 1002) g`
    );
    await f.sql(`update public.payments set voided_at = now() where id in
                   (select id from public.payments where student_id = ${lit(other)} order by id limit 1)`);
    await f.sql(`update public.payments set deleted_at = now() where id in
                   (select id from public.payments where student_id = ${lit(other)} and voided_at is null order by id limit 1)`);

    const rows = await service.fetchAllPayments<{ id: string }>(f.schoolId, 'id', { studentIds: [other] });
    expect(rows).toHaveLength(1000);
    expect(new Set(rows.map((r) => r.id)).size).toBe(1000);
    expect(await service.sumPayments(f.schoolId, { studentIds: [other] })).toBe(10);
    expect(await service.sumPayments(f.schoolId, { studentIds: [other], from: '2025-01-02', to: '2025-01-02' })).toBe(
      Number(
        await one(`select sum(amount)::text from public.payments where student_id = ${lit(other)}
                     and voided_at is null and deleted_at is null and payment_date = '2025-01-02'`)
      )
    );
    expect(await service.fetchAllPayments(f.schoolId, 'id', { studentIds: [] })).toEqual([]);
    // A register's worth of student ids fits: they are asked for in groups, not in one address.
    const many = [...Array.from({ length: 600 }, () => crypto.randomUUID()), other];
    const all = await service.fetchAllPayments<{ id: string }>(f.schoolId, 'id', { studentIds: many });
    expect(new Set(all.map((r) => r.id)).size).toBe(1000);
  });

  it('does not let one school record, void or read payments of another', async () => {
    const { invoiceId } = await invoiceWith([[100, '2025-03-01']]);
    await pay(invoiceId, 10, 'X-1');
    const paymentId = await one(`select id from public.payments where receipt_number = 'X-1'`);
    const other = await f.otherSchool();
    const theirs = createPaymentsService({ client: other.client });
    await expect(
      theirs.recordPayment({
        schoolId: f.schoolId,
        invoiceId,
        amount: 1,
        paymentDate: '2025-03-10',
        method: 'cash',
        receiptNumber: null,
        notes: null,
        createdBy: other.userId
      })
    ).rejects.toThrow();
    await expect(theirs.voidPayment(paymentId, 'x')).rejects.toBeTruthy();
    expect(await theirs.fetchAllPayments(f.schoolId, 'id')).toEqual([]);
    expect(await one(`select voided_at is null from public.payments where id = ${lit(paymentId)}`)).toBe('t');
  });
});
