// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';

const deps = vi.hoisted(() => ({
  recordPayment: vi.fn(),
  getCurrentUserId: vi.fn(),
  schoolTodayIso: vi.fn()
}));

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: deps.getCurrentUserId }));
vi.mock('./payments', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./payments')>()),
  recordPayment: deps.recordPayment,
  schoolTodayIso: deps.schoolTodayIso
}));

import RecordPaymentModal from './RecordPaymentModal.svelte';
import { DuplicateReceiptError, todayLocalIso } from './payments';

const inst = (n: number, due: string, amount: number, paid = 0, status = 'pending') => ({
  id: `s${n}`,
  school_id: 'school-1',
  student_invoice_id: 'inv-1',
  installment_number: n,
  amount,
  paid_amount: paid,
  due_date: due,
  status
});

const plan = [inst(1, '2025-03-01', 500, 200), inst(2, '2025-04-01', 500), inst(3, '2025-05-01', 500)];

let onClose: ReturnType<typeof vi.fn>;
let onSuccess: ReturnType<typeof vi.fn>;

beforeEach(() => {
  deps.recordPayment.mockReset().mockResolvedValue({});
  deps.getCurrentUserId.mockReset().mockResolvedValue('user-1');
  deps.schoolTodayIso.mockReset().mockImplementation(() => todayLocalIso());
  onClose = vi.fn();
  onSuccess = vi.fn();
});

afterEach(clearPage);

/** `owed`: what the database answers the plan still asks (the default plan's 300 + 500 + 500). */
function open(schedule: ReturnType<typeof inst>, allSchedules = plan, owed = 1300) {
  mountPage(RecordPaymentModal, { schedule, allSchedules, owed, onClose, onSuccess });
  flushSync();
}

const $ = <T extends Element>(sel: string) => document.querySelector(sel) as T;
const amountField = () => $<HTMLInputElement>('#payment-amount');
const submitButton = () => $<HTMLButtonElement>('button[type="submit"]');
const preview = () => {
  const box = $('[data-testid="allocation-preview"]');
  return box ? [...box.querySelectorAll('li')].map((li) => li.textContent!.replace(/\s+/g, ' ').trim()) : null;
};
const warning = () => $('[data-testid="amount-warning"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

const settle = () => settleTurns(10);

async function submit() {
  $<HTMLFormElement>('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await settle();
}

describe('RecordPaymentModal', () => {
  it('proposes the rest, shows no spread for it, and spreads a larger amount in due order', () => {
    open(plan[0]);
    expect(amountField().value).toBe('300');
    expect(document.body.textContent).toContain('Total restant (toate ratele)');
    expect(document.body.textContent).toContain('1.300,00 RON');
    expect(preview()).toBeNull();
    type(amountField(), '700');
    expect(document.body.textContent).toContain('Distribuție plată:');
    expect(preview()).toEqual(['Rata #1: 300,00 RON (achită complet)', 'Rata #2: 400,00 RON (din 500,00 RON)']);
  });

  it('pays the earlier instalment first when opened on a later one, equal due dates by number', () => {
    const sameDay = [inst(1, '2025-03-01', 500, 200), inst(3, '2025-04-01', 100), inst(2, '2025-04-01', 500)];
    open(sameDay[2], sameDay, 900);
    expect(amountField().value).toBe('500');
    expect(preview()).toEqual(['Rata #1: 300,00 RON (achită complet)', 'Rata #2: 200,00 RON (din 500,00 RON)']);
    type(amountField(), '850');
    expect(preview()).toEqual([
      'Rata #1: 300,00 RON (achită complet)',
      'Rata #2: 500,00 RON (achită complet)',
      'Rata #3: 50,00 RON (din 100,00 RON)'
    ]);
  });

  it("shows the database's outstanding total, which leaves cancelled and paid-up instalments out", () => {
    const mixed = [inst(1, '2025-03-01', 300, 100, 'cancelled'), inst(2, '2025-04-01', 200, 200, 'paid'), inst(3, '2025-05-01', 400)];
    open(mixed[2], mixed, 400);
    expect(document.body.textContent).not.toContain('Total restant (toate ratele)');
    type(amountField(), '400.01');
    expect(warning()).toBe(
      'Suma depășește totalul restant cu 0,01 RON. Vă rugăm să introduceți o sumă între 0,01 RON și 400,00 RON.'
    );
  });

  it.each([
    ['0.001', 'Suma poate avea cel mult 2 zecimale'],
    ['10,005', 'Suma poate avea cel mult 2 zecimale'],
    ['0', 'Suma trebuie să fie mai mare decât 0'],
    ['', 'Introduceți o sumă validă'],
    ['1300.01', 'Suma depășește totalul restant cu 0,01 RON']
  ])('amount "%s" is refused with "%s" and cannot be sent', async (value, message) => {
    open(plan[0]);
    type(amountField(), value);
    expect(warning()).toContain(message);
    expect(preview()).toBeNull();
    expect(submitButton().disabled).toBe(true);
    await submit();
    expect(deps.recordPayment).not.toHaveBeenCalled();
  });

  it.each<[string, number, string[]]>([
    ['1.000', 1000, ['Rata #1: 300,00 RON (achită complet)', 'Rata #2: 500,00 RON (achită complet)', 'Rata #3: 200,00 RON (din 500,00 RON)']],
    ['1.000,50', 1000.5, ['Rata #1: 300,00 RON (achită complet)', 'Rata #2: 500,00 RON (achită complet)', 'Rata #3: 200,50 RON (din 500,00 RON)']],
    ['700.5', 700.5, ['Rata #1: 300,00 RON (achită complet)', 'Rata #2: 400,50 RON (din 500,00 RON)']]
  ])('an amount typed "%s" is previewed and recorded as %s', async (typed, amount, spread) => {
    open(plan[0]);
    type(amountField(), typed);
    expect(warning()).toBeNull();
    expect(preview()).toEqual(spread);
    await submit();
    expect(deps.recordPayment).toHaveBeenCalledWith(expect.objectContaining({ amount }));
  });

  it.each(['1.000 lei', '2,850.50', '1.2.3'])('an amount typed "%s" is refused and nothing is recorded', async (typed) => {
    open(plan[0]);
    type(amountField(), typed);
    expect(warning()).toContain('Introduceți o sumă validă');
    expect(preview()).toBeNull();
    await submit();
    expect(deps.recordPayment).not.toHaveBeenCalled();
  });

  it('proposes a rest with decimals as it reads back', () => {
    open(inst(1, '2025-03-01', 250.5), [inst(1, '2025-03-01', 250.5)], 250.5);
    expect(amountField().value).toBe('250,50');
    expect(warning()).toBeNull();
  });

  it('records against the invoice with what was typed, then reports success', async () => {
    open(plan[1]);
    type(amountField(), '1300');
    $<HTMLSelectElement>('#payment-method').value = 'transfer';
    $<HTMLSelectElement>('#payment-method').dispatchEvent(new Event('change', { bubbles: true }));
    type($<HTMLInputElement>('#payment-receipt'), ' CH 1 ');
    type($<HTMLTextAreaElement>('#payment-notes'), 'avans');
    await submit();
    expect(deps.recordPayment).toHaveBeenCalledWith({
      schoolId: 'school-1',
      invoiceId: 'inv-1',
      amount: 1300,
      paymentDate: todayLocalIso(),
      method: 'transfer',
      receiptNumber: ' CH 1 ',
      notes: 'avans',
      createdBy: 'user-1'
    });
    expect(onSuccess).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('takes notes up to what the receipt prints, says so at the field, and shows the database\'s refusal', async () => {
    open(plan[0]);
    const notes = $<HTMLTextAreaElement>('#payment-notes');
    expect(notes.maxLength).toBe(2000);
    expect($(`#${notes.getAttribute('aria-describedby')}`).textContent).toBe('Maximum 2000 de caractere');
    deps.recordPayment.mockRejectedValue(new Error('Observațiile pot avea cel mult 2000 de caractere.'));
    type(notes, 'avans');
    await submit();
    expect(document.body.textContent).toContain('Observațiile pot avea cel mult 2000 de caractere.');
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it("refuses, before sending, a date after the school's day (the computer's clock set back while the dialog is open)", async () => {
    deps.schoolTodayIso.mockReturnValueOnce(todayLocalIso()).mockReturnValue('2000-01-01');
    open(plan[0]);
    await submit();
    expect(deps.recordPayment).not.toHaveBeenCalled();
    expect(document.body.textContent).toContain('Data plății nu poate fi în viitor.');
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('shows a duplicate receipt under its field until the field is typed in, keeping the form', async () => {
    deps.recordPayment.mockRejectedValue(new DuplicateReceiptError('Numărul de chitanță există deja'));
    open(plan[0]);
    type($<HTMLInputElement>('#payment-receipt'), 'CH-1');
    await submit();
    const receipt = $<HTMLInputElement>('#payment-receipt');
    expect(receipt.getAttribute('aria-invalid')).toBe('true');
    expect($('#payment-receipt-error').textContent).toBe('Numărul de chitanță există deja');
    expect($('[role="alert"]')).toBeNull();
    expect(onSuccess).not.toHaveBeenCalled();
    expect(receipt.value).toBe('CH-1');
    type(receipt, 'CH-2');
    expect($('#payment-receipt-error')).toBeNull();
  });

  it.each([
    ['a refused recording', () => deps.recordPayment.mockRejectedValue(new Error('Factura nu a fost găsită.')), 'Factura nu a fost găsită.'],
    ['a failed user lookup', () => deps.getCurrentUserId.mockRejectedValue(new Error('User not authenticated')), 'User not authenticated']
  ])('shows %s in the error box', async (_name, arrange, message) => {
    arrange();
    open(plan[0]);
    await submit();
    expect($('[role="alert"]').textContent?.trim()).toBe(message);
    expect(onSuccess).not.toHaveBeenCalled();
    expect(submitButton().disabled).toBe(false);
  });

  it('ignores closing while saving and blocks a second submit', async () => {
    let finish!: () => void;
    deps.recordPayment.mockReturnValue(new Promise<void>((r) => (finish = r)));
    open(plan[0]);
    await submit();
    expect(submitButton().textContent?.trim()).toBe('Se salvează...');
    $<HTMLButtonElement>('[aria-label="Close"]').click();
    $<HTMLElement>('[aria-label="Close modal"]').click();
    await submit();
    expect(onClose).not.toHaveBeenCalled();
    expect(deps.recordPayment).toHaveBeenCalledTimes(1);
    finish();
    await settle();
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('closes from the backdrop, Escape on it and Anulează, but not from a click inside', () => {
    open(plan[0]);
    $<HTMLElement>('[role="dialog"]').click();
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = $<HTMLElement>('[aria-label="Close modal"]');
    backdrop.click();
    backdrop.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Anulează')!.click();
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe("RecordPaymentModal near midnight: the proposed day is the school's", () => {
  const zone = process.env.TZ;
  let realSchoolToday: (now?: Date) => string;

  beforeEach(async () => {
    realSchoolToday = (await vi.importActual<typeof import('./payments')>('./payments')).schoolTodayIso;
    deps.schoolTodayIso.mockImplementation((now?: Date) => realSchoolToday(now));
  });
  afterEach(() => {
    vi.useRealTimers();
    process.env.TZ = zone;
  });

  // 15 January: Bucharest is two hours ahead of UTC, Moscow three. At 21:30 UTC Moscow is already
  // on the 16th while the school is still on the 15th; at 22:30 UTC the school is on the 16th
  // while a computer in UTC is still on the 15th.
  it.each([
    ['Europe/Moscow', '2025-01-15T21:30:00Z', '15.01.2025', '2025-01-15'],
    ['UTC', '2025-01-15T21:30:00Z', '15.01.2025', '2025-01-15'],
    ['Europe/Moscow', '2025-01-15T22:30:00Z', '16.01.2025', '2025-01-16'],
    ['UTC', '2025-01-15T22:30:00Z', '16.01.2025', '2025-01-16']
  ])('on a computer in %s at %s it proposes %s and books it unchanged', async (tz, now, shown, iso) => {
    process.env.TZ = tz;
    vi.useFakeTimers({ now: new Date(now), toFake: ['Date'] });
    open(plan[0]);
    expect($<HTMLInputElement>('#payment-date').value).toBe(shown);
    await submit();
    expect(document.body.textContent).not.toContain('Data plății nu poate fi în viitor.');
    expect(deps.recordPayment).toHaveBeenCalledTimes(1);
    expect(deps.recordPayment.mock.calls[0][0]).toMatchObject({ paymentDate: iso });
  });
});
