import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createPaymentsService } from '../payments';
import {
  createInvoiceDetailService,
  dueMark,
  INVOICE_NOT_FOUND,
  INVOICE_NOT_FOUND_IN_SCHOOL,
  invoiceFigures,
  type DetailInvoice,
  type DetailPayment
} from './invoiceDetail';
import receiptTemplate from '../../../../../templates/chitanta-plata.html?raw';
import { PAYMENT_NOTES_LIMIT } from '../payments';
import { buildReceiptDataMap, createReceiptService, formatAmount, receiptFileName, type ReceiptDeps } from './receipt';

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn(), writeAuditLog: vi.fn() }));
vi.mock('$lib/shell/bridge', () => ({ invoke: vi.fn(), isDesktopShell: () => false }));



describe('invoice figures and due marks', () => {
  const s = (status: string) => ({ status });
  const money = (paid: number, remaining: number) => ({ paid, remaining });
  it.each([
    ['nothing read yet: the whole total is left', 900, [], null, { paid: 0, remaining: 900, progress: 0, status: 'pending' }],
    ['all paid', 600, [s('paid'), s('paid')], money(600, 0), { paid: 600, remaining: 0, progress: 100, status: 'paid' }],
    ['a cancelled rest is not owed', 900, [s('cancelled'), s('overdue')], money(100, 600), { paid: 100, remaining: 600, progress: 11, status: 'overdue' }],
    ['more paid than the total', 300, [s('paid')], money(350, -50), { paid: 350, remaining: -50, progress: 100, status: 'paid' }]
  ])("%s: the database's figures, the header's status", (_name, total, plan, figures, expected) => {
    expect(invoiceFigures({ total_price: total }, plan, figures)).toEqual(expected);
  });

  it.each([
    [1, 'pending', { kind: 'soon', text: '(1 zi)' }],
    [7, 'pending', { kind: 'soon', text: '(7 zile)' }],
    [7, 'paid', null],
    [8, 'pending', null],
    [0, 'pending', null],
    [-1, 'paid', { kind: 'late', text: '(întârziat 1 zi)' }],
    [-3, 'overdue', { kind: 'late', text: '(întârziat 3 zile)' }],
    [-3, 'cancelled', null]
  ])('due in %s days with status %s: %j', (days, status, expected) => {
    expect(dueMark({ due_date: '2025-01-01', status }, days)).toEqual(expected);
  });
});

describe('receipt values', () => {
  const invoice = {
    invoice_number: 'INV-3',
    student: { id: 's', first_name: 'Ana & "Maria"', last_name: "O'Neil", cnp: '2900101123456', phone: null, email: null, enrollment_date: null }
  } as unknown as DetailInvoice;
  const payment = {
    id: '0123456789abcdef',
    receipt_number: 'CH 12/3',
    payment_date: '2025-03-10',
    amount: 1234.5,
    payment_method: 'wire',
    notes: '<b>avans</b>'
  } as unknown as DetailPayment;

  it('escapes every value and writes dates, amounts and methods as the receipt prints them', () => {
    const map = buildReceiptDataMap({ name: 'Școala <A>', cui: null }, invoice, payment);
    expect(Object.keys(map)).toHaveLength(15);
    expect(map).toMatchObject({
      'school.name': 'Școala &lt;A&gt;',
      'school.cui': '',
      'student.full_name': 'O&#39;Neil Ana &amp; &quot;Maria&quot;',
      'payment.date': '10.03.2025',
      'payment.amount': '1.234,50',
      'payment.method': 'Altele',
      'payment.notes': '&lt;b&gt;avans&lt;/b&gt;'
    });
  });

  it('prints a note up to the receipt\'s limit whole, and one stored before the limit cut to it with "…"', () => {
    const at = (notes: string) => buildReceiptDataMap(null, invoice, { ...payment, notes })['payment.notes'];
    // counted in characters, cut before the escaping
    expect(at('ș'.repeat(PAYMENT_NOTES_LIMIT))).toBe('ș'.repeat(PAYMENT_NOTES_LIMIT));
    const cut = at(`${'a'.repeat(PAYMENT_NOTES_LIMIT - 3)} <b> ${'z'.repeat(3000)}`);
    expect(cut).toBe(`${'a'.repeat(PAYMENT_NOTES_LIMIT - 3)} &lt;…`);
    expect([...at('😀'.repeat(PAYMENT_NOTES_LIMIT + 1))]).toHaveLength(PAYMENT_NOTES_LIMIT);
  });

  it.each([
    [{ address: 'Str. Lungă 4', city: 'Cluj-Napoca', county: 'Cluj' }, 'Str. Lungă 4, Cluj-Napoca, jud. Cluj'],
    [{ address: 'Str. Mică 2', city: 'București', county: 'București' }, 'Str. Mică 2, București'],
    [{ address: 'Str. Mică 2', city: 'Turda', county: '' }, 'Str. Mică 2, Turda'],
    [{ address: 'Str. Mică 2', city: 'Turda', county: null }, 'Str. Mică 2, Turda']
  ])('prints the school at %j as %j, without a county the capital lacks or an empty one', (school, line) => {
    expect(buildReceiptDataMap(school, invoice, payment)['school.address_full']).toBe(line);
  });

  it.each([
    [{ receipt_number: 'CH 12/3' }, 'Chitanta_CH_12_3_2025-03-10.pdf'],
    [{ receipt_number: null }, 'Chitanta_01234567_2025-03-10.pdf'],
    [{ receipt_number: 'ăî..\\x' }, 'Chitanta______x_2025-03-10.pdf']
  ])('file name of %j is %s', (over, expected) => {
    expect(receiptFileName({ ...payment, ...over })).toBe(expected);
  });

  it.each([
    [0, '0,00'],
    [1000000.005, '1.000.000,01'],
    ['12.3', '12,30']
  ])('formatAmount(%s) = %s', (value, expected) => {
    expect(formatAmount(value)).toBe(expected);
  });
});

describe.skipIf(!backendReady)('invoice detail and receipts against the back end', () => {
  let f: SchoolFixture;
  let detail: ReturnType<typeof createInvoiceDetailService>;
  let invoiceId: string;
  let studentId: string;
  const one = async (text: string) => (await f.sql(text))[0][0];

  beforeAll(async () => {
    f = await schoolFixture();
    detail = createInvoiceDetailService({ client: f.client });
    studentId = await one(
      `insert into public.students (school_id, first_name, last_name, cnp, enrollment_date)
       values (${lit(f.schoolId)}, 'Ana', 'Pop', '2900101123456', '2025-01-15') returning id`
    );
    const preset = await one(
      `insert into public.payment_presets (school_id, name, installments) values (${lit(f.schoolId)}, 'Două rate', '[]') returning id`
    );
    invoiceId = await one(
      `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, payment_preset_id)
       values (${lit(f.schoolId)}, ${lit(studentId)}, 'INV-9', 1000, 1000, ${lit(preset)}) returning id`
    );
    await f.sql(
      `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
       values (${lit(f.schoolId)}, ${lit(invoiceId)}, 2, 500, '2025-04-01'), (${lit(f.schoolId)}, ${lit(invoiceId)}, 1, 500, '2025-03-01')`
    );
    const payments = createPaymentsService({ client: f.client });
    const pay = (amount: number, date: string, receipt: string) =>
      payments.recordPayment({ schoolId: f.schoolId, invoiceId, amount, paymentDate: date, method: 'cash', receiptNumber: receipt, notes: '', createdBy: f.userId });
    await pay(600, '2025-03-01', 'A-1');
    await pay(100, '2025-03-05', 'A-2');
    await payments.voidPayment(await one(`select id from public.payments where receipt_number = 'A-2'`), 'greșit');
  });
  afterAll(() => f?.stop());

  it('reads the invoice with its student and preset, the plan in order and the history with voided payments', async () => {
    const d = await detail.loadInvoiceDetail(f.schoolId, invoiceId);
    expect(d.invoice).toMatchObject({
      invoice_number: 'INV-9',
      student: { id: studentId, first_name: 'Ana', cnp: '2900101123456', enrollment_date: '2025-01-15' },
      payment_preset: { name: 'Două rate' }
    });
    expect(d.installments.map((s) => [s.installment_number, s.paid_amount])).toEqual([
      [1, 500],
      [2, 100]
    ]);
    expect(d.payments?.map((p) => [p.receipt_number, p.voided_at !== null, p.student?.last_name])).toEqual([
      ['A-2', true, 'Pop'],
      ['A-1', false, 'Pop']
    ]);
    expect(d.money).toMatchObject({ total: 1000, planned: 1000, paid: 600, remaining: 400, owed: 400 });
    expect(invoiceFigures(d.invoice, d.installments, d.money)).toMatchObject({ paid: 600, remaining: 400, progress: 60 });
  });

  it('tells an invoice of another school from an id that is no identifier', async () => {
    const other = await f.otherSchool();
    const theirs = createInvoiceDetailService({ client: other.client });
    await expect(theirs.loadInvoiceDetail(other.schoolId, invoiceId)).rejects.toThrow(INVOICE_NOT_FOUND_IN_SCHOOL);
    await expect(theirs.loadInvoiceDetail(f.schoolId, invoiceId)).rejects.toThrow(INVOICE_NOT_FOUND_IN_SCHOOL);
    await expect(detail.loadInvoiceDetail(f.schoolId, 'not-an-id')).rejects.toThrow(new RegExp(`^${INVOICE_NOT_FOUND}$`));
  });

  function receiptDeps(over: Partial<ReceiptDeps> = {}) {
    const invoke = vi.fn().mockResolvedValue('/home/u/Downloads/x.pdf');
    const deps: ReceiptDeps = {
      client: f.client,
      getCurrentUserId: async () => f.userId,
      isDesktopApp: () => true,
      loadTemplate: async () => receiptTemplate,
      invoke: invoke as ReceiptDeps['invoke'],
      renderPdfInBrowser: vi.fn(),
      savePdfAndOpen: vi.fn(),
      ...over
    };
    return { deps, invoke };
  }

  it('has the host make the receipt and records it among the student documents', async () => {
    await f.sql(`update public.schools set cui = 'RO123', city = 'Cluj' where id = ${lit(f.schoolId)}`);
    const d = await detail.loadInvoiceDetail(f.schoolId, invoiceId);
    const payment = d.payments!.find((p) => p.receipt_number === 'A-1')!;
    const { deps, invoke } = receiptDeps();
    const answer = await createReceiptService(deps).generateReceipt({ schoolId: f.schoolId, invoice: d.invoice, payment });
    expect(answer).toEqual({ saved: true, fileName: 'Chitanta_A-1_2025-03-01.pdf' });
    const [command, args] = invoke.mock.calls[0];
    expect(command).toBe('generate_pdf_from_html');
    expect(args).toMatchObject({ templateFilename: 'chitanta-plata.html', outputFilename: 'Chitanta_A-1_2025-03-01.pdf' });
    expect(args.htmlContent).toContain('CUI: <span class="fill">RO123</span>');
    expect(args.htmlContent).toContain('600,00 lei');
    expect(args.htmlContent).not.toMatch(/\{\{(school|student|payment|invoice)\./);
    const rows = await f.sql(
      `select d.document_name, d.is_student_level, d.generated_by, d.metadata->'dataMap'->>'payment.receipt_number', t.name
         from public.student_documents d join public.document_template_types t on t.id = d.document_type_id
        where d.student_id = ${lit(studentId)}`
    );
    expect(rows).toEqual([['Chitanta_A-1_2025-03-01.pdf', 't', f.userId, 'A-1', 'payment_receipt']]);
  });

  it('records a receipt the host wrote into Downloads but could not show, and answers why; a failed write stays a failure', async () => {
    const d = await detail.loadInvoiceDetail(f.schoolId, invoiceId);
    const payment = d.payments!.find((p) => p.receipt_number === 'A-1')!;
    const before = await f.sql(`select count(*) from public.student_documents where student_id = ${lit(studentId)}`);
    const noViewer = 'Failed to open PDF: No application is registered as handling this file';
    const { deps } = receiptDeps({ invoke: vi.fn().mockRejectedValue(noViewer) as ReceiptDeps['invoke'] });
    const answer = await createReceiptService(deps).generateReceipt({ schoolId: f.schoolId, invoice: d.invoice, payment });
    expect(answer).toEqual({ saved: true, fileName: 'Chitanta_A-1_2025-03-01.pdf', notOpened: noViewer });
    const after = await f.sql(`select count(*) from public.student_documents where student_id = ${lit(studentId)}`);
    expect(Number(after[0][0])).toBe(Number(before[0][0]) + 1);

    const failed = receiptDeps({ invoke: vi.fn().mockRejectedValue('Failed to write temporary HTML file: disk full') as ReceiptDeps['invoke'] });
    await expect(createReceiptService(failed.deps).generateReceipt({ schoolId: f.schoolId, invoice: d.invoice, payment })).rejects.toBe(
      'Failed to write temporary HTML file: disk full'
    );
  });

  it('refuses a voided payment, and still hands over the PDF when the template is not registered', async () => {
    const d = await detail.loadInvoiceDetail(f.schoolId, invoiceId);
    const voided = d.payments!.find((p) => p.voided_at)!;
    const { deps, invoke } = receiptDeps({ isDesktopApp: () => false });
    const service = createReceiptService(deps);
    await expect(service.generateReceipt({ schoolId: f.schoolId, invoice: d.invoice, payment: voided })).rejects.toThrow(
      'Nu se poate emite chitanță pentru o plată anulată'
    );
    await f.sql(`update public.document_templates set is_active = false where school_id is null
                   and template_type_id = (select id from public.document_template_types where name = 'payment_receipt')`);
    const live = d.payments!.find((p) => !p.voided_at)!;
    const answer = await service.generateReceipt({ schoolId: f.schoolId, invoice: d.invoice, payment: live });
    expect(answer.saved).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(deps.renderPdfInBrowser).toHaveBeenCalledTimes(1);
    expect(deps.savePdfAndOpen).toHaveBeenCalledTimes(1);
  });
});
