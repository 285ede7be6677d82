import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { formatCurrency } from '$lib/shell/format';
import { createPaymentsService } from '../payments';
import {
  createInvoiceListService,
  discountText,
  filterInvoices,
  INVOICE_COLUMNS_ERROR,
  invoicesFromColumns,
  initialControls,
  monthBounds,
  summaryErrorText,
  type InvoiceListControls,
  type StudentInvoice
} from './invoiceList';

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn() }));

describe("the school's month", () => {
  it.each([
    // the school's clock decides, whatever the computer's time zone
    ['2025-01-31T23:30:00+02:00', '2025-01-01', '2025-01-31'],
    ['2025-01-31T22:30:00Z', '2025-02-01', '2025-02-28'],
    ['2025-03-01T00:15:00+02:00', '2025-03-01', '2025-03-31'],
    ['2024-02-10T12:00:00+02:00', '2024-02-01', '2024-02-29'],
    ['2025-04-30T23:59:00+03:00', '2025-04-01', '2025-04-30']
  ])('%s lies in %s .. %s', (now, from, to) => {
    expect(monthBounds(new Date(now))).toEqual({ from, to });
  });
});

const invoice = (
  id: string,
  over: Partial<StudentInvoice> & { first?: string; last?: string; methods?: string[] } = {}
): StudentInvoice => {
  const { first = 'Ana', last = 'Pop', methods = [], ...rest } = over;
  return {
    id,
    invoice_number: `INV-${id}`,
    invoice_date: '2025-03-01',
    discount_type: null,
    discount_value: 0,
    total_price: 100,
    student: { first_name: first, last_name: last, cnp: '1900101123456' },
    methods,
    computed_status: 'pending',
    ...rest
  };
};

const list: StudentInvoice[] = [
  invoice('1', { first: 'Ion', last: 'Stan', invoice_date: '2025-01-15', total_price: 300, computed_status: 'paid', methods: ['cash', 'card'] }),
  invoice('2', { first: 'Maria', last: 'Șerban', invoice_date: '2025-03-02', total_price: 1200, computed_status: 'overdue', methods: ['transfer'] }),
  invoice('3', { first: 'Dan', last: 'Tudor', invoice_date: '2025-02-20', total_price: 50, computed_status: 'pending', invoice_number: 'FX-778' }),
  invoice('4', { first: 'Alina', last: 'Sima', invoice_date: '2025-02-01', total_price: 800, computed_status: 'pending', methods: ['card'] })
];

const ids = (controls: Partial<InvoiceListControls>) =>
  filterInvoices(list, { ...initialControls(), ...controls }).shown.map((i) => i.id);
const counts = (controls: Partial<InvoiceListControls>) => filterInvoices(list, { ...initialControls(), ...controls }).counts;

describe('filtering and sorting the loaded invoices', () => {
  it.each<[string, Partial<InvoiceListControls>, string[]]>([
    ['nothing chosen: all, newest invoice date first', {}, ['2', '3', '4', '1']],
    ['part of a last name in another letter case', { search: 'ȘERB' }, ['2']],
    ['first and last name together', { search: 'ion st' }, ['1']],
    ['part of an invoice number', { search: 'x-77' }, ['3']],
    ['method card: invoices with a card payment', { method: 'card' }, ['4', '1']],
    ['method cash', { method: 'cash' }, ['1']],
    ['method other: none', { method: 'other' }, []],
    ['period with inclusive bounds', { from: '2025-02-01', to: '2025-02-20' }, ['3', '4']],
    ['only a start', { from: '2025-02-21' }, ['2']],
    ['tab "pending"', { tab: 'pending' }, ['3', '4']],
    ['by amount, largest first', { sort: 'amount' }, ['2', '4', '1', '3']],
    ['by student, Romanian order (Ș after S, before T)', { sort: 'student' }, ['4', '1', '2', '3']]
  ])('%s', (_, controls, expected) => {
    expect(ids(controls)).toEqual(expected);
  });

  it('takes the tab counts before the tab, so switching tabs keeps them and searching changes them', () => {
    const all = { all: 4, pending: 2, paid: 1, overdue: 1 };
    expect(counts({})).toEqual(all);
    expect(counts({ tab: 'overdue' })).toEqual(all);
    expect(counts({ tab: 'paid', search: 's' })).toEqual({ all: 2, pending: 1, paid: 1, overdue: 0 });
    expect(counts({ search: 'sima' })).toEqual({ all: 1, pending: 1, paid: 0, overdue: 0 });
  });
});

describe('the invoice columns as the back end sends them', () => {
  const columns = () => [
    ['i1', 'i2', 'i3'],
    ['F-1', 'F-2', 'F-3'],
    ['2025-03-01', '2025-02-01', '2025-01-01'],
    [100.5, 20, 0.25],
    ['percent', null, 'fixed'],
    [12.5, 0, 5],
    ['Ana', null, 'Ion'],
    ['Pop', null, null],
    ['2900101123456', null, null],
    [0, 1 | 4, 15],
    [0, 1, 2]
  ];

  it('makes one invoice per position, the methods from their bits and the status from its code', () => {
    const rows = invoicesFromColumns(columns());
    expect(rows).toEqual([
      {
        id: 'i1',
        invoice_number: 'F-1',
        invoice_date: '2025-03-01',
        total_price: 100.5,
        discount_type: 'percent',
        discount_value: 12.5,
        student: { first_name: 'Ana', last_name: 'Pop', cnp: '2900101123456' },
        methods: [],
        computed_status: 'pending'
      },
      {
        id: 'i2',
        invoice_number: 'F-2',
        invoice_date: '2025-02-01',
        total_price: 20,
        discount_type: null,
        discount_value: 0,
        student: null,
        methods: ['cash', 'transfer'],
        computed_status: 'paid'
      },
      {
        id: 'i3',
        invoice_number: 'F-3',
        invoice_date: '2025-01-01',
        total_price: 0.25,
        discount_type: 'fixed',
        discount_value: 5,
        student: { first_name: 'Ion', last_name: '', cnp: null },
        methods: ['cash', 'card', 'transfer', 'other'],
        computed_status: 'overdue'
      }
    ]);
    expect(invoicesFromColumns(Array.from({ length: 11 }, () => []))).toEqual([]);
  });

  const broken = (change: (c: unknown[][]) => unknown) => {
    const c = columns();
    return change(c) ?? c;
  };
  it.each([
    ['no answer', () => null],
    ['an object', () => ({ ids: [] })],
    ['the rows of the old list', () => [['i1', 'F-1', '2025-03-01', 100, null, 0, 'Ana', 'Pop', null, [], 'pending']]],
    ['a column missing', () => broken((c) => c.slice(0, 10))],
    ['a column too many', () => broken((c) => [...c, []])],
    ['a column that is not an array', () => broken((c) => void (c[3] = 'x' as unknown as unknown[]))],
    ['a column shorter than the ids', () => broken((c) => void c[7].pop())],
    ['a column longer than the ids', () => broken((c) => void c[10].push(0))],
    ['an unknown status', () => broken((c) => void (c[10][1] = 3))],
    ['a status as its word', () => broken((c) => void (c[10][1] = 'paid'))],
    ['methods past the known bits', () => broken((c) => void (c[9][0] = 16))],
    ['methods as names', () => broken((c) => void (c[9][0] = ['cash']))]
  ])('%s fails the load with the Romanian message', (_name, answer) => {
    expect(() => invoicesFromColumns(answer())).toThrow(INVOICE_COLUMNS_ERROR);
  });
});

describe('discount column and totals banner', () => {
  it.each([
    [{ discount_type: 'percent', discount_value: 12.5 }, '12,5\u00a0%'],
    // a stored percentage keeps its two decimals
    [{ discount_type: 'percent', discount_value: 12.25 }, '12,25\u00a0%'],
    [{ discount_type: 'percent', discount_value: 33.33 }, '33,33\u00a0%'],
    [{ discount_type: 'percent', discount_value: 10 }, '10\u00a0%'],
    [{ discount_type: 'fixed', discount_value: 250 }, '250,00 RON'],
    [{ discount_type: null, discount_value: 0 }, '-'],
    [{ discount_type: 'percent', discount_value: 0 }, '-']
  ])('%o shows %s', (inv, text) => {
    expect(discountText(inv, formatCurrency)).toBe(text);
  });

  it.each([
    [{ code: 'PGRST116', message: 'x' }, 'Totalurile nu au putut fi încărcate. Înregistrarea nu a fost găsită'],
    [new Error('Conexiunea a căzut'), 'Totalurile nu au putut fi încărcate. Conexiunea a căzut'],
    [{ code: 'XX000', message: 'internal' }, 'Totalurile nu au putut fi încărcate.'],
    ['text', 'Totalurile nu au putut fi încărcate.']
  ])('banner text for %o', (error, text) => {
    expect(summaryErrorText(error)).toBe(text);
  });
});

describe.skipIf(!backendReady)('reading the invoice list from the back end', () => {
  let f: SchoolFixture;
  const one = async (text: string) => (await f.sql(text))[0][0];
  // the fixtures' dates are relative to a fixed "now" in the middle of March 2025
  const now = () => new Date(2025, 2, 15, 12, 0);

  async function addInvoice(
    school: string,
    student: string,
    number: string,
    date: string,
    total: number,
    extra = ''
  ): Promise<string> {
    return one(
      `insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price, created_at${extra ? ', deleted_at' : ''})
       values (${lit(school)}, ${lit(student)}, ${lit(number)}, ${lit(date)}, ${total}, ${total}, now() + interval '${number.length} seconds'${extra ? `, ${extra}` : ''}) returning id`
    );
  }
  const addInstalment = (invoiceId: string, n: number, amount: number, due: string, extra = '') =>
    one(
      `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date${extra ? ', deleted_at' : ''})
       values (${lit(f.schoolId)}, ${lit(invoiceId)}, ${n}, ${amount}, ${lit(due)}${extra ? `, ${extra}` : ''}) returning id`
    );

  let ana: string;
  let marchInvoice: string;
  let februaryInvoice: string;

  beforeAll(async () => {
    f = await schoolFixture();
    ana = await one(
      `insert into public.students (school_id, first_name, last_name, cnp) values (${lit(f.schoolId)}, 'Ana', 'Pop', '2900101123456') returning id`
    );
    const other = await f.otherSchool();
    const stranger = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(other.schoolId)}, 'Alt', 'Cursant') returning id`
    );
    await addInvoice(other.schoolId, stranger, 'O-1', '2025-03-05', 999);

    marchInvoice = await addInvoice(f.schoolId, ana, 'M-1', '2025-03-05', 1000.5);
    await addInstalment(marchInvoice, 1, 600, '2025-03-05');
    await addInstalment(marchInvoice, 2, 400.5, '2025-03-01');
    await addInstalment(marchInvoice, 3, 77, '2025-03-01', 'now()'); // deleted: not part of the plan
    februaryInvoice = await addInvoice(f.schoolId, ana, 'FEB-22', '2025-02-28', 250);
    await addInstalment(februaryInvoice, 1, 250, '2025-02-28');
    await f.sql(`update public.student_invoices set base_price = 285.71, discount_type = 'percent', discount_value = 12.5 where id = ${lit(februaryInvoice)}`);
    await addInvoice(f.schoolId, ana, 'DEL-333', '2025-03-06', 5000, 'now()');
    await addInvoice(f.schoolId, ana, 'A-4444', '2025-03-31', 0.25); // no instalments

    const pay = createPaymentsService({ client: f.client });
    const record = (invoiceId: string, amount: number, date: string, method: string) =>
      pay.recordPayment({
        schoolId: f.schoolId,
        invoiceId,
        amount,
        paymentDate: date,
        method,
        receiptNumber: null,
        notes: null,
        createdBy: f.userId
      });
    await record(marchInvoice, 100.1, '2025-03-02', 'card');
    await record(marchInvoice, 0.2, '2025-03-31', 'transfer');
    await record(februaryInvoice, 250, '2025-02-28', 'cash');
    await record(marchInvoice, 50, '2025-03-03', 'other');
    const voided = await one(`select id from public.payments where payment_method = 'other'`);
    await pay.voidPayment(voided, 'greșeală');
  });
  afterAll(() => f?.stop());

  const service = (deps: Partial<Parameters<typeof createInvoiceListService>[0]> = {}) => {
    const pay = createPaymentsService({ client: f.client });
    return createInvoiceListService({
      client: f.client,
      refreshInstallmentStatuses: pay.refreshInstallmentStatuses,
      sumPayments: pay.sumPayments,
      now,
      ...deps
    });
  };

  it('lists the school’s live invoices newest first, with only the live payments’ methods', async () => {
    const invoices = await service().fetchInvoices(f.schoolId);
    expect(invoices.map((i) => i.invoice_number)).toEqual(['A-4444', 'FEB-22', 'M-1']);
    const march = invoices.find((i) => i.id === marchInvoice)!;
    expect(march).toEqual({
      id: marchInvoice,
      invoice_number: 'M-1',
      invoice_date: '2025-03-05',
      total_price: 1000.5,
      discount_type: null,
      discount_value: 0,
      student: { first_name: 'Ana', last_name: 'Pop', cnp: '2900101123456' },
      methods: ['card', 'transfer'],
      computed_status: 'overdue'
    });
    expect(invoices.map((i) => i.computed_status)).toEqual(['pending', 'paid', 'overdue']);
    expect(invoices.map((i) => [i.discount_type, i.discount_value])).toEqual([[null, 0], ['percent', 12.5], [null, 0]]);
    expect(invoices[0].methods).toEqual([]);
    // the voided "other" payment does not make its invoice match the method
    expect(filterInvoices(invoices, { ...initialControls(), method: 'other' }).shown).toEqual([]);
  });

  it('gives each invoice its status from the instalments against the local day, whatever their stored status', async () => {
    const school = await f.otherSchool('Școala Stări');
    const student = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ion', 'Stan') returning id`
    );
    // [case, total, instalments as amount / paid / due / stored status / deleted, status on 15 March 2025]
    type Plan = [number, number, string, string, boolean?][];
    const cases: [string, number, Plan, string][] = [
      ['no instalments', 500, [], 'pending'],
      ['only a deleted instalment', 100, [[100, 0, '2025-01-01', 'pending', true]], 'pending'],
      ['every instalment paid', 200, [[100, 100, '2025-01-01', 'paid'], [100, 100, '2025-02-01', 'paid']], 'paid'],
      ['paid in cents that do not add up in binary', 0.3, [[0.1, 0.1, '2025-04-01', 'paid'], [0.2, 0.2, '2025-04-01', 'paid']], 'paid'],
      ['the unpaid ones cancelled', 200, [[100, 100, '2025-01-01', 'paid'], [100, 0, '2025-01-01', 'cancelled']], 'paid'],
      ['a cancelled instalment partly paid', 100, [[60, 60, '2025-01-01', 'paid'], [40, 10, '2025-01-01', 'cancelled']], 'paid'],
      ['paid, with an unpaid deleted instalment past due', 100, [[100, 100, '2025-01-01', 'paid'], [50, 0, '2025-01-01', 'pending', true]], 'paid'],
      ['an open instalment due yesterday, not yet marked', 100, [[100, 0, '2025-03-14', 'pending']], 'overdue'],
      ['an open instalment due today', 100, [[100, 0, '2025-03-15', 'pending']], 'pending'],
      ['a partly paid instalment past due', 100, [[100, 40, '2025-03-01', 'pending']], 'overdue'],
      ['a stored "overdue" that is not yet due', 100, [[100, 0, '2025-04-01', 'overdue']], 'pending'],
      ['a stored "paid" left with a rest, past due', 100, [[100, 40, '2025-03-01', 'paid']], 'overdue'],
      ['a past instalment paid, the rest due later', 200, [[100, 100, '2025-01-01', 'paid'], [100, 0, '2025-04-01', 'pending']], 'pending'],
      ['instalments short of the total, all paid', 300, [[200, 200, '2025-01-01', 'paid']], 'pending']
    ];
    const statements = cases.map(([name, total, plan], i) => {
      const invoice = `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, created_at)
        values (${lit(school.schoolId)}, ${lit(student)}, ${lit(name)}, ${total}, ${total}, now() - interval '${i} minutes') returning id`;
      if (plan.length === 0) return invoice;
      const rows = plan.map(
        ([amount, paid, due, status, deleted], n) =>
          `(${n + 1}, ${amount}, ${paid}, ${lit(due)}::date, ${lit(status)}, ${deleted ? 'now()' : 'null::timestamptz'})`
      );
      return `with inv as (${invoice})
        insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, paid_amount, due_date, status, deleted_at)
        select ${lit(school.schoolId)}, inv.id, v.* from inv, (values ${rows.join(', ')}) v`;
    });
    await f.sql(statements.join(';\n'));
    const listed = await service({ client: school.client }).fetchInvoices(school.schoolId);
    expect(listed.map((i) => [i.invoice_number, i.computed_status])).toEqual(cases.map(([name, , , status]) => [name, status]));
  });

  it('refuses the list of another school', async () => {
    const other = await f.otherSchool('Școala Vecină');
    await expect(service().fetchInvoices(other.schoolId)).rejects.toBeTruthy();
    await expect(service({ client: other.client }).fetchInvoices(f.schoolId)).rejects.toBeTruthy();
  });

  it('adds up the month: stored invoice totals of March, and live payments of March in whole bani', async () => {
    expect(await service().fetchMonthSums(f.schoolId)).toEqual({
      total_revenue_current_month: 1000.75,
      collected_current_month: 100.3
    });
  });

  it('does not hold the list back for the status refresh, and keeps the list when only the sums fail', async () => {
    const refresh = vi.fn(() => new Promise<void>(() => {}));
    const failingSum = vi.fn().mockRejectedValue(new Error('Conexiunea a căzut'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const result = await service({ refreshInstallmentStatuses: refresh, sumPayments: failingSum }).loadInvoiceList(
        f.schoolId
      );
      expect(refresh).toHaveBeenCalledWith(f.schoolId);
      expect(result.invoices).toHaveLength(3);
      expect(result.invoiceError).toBe('');
      expect(result.sums).toBeNull();
      expect(result.summaryError).toBe('Totalurile nu au putut fi încărcate. Conexiunea a căzut');
    } finally {
      errors.mockRestore();
    }
  });

  it('fails the list, not the sums, on an answer of the wrong shape, and never shows it as empty', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const oldShape = {
        from: (table: string) => f.client.from(table),
        rpc: (fn: string, args: Record<string, unknown>) =>
          f.client.rpc(fn === 'get_invoice_list_columns' ? 'get_invoice_list' : fn, args)
      } as unknown as typeof f.client;
      const result = await service({ client: oldShape }).loadInvoiceList(f.schoolId);
      expect(result.invoices).toBeNull();
      expect(result.invoiceError).toBe('Lista facturilor nu a putut fi citită în întregime. Reîncercați.');
      expect(result.sums).toEqual({ total_revenue_current_month: 1000.75, collected_current_month: 100.3 });
    } finally {
      errors.mockRestore();
    }
  });

  it('reports a failed invoice read with the fallback text while the sums still load', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      // the list's own procedure call names one the back end lacks; the sums' calls are left alone
      const failing = {
        from: (table: string) => f.client.from(table),
        rpc: (fn: string, args: Record<string, unknown>) =>
          f.client.rpc(fn === 'get_invoice_list_columns' ? 'no_such_invoice_list' : fn, args)
      } as unknown as typeof f.client;
      const result = await service({ client: failing }).loadInvoiceList(f.schoolId);
      expect(result.invoices).toBeNull();
      expect(result.invoiceError).toBe('Facturile nu au putut fi încărcate.');
      expect(result.sums).toEqual({ total_revenue_current_month: 1000.75, collected_current_month: 100.3 });
    } finally {
      errors.mockRestore();
    }
  });
});
