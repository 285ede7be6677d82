// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';
import { clearPage, closePage, settleTurns, showPage } from '$lib/testing/components';
import { authStore, effectiveSchoolId } from '$lib/testing/fakeAccounts';

const deps = vi.hoisted(() => ({
  loadInvoiceDetail: vi.fn(),
  voidPayment: vi.fn(),
  generateReceipt: vi.fn(),
  confirmWithReason: vi.fn(),
  showToast: vi.fn()
}));

vi.mock('$lib/accounts', () => import('$lib/testing/fakeAccounts'));
vi.mock('$lib/shell/bridge', () => ({ invoke: vi.fn(), isDesktopShell: () => false }));
vi.mock('$lib/shell/dialogs', () => ({ confirmWithReason: deps.confirmWithReason }));
vi.mock('$lib/shell/toasts', () => ({ showToast: deps.showToast }));
vi.mock('./invoiceDetail', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./invoiceDetail')>()),
  loadInvoiceDetail: deps.loadInvoiceDetail
}));
vi.mock('./receipt', () => ({ generateReceipt: deps.generateReceipt }));
vi.mock('$lib/efactura/client', () => ({ efacturaDocuments: { problems: async () => [] } }));
vi.mock('$lib/efactura/efactura', async () => ({ ...(await import('$lib/efactura/states')), loadEfacturaDetail: async () => null }));
vi.mock('../payments', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../payments')>()),
  voidPayment: deps.voidPayment
}));

import InvoiceDetailPage from './InvoiceDetailPage.svelte';
import { InvoiceLoadError } from './invoiceDetail';

const day = (offset: number) => isoOf(addDays(localDayOf(new Date()), offset));

const detail = () => ({
  invoice: {
    id: 'inv-1',
    invoice_number: 'INV-9',
    invoice_date: '2025-03-01',
    base_price: 1000,
    discount_type: 'fixed',
    discount_value: 100,
    discount_reason: 'Familie',
    total_price: 900,
    student: { id: 'st-1', first_name: 'Ana', last_name: 'Pop', cnp: '2900101123456', phone: null, email: null, enrollment_date: null },
    payment_preset: { id: 'p', name: 'Trei rate', description: null }
  },
  installments: [
    { id: 's1', school_id: 'school-1', student_invoice_id: 'inv-1', installment_number: 1, amount: 300, paid_amount: 300, paid_date: day(-10), due_date: day(-10), status: 'paid' },
    { id: 's2', school_id: 'school-1', student_invoice_id: 'inv-1', installment_number: 2, amount: 300, paid_amount: 50, paid_date: null, due_date: day(1), status: 'pending' },
    { id: 's3', school_id: 'school-1', student_invoice_id: 'inv-1', installment_number: 3, amount: 300, paid_amount: 0, paid_date: null, due_date: day(-2), status: 'overdue' }
  ],
  payments: [
    { id: 'pay-2', student_id: 'st-1', amount: 50, payment_date: '2025-03-05', payment_method: 'transfer', receipt_number: 'R-2', notes: null, voided_at: null, void_reason: null },
    { id: 'pay-1', student_id: 'st-1', amount: 300, payment_date: '2025-03-01', payment_method: 'cash', receipt_number: null, notes: 'avans', voided_at: '2025-03-02T10:00:00Z', void_reason: 'dublură' }
  ],
  // the figures as the database answers them for this plan
  money: { invoice_id: 'inv-1', total: 900, planned: 900, paid: 350, remaining: 550, owed: 550, overdue: 300 }
});

beforeEach(() => {
  for (const fn of [deps.loadInvoiceDetail, deps.voidPayment, deps.generateReceipt, deps.confirmWithReason, deps.showToast]) fn.mockReset();
  deps.loadInvoiceDetail.mockResolvedValue(detail());
  authStore.set({ loading: false, schoolId: 'own-school' });
  effectiveSchoolId.set('school-1');
});

afterEach(clearPage);

const settle = () => settleTurns(15);

const show = (invoiceId = 'inv-1') => showPage(InvoiceDetailPage, { invoiceId }, 15);

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim();
const buttons = (label: string) => [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === label);

describe('InvoiceDetailPage', () => {
  it('shows the figures, the plan with its marks and the history with the voided payment struck out', async () => {
    await show();
    expect(deps.loadInvoiceDetail).toHaveBeenCalledWith('school-1', 'inv-1');
    expect(text()).toContain('Factură INV-9');
    expect(text()).toContain('Discount -100,00 RON');
    expect(byTestId('invoice-paid')).toBe('350,00 RON');
    expect(byTestId('invoice-remaining')).toBe('550,00 RON');
    expect(byTestId('invoice-progress')).toBe('39\u00a0%');
    expect(text()).toContain('Întârziat'); // the header badge follows the stored overdue instalment
    const marks = [...document.querySelectorAll('[data-testid="due-mark"]')].map((m) => m.textContent);
    expect(marks).toEqual(['(întârziat 10 zile)', '(1 zi)', '(întârziat 2 zile)']);
    expect(buttons('Înregistrează plata')).toHaveLength(2);
    const [live, voided] = [...document.querySelectorAll('[data-testid="payment-row"]')] as HTMLElement[];
    expect(live.querySelectorAll('button')).toHaveLength(2);
    expect(voided.querySelectorAll('button')).toHaveLength(0);
    expect(voided.textContent).toContain('Anulată la 02.03.2025: dublură');
    expect(text()).toContain('Vezi profilul cursantului →');
  });

  it.each([
    [new InvoiceLoadError('Factura nu a fost găsită sau nu aparține școlii selectate'), 'Factura nu a fost găsită sau nu aparține școlii selectate'],
    [new Error('boom'), 'Eroare la încărcarea facturii']
  ])('replaces the page by the error box when the invoice cannot be read (%s)', async (failure, message) => {
    deps.loadInvoiceDetail.mockRejectedValue(failure);
    await show();
    expect(document.querySelector('[role="alert"]')?.textContent).toContain(message);
    expect(text()).toContain('Înapoi la plăți');
  });

  it('a failed payments read says so with "Reîncearcă" instead of "no payment", and the retry shows the history', async () => {
    deps.loadInvoiceDetail.mockResolvedValueOnce({ ...detail(), payments: null });
    await show();
    expect(byTestId('invoice-paid')).toBe('350,00 RON');
    expect(text()).not.toContain('Nicio plată înregistrată');
    const alert = document.querySelector('[role="alert"]') as HTMLElement;
    expect(alert.textContent).toContain('Istoricul plăților nu a putut fi încărcat.');
    buttons('Reîncearcă')[0].click();
    await settle();
    expect(deps.loadInvoiceDetail).toHaveBeenCalledTimes(2);
    expect(document.querySelectorAll('[data-testid="payment-row"]')).toHaveLength(2);
    expect(buttons('Chitanță')).toHaveLength(1);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it.each(['answer', 'failure'])('shows the latest school\'s invoice: the late %s of the school left behind is dropped', async (lateEnd) => {
    const reads = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
    deps.loadInvoiceDetail.mockImplementation(
      (school: string) => new Promise((resolve, reject) => reads.set(school, { resolve, reject }))
    );
    await show();
    effectiveSchoolId.set('school-2');
    await settle();
    expect(deps.loadInvoiceDetail.mock.calls).toEqual([
      ['school-1', 'inv-1'],
      ['school-2', 'inv-1']
    ]);
    const other = detail();
    reads.get('school-2')!.resolve({ ...other, invoice: { ...other.invoice, invoice_number: 'INV-2' } });
    await settle();
    expect(text()).toContain('Factură INV-2');
    if (lateEnd === 'answer') reads.get('school-1')!.resolve(detail());
    else reads.get('school-1')!.reject(new Error('offline'));
    await settle();
    expect(text()).toContain('Factură INV-2');
    expect(text()).not.toContain('INV-9');
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it('falls back to the own school, and tells when there is none', async () => {
    effectiveSchoolId.set('');
    await show();
    expect(deps.loadInvoiceDetail).toHaveBeenCalledWith('own-school', 'inv-1');
    closePage();
    authStore.set({ loading: false, schoolId: null });
    deps.loadInvoiceDetail.mockClear();
    await show();
    expect(deps.loadInvoiceDetail).not.toHaveBeenCalled();
    expect(text()).toContain('Școala nu a putut fi identificată');
  });

  it('voids with the reason after confirmation and reloads; a cancelled confirmation does nothing', async () => {
    await show();
    deps.confirmWithReason.mockResolvedValueOnce(null);
    buttons('Anulează')[0].click();
    await settle();
    expect(deps.voidPayment).not.toHaveBeenCalled();

    deps.confirmWithReason.mockResolvedValueOnce('sumă greșită');
    buttons('Anulează')[0].click();
    await settle();
    const options = deps.confirmWithReason.mock.calls[1][0];
    expect(options).toMatchObject({ title: 'Anulare plată', confirmLabel: 'Anulează plata', reasonLabel: 'Motivul anulării', danger: true });
    expect(options.message).toBe(
      'Anulați plata de 50,00 RON din 05.03.2025 (chitanța R-2)?\nSuma se scade din rata achitată. Plata rămâne în istoric, marcată ca anulată.'
    );
    expect(deps.voidPayment).toHaveBeenCalledWith('pay-2', 'sumă greșită');
    expect(deps.showToast).toHaveBeenCalledWith('Plata a fost anulată', 'success');
    expect(deps.loadInvoiceDetail).toHaveBeenCalledTimes(2);
  });

  it('shows a refused void as an error toast and keeps the page', async () => {
    deps.voidPayment.mockRejectedValue({ code: '55000', message: 'Plata este deja anulată.' });
    deps.confirmWithReason.mockResolvedValue('x');
    await show();
    buttons('Anulează')[0].click();
    await settle();
    expect(deps.showToast).toHaveBeenCalledWith('Eroare la anularea plății: Plata este deja anulată.', 'error');
    expect(deps.loadInvoiceDetail).toHaveBeenCalledTimes(1);
    expect(buttons('Chitanță')[0].disabled).toBe(false);
  });

  it('says where a receipt was saved when no application can show it', async () => {
    deps.generateReceipt.mockResolvedValue({
      saved: true,
      fileName: 'Chitanta_A-1_2025-03-01.pdf',
      notOpened: 'Failed to open PDF: No application is registered as handling this file'
    });
    await show();
    buttons('Chitanță')[0].click();
    await settle();
    expect(deps.showToast.mock.calls).toEqual([
      ['Chitanța a fost salvată în folderul Descărcări: Chitanta_A-1_2025-03-01.pdf. Nu este instalată nicio aplicație care să deschidă fișiere PDF.', 'info']
    ]);
  });

  it.each([
    ['produced and recorded', () => deps.generateReceipt.mockResolvedValue({ saved: true }), null],
    [
      'produced but not recorded',
      () => deps.generateReceipt.mockResolvedValue({ saved: false }),
      'Chitanța a fost generată, dar nu a putut fi salvată în documentele cursantului'
    ],
    [
      'refused by the host',
      () => deps.generateReceipt.mockRejectedValue('Failed to write temporary HTML file: disk full'),
      'Eroare la generarea chitanței: Vă rugăm să încercați din nou.'
    ]
  ])('a receipt %s', async (_name, arrange, toast) => {
    arrange();
    await show();
    buttons('Chitanță')[0].click();
    flushSync();
    expect(buttons('Chitanță')[0].disabled).toBe(true);
    await settle();
    expect(deps.generateReceipt).toHaveBeenCalledWith(
      expect.objectContaining({ schoolId: 'school-1', payment: expect.objectContaining({ id: 'pay-2' }) })
    );
    if (toast) expect(deps.showToast).toHaveBeenCalledWith(toast, 'error');
    else expect(deps.showToast).not.toHaveBeenCalled();
    expect(buttons('Chitanță')[0].disabled).toBe(false);
  });
});
