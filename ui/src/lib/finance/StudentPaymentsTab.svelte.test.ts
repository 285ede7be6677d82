// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';

const deps = vi.hoisted(() => ({
  loadStudentPayments: vi.fn(),
  loadPaymentPresets: vi.fn(),
  loadStudentCategory: vi.fn(),
  fetchStudentEnrollments: vi.fn(),
  createPaymentStructure: vi.fn(),
  recordPayment: vi.fn(),
  getCurrentUserId: vi.fn(),
  invalidateAlerts: vi.fn(),
  invalidateDashboardStats: vi.fn(),
  showToast: vi.fn()
}));

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: deps.getCurrentUserId, writeAuditLog: vi.fn() }));
vi.mock('$lib/students/studentsStore', () => ({ paymentStatusStore: { invalidate: deps.invalidateAlerts } }));
vi.mock('$lib/students/enrollments', async (importOriginal) => ({
  ...(await importOriginal<typeof import('$lib/students/enrollments')>()),
  fetchStudentEnrollments: deps.fetchStudentEnrollments
}));
vi.mock('$lib/dashboard/figures', () => ({ invalidateDashboardStats: deps.invalidateDashboardStats }));
vi.mock('$lib/shell/toasts', () => ({ showToast: deps.showToast }));
vi.mock('./tab/paymentsTab', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./tab/paymentsTab')>()),
  loadStudentPayments: deps.loadStudentPayments,
  loadPaymentPresets: deps.loadPaymentPresets,
  loadStudentCategory: deps.loadStudentCategory
}));
vi.mock('./paymentStructure', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./paymentStructure')>()),
  createPaymentStructure: deps.createPaymentStructure
}));
vi.mock('./payments', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./payments')>()),
  recordPayment: deps.recordPayment
}));

import StudentPaymentsTab from './StudentPaymentsTab.svelte';

const day = (offset: number) => isoOf(addDays(localDayOf(new Date()), offset));

const student = (id = 'st-1', enrollment_date: string | null = '2024-09-01') => ({ id, enrollment_date, first_name: 'Ana', last_name: 'Pop' });
const category = { id: 'cat-b', code: 'B', name: 'Categoria B', base_price: 1500 };

const invoice = (over: Record<string, unknown> = {}) => ({
  id: 'inv-1',
  invoice_number: 'INV-7',
  invoice_date: '2025-03-01',
  base_price: 1000,
  discount_type: 'percent',
  discount_value: 10,
  discount_reason: 'Student',
  total_price: 900,
  created_at: '2025-03-01T10:00:00Z',
  ...over
});
const inst = (n: number, amount: number, paid: number, due: string, status = 'pending', invoiceId = 'inv-1') => ({
  id: `${invoiceId}-s${n}`,
  school_id: 'school-1',
  student_invoice_id: invoiceId,
  installment_number: n,
  amount,
  paid_amount: paid,
  paid_date: null,
  due_date: due,
  status
});

afterEach(clearPage);

beforeEach(() => {
  for (const fn of Object.values(deps)) fn.mockReset();
  deps.loadStudentPayments.mockResolvedValue({ invoices: [], installments: [], figures: new Map() });
  deps.loadPaymentPresets.mockResolvedValue([]);
  deps.fetchStudentEnrollments.mockResolvedValue({ data: [], error: null });
  deps.getCurrentUserId.mockResolvedValue('user-1');
  deps.createPaymentStructure.mockResolvedValue({ id: 'inv-new' });
  deps.recordPayment.mockResolvedValue({});
});

const settle = () => settleTurns(15);

function show(initial: Record<string, unknown> = {}) {
  const props = $state({
    active: true,
    schoolId: 'school-1',
    student: student(),
    category: category as unknown,
    instructor: null,
    professor: null,
    group: null,
    ...initial
  });
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  mountPage(StudentPaymentsTab, props as any);
  flushSync();
  return props;
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const rows = () => [...document.querySelectorAll('[data-testid="installment-row"]')] as HTMLElement[];

describe('StudentPaymentsTab loading', () => {
  it('reads once when shown and not again when shown again', async () => {
    const props = show({ active: false });
    await settle();
    expect(deps.loadStudentPayments).not.toHaveBeenCalled();
    props.active = true;
    await settle();
    expect(deps.loadStudentPayments).toHaveBeenCalledWith('school-1', 'st-1');
    props.active = false;
    await settle();
    props.active = true;
    await settle();
    expect(deps.loadStudentPayments).toHaveBeenCalledTimes(1);
    // the same student's record read again (the frame refreshing its header) reads nothing
    props.student = student();
    await settle();
    expect(deps.loadStudentPayments).toHaveBeenCalledTimes(1);
  });

  it('drops the answer for a student left while it loaded and shows the new one', async () => {
    let answerFirst!: (v: unknown) => void;
    deps.loadStudentPayments
      .mockReturnValueOnce(new Promise((r) => (answerFirst = r)))
      .mockResolvedValueOnce({ invoices: [invoice({ id: 'inv-2', invoice_number: 'INV-2' })], installments: [], figures: new Map() });
    const props = show();
    await settle();
    props.student = student('st-2');
    await settle();
    answerFirst({ invoices: [invoice()], installments: [], figures: new Map() });
    await settle();
    expect(deps.loadStudentPayments).toHaveBeenLastCalledWith('school-1', 'st-2');
    expect(text()).toContain('Factură INV-2');
    expect(text()).not.toContain('Factură INV-7');
  });

  it('after a failed read shows the error, not the empty state, and does not retry by itself', async () => {
    deps.loadStudentPayments.mockRejectedValue(new Error('down'));
    const props = show();
    await settle();
    props.active = false;
    await settle();
    props.active = true;
    await settle();
    expect(deps.loadStudentPayments).toHaveBeenCalledTimes(1);
    expect(text()).toContain('Plățile cursantului nu au putut fi încărcate');
    expect(text()).not.toContain('Fără plăți');
  });

  // Whatever read failed, the tab offers neither the creation nor a verdict on the category,
  // and "Reîncearcă" reads again and then shows what the student really has.
  it.each([
    {
      name: 'the invoices refused by the back end',
      given: {},
      fail: () => deps.loadStudentPayments.mockRejectedValueOnce({ code: '42501', message: 'permission denied for table student_invoices' })
    },
    {
      name: 'the back end unreachable',
      given: {},
      fail: () => deps.loadStudentPayments.mockRejectedValueOnce(new TypeError('Load failed'))
    },
    {
      name: 'the category the file could not read',
      given: { category: null, student: { ...student(), category_id: 'cat-b' } },
      fail: () => deps.loadStudentCategory.mockRejectedValueOnce(new TypeError('Load failed'))
    }
  ])('a failed read ($name) shows its error with a retry and no creation', async ({ given, fail }) => {
    deps.loadStudentCategory.mockResolvedValue(category);
    fail();
    show(given);
    await settle();
    const alert = document.querySelector('[role="alert"]');
    expect(alert?.textContent).toContain('Plățile cursantului nu au putut fi încărcate');
    expect(alert?.textContent).not.toMatch(/permission|Load failed/);
    expect(text()).not.toContain('Fără plăți');
    expect(text()).not.toContain('nu are o categorie');
    expect(button('Crează Structură de Plată')).toBeUndefined();
    button('Reîncearcă')!.click();
    await settle();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(text()).toContain('Fără plăți');
    expect(text()).toContain('Preț categorie: 1.500,00 RON');
    expect(button('Crează Structură de Plată')).toBeDefined();
  });

  it('says a category is missing only for a student without one', async () => {
    show({ category: null, student: { ...student(), category_id: null } });
    await settle();
    expect(text()).toContain('Cursantul nu are o categorie asignată');
    expect(deps.loadStudentCategory).not.toHaveBeenCalled();
  });
});

describe('StudentPaymentsTab display', () => {
  it('shows badges, partial payments and totals that leave a cancelled rest out', async () => {
    deps.loadStudentPayments.mockResolvedValue({
      invoices: [invoice()],
      installments: [
        inst(1, 300, 100, day(-40), 'cancelled'),
        inst(2, 300, 0, day(-1)),
        inst(3, 200, 0, day(0)),
        inst(4, 100, 0, day(30))
      ],
      // what the database answers for this plan: the cancelled rest is not owed
      figures: new Map([['inv-1', { invoice_id: 'inv-1', total: 900, planned: 900, paid: 100, remaining: 600, owed: 600, overdue: 300 }]])
    });
    show();
    await settle();
    expect(text()).toContain('Factură INV-7');
    expect(text()).toContain('Reducere: -10 %');
    expect(text()).toContain('Motiv reducere: Student');
    const [cancelled, late, dueToday] = rows();
    expect([cancelled, late, dueToday].map((r) => r.dataset.kind)).toEqual(['cancelled', 'overdue', 'pending']);
    expect(cancelled.textContent).toContain('Anulată');
    expect(cancelled.querySelector('button')).toBeNull();
    expect(late.textContent).toContain('Restanță');
    expect(late.className).toContain('bg-red-50');
    expect(dueToday.textContent).toContain('În așteptare');
    expect(document.querySelector('[data-testid="invoice-paid"]')?.textContent).toBe('100,00 RON');
    expect(document.querySelector('[data-testid="invoice-remaining"]')?.textContent).toBe('600,00 RON');
  });

  it('shows what is paid and left of a partly paid instalment, which stays payable', async () => {
    deps.loadStudentPayments.mockResolvedValue({
      invoices: [invoice({ discount_type: 'fixed', discount_value: 150, discount_reason: null })],
      installments: [inst(1, 500, 200, day(5))],
      figures: new Map()
    });
    show();
    await settle();
    expect(text()).toContain('Reducere: -150,00 RON');
    expect(rows()[0].textContent?.replace(/\s+/g, ' ')).toContain('Plătit: 200,00 RON Rest: 300,00 RON');
    expect(rows()[0].querySelector('button')?.textContent?.trim()).toBe('Înregistrează plata');
  });

  it.each([
    [category, true, 'Preț categorie: 1.500,00 RON'],
    [null, false, 'Cursantul nu are o categorie asignată.']
  ])('empty state with category %j: creation offered %s', async (cat, offered, hint) => {
    show({ category: cat });
    await settle();
    expect(text()).toContain('Nu există facturi sau rate de plată create pentru acest cursant.');
    expect(Boolean(button('Crează Structură de Plată'))).toBe(offered);
    expect(text()).toContain(hint);
  });
});

describe('StudentPaymentsTab actions', () => {
  const presets = [
    { id: 'p-1', name: 'Integral', installments: [{ percent: 100, due_days: 0 }], is_default: false },
    { id: 'p-2', name: 'Două rate', installments: [{ percent: 50, due_days: 0 }, { percent: 50, due_days: 30 }], is_default: true }
  ];
  const enrollment = (id: string, status: string, code: string) => ({ id, status, category: { code } });

  it('asks which enrolment when two are live and creates the invoice for the chosen one', async () => {
    deps.loadPaymentPresets.mockResolvedValue(presets);
    deps.fetchStudentEnrollments.mockResolvedValue({
      data: [enrollment('e-1', 'active', 'B'), enrollment('e-2', 'pending', 'A'), enrollment('e-3', 'withdrawn', 'C')],
      error: null
    });
    show();
    await settle();
    button('Crează Structură de Plată')!.click();
    await settle();
    const preset = document.querySelector('#structure-preset') as HTMLSelectElement;
    expect(preset.value).toBe('p-2');
    expect([...preset.options].map((o) => o.textContent)).toEqual([
      'Selectați o structură...',
      'Integral (1 rate)',
      'Două rate (2 rate) - Implicit'
    ]);
    const which = document.querySelector('#structure-enrollment') as HTMLSelectElement;
    expect([...which.options].map((o) => o.textContent)).toEqual(['Selectați o înscriere...', 'B (Activ)', 'A (În așteptare)']);
    expect(button('Crează Structură')!.disabled).toBe(true);
    which.value = 'e-2';
    which.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    deps.loadStudentPayments.mockResolvedValue({ invoices: [invoice()], installments: [], figures: new Map() });
    button('Crează Structură')!.click();
    await settle();
    expect(deps.createPaymentStructure).toHaveBeenCalledWith(
      expect.objectContaining({
        schoolId: 'school-1',
        studentId: 'st-1',
        enrollmentId: 'e-2',
        preset: presets[1],
        basePrice: 1500,
        applyDiscount: false,
        scheduleStart: '2024-09-01',
        userId: 'user-1'
      })
    );
    expect(deps.invalidateAlerts).toHaveBeenCalled();
    expect(deps.invalidateDashboardStats).toHaveBeenCalled();
    expect(deps.showToast).toHaveBeenCalledWith('Structura de plată a fost creată cu succes!', 'success');
    expect(document.querySelector('#structure-preset')).toBeNull();
    expect(text()).toContain('Factură INV-7');
  });

  it('keeps the dialog open with a toast when creation fails, and ties a single live enrolment without asking', async () => {
    deps.loadPaymentPresets.mockResolvedValue(presets);
    deps.fetchStudentEnrollments.mockResolvedValue({ data: [enrollment('e-1', 'active', 'B')], error: null });
    deps.createPaymentStructure.mockRejectedValue(new Error('Eroare la crearea facturii: Școala nu a fost găsită.'));
    show({ student: student('st-1', null) });
    await settle();
    button('Crează Structură de Plată')!.click();
    await settle();
    expect(document.querySelector('#structure-enrollment')).toBeNull();
    button('Crează Structură')!.click();
    await settle();
    expect(deps.createPaymentStructure).toHaveBeenCalledWith(expect.objectContaining({ enrollmentId: 'e-1' }));
    expect(deps.createPaymentStructure.mock.calls[0][0].scheduleStart).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    expect(deps.showToast).toHaveBeenCalledWith('Eroare: Eroare la crearea facturii: Școala nu a fost găsită.', 'error');
    expect(document.querySelector('#structure-preset')).not.toBeNull();
  });

  it('previews the discounted price and hands the discount to the creation', async () => {
    deps.loadPaymentPresets.mockResolvedValue(presets);
    show();
    await settle();
    button('Crează Structură de Plată')!.click();
    await settle();
    const summary = () => document.querySelector('[data-testid="structure-summary"]')?.textContent?.replace(/\s+/g, ' ').trim();
    expect(summary()).toBe('Preț bază: 1.500,00 RON Preț final: 1.500,00 RON');
    const box = document.querySelector('input[type="checkbox"]') as HTMLInputElement;
    box.click();
    flushSync();
    const value = document.querySelector('#structure-discount-value') as HTMLInputElement;
    value.value = '10';
    value.dispatchEvent(new Event('input', { bubbles: true }));
    (document.querySelector('#structure-discount-reason') as HTMLInputElement).value = 'Student';
    document.querySelector('#structure-discount-reason')!.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(summary()).toBe('Preț bază: 1.500,00 RON Reducere (10 %): -150,00 RON Preț final: 1.350,00 RON');
    const type = document.querySelector('#structure-discount-type') as HTMLSelectElement;
    type.value = 'fixed';
    type.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(summary()).toBe('Preț bază: 1.500,00 RON Reducere (fixă): -10,00 RON Preț final: 1.490,00 RON');
    button('Crează Structură')!.click();
    await settle();
    expect(deps.createPaymentStructure).toHaveBeenCalledWith(
      expect.objectContaining({ enrollmentId: null, applyDiscount: true, discountType: 'fixed', discountValue: 10, discountReason: 'Student' })
    );
  });

  it('does not open the dialog when the enrolments cannot be read', async () => {
    deps.fetchStudentEnrollments.mockResolvedValue({ data: null, error: { message: 'boom', code: 'XX000' } });
    show();
    await settle();
    button('Crează Structură de Plată')!.click();
    await settle();
    expect(deps.showToast).toHaveBeenCalledWith('Eroare la încărcarea înscrierilor: Eroare necunoscută', 'error');
    expect(document.querySelector('#structure-preset')).toBeNull();
  });

  it('records a payment for the invoice from an instalment and reads the tab again at once', async () => {
    deps.loadStudentPayments.mockResolvedValue({
      invoices: [invoice()],
      installments: [inst(1, 300, 300, day(-30), 'paid'), inst(2, 300, 0, day(-1), 'pending'), inst(3, 300, 0, day(30), 'cancelled')],
      figures: new Map([['inv-1', { invoice_id: 'inv-1', total: 900, planned: 900, paid: 300, remaining: 300, owed: 300, overdue: 300 }]])
    });
    show();
    await settle();
    rows()[1].querySelector('button')!.click();
    flushSync();
    expect((document.querySelector('#payment-amount') as HTMLInputElement).value).toBe('300');
    expect(text()).not.toContain('Total restant (toate ratele)');
    const form = document.querySelector('form') as HTMLFormElement;
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    expect(deps.recordPayment).toHaveBeenCalledWith(
      expect.objectContaining({ schoolId: 'school-1', invoiceId: 'inv-1', amount: 300, createdBy: 'user-1' })
    );
    expect(deps.loadStudentPayments).toHaveBeenCalledTimes(2);
    expect(deps.invalidateAlerts).toHaveBeenCalled();
    expect(deps.invalidateDashboardStats).toHaveBeenCalled();
    expect(document.querySelector('#payment-amount')).toBeNull();
  });
});
