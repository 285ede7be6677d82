// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage } from '$lib/testing/components';
import { settle, type FakeQuery } from './fakeBackend';
import { computerTodayIso } from '$lib/shell/dates';

const h = vi.hoisted(() => ({
  answer: (_q: FakeQuery): { data: unknown; error: unknown } => ({ data: [], error: null }),
  categories: [] as unknown[],
  vehicles: [] as unknown[],
  instructors: [] as unknown[],
  presets: [] as unknown[]
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  const { fakeClient } = await import('./fakeBackend');
  return {
    supabase: fakeClient((q) => h.answer(q)).client,
    effectiveSchoolId: writable('school-1'),
    authStore: writable({ loading: false, schoolId: 'school-1' }),
    getCurrentUserId: vi.fn(async () => 'user-1'),
    listCategories: vi.fn(async () => h.categories),
    listInstructors: vi.fn(async () => h.instructors),
    listVehicles: vi.fn(async () => h.vehicles)
  };
});

vi.mock('$lib/students/enrollments', () => ({
  enrollmentsService: { createEnrollment: vi.fn(), updateEnrollment: vi.fn(), nextEnrollmentNumber: vi.fn() }
}));

vi.mock('$lib/students/series', () => ({
  seriesService: {
    fetchActiveSeries: vi.fn(async () => ({ data: [], error: null })),
    fetchGroups: vi.fn(async () => ({ data: [], error: null })),
    checkGroupCapacity: vi.fn(),
    fetchSchoolGroupSettings: vi.fn()
  }
}));

vi.mock('$lib/finance/paymentStructure', async (original) => ({
  ...(await original<typeof import('$lib/finance/paymentStructure')>()),
  createPaymentStructure: vi.fn(async () => ({ id: 'invoice-1' }))
}));

vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));

import EnrollmentForm from './EnrollmentForm.svelte';
import { enrollmentsService } from '$lib/students/enrollments';

const { createEnrollment, updateEnrollment, nextEnrollmentNumber } = enrollmentsService;
import { createPaymentStructure } from '$lib/finance/paymentStructure';
import type { Enrollment } from '$lib/students/enrollments';
import { showToast } from '$lib/shell/toasts';
import { NO_INVOICE_PRICE_UNREAD } from './enrollmentRules';

const cat = (id: string, code: string, base_price = 0) => ({ id, code, name: `Categoria ${code}`, base_price, is_active: true });
const car = (id: string, category: string | null, is_trailer = false) => ({
  id,
  registration_number: id.toUpperCase(),
  category,
  is_trailer,
  is_active: true
});

const onSuccess = vi.fn();

function render(enrollment: Partial<Enrollment> | null = null) {
  mountPage(EnrollmentForm, { studentId: 'student-1', enrollment: enrollment as Enrollment | null, onSuccess, onCancel: () => {} });
  flushSync();
}

const el = <T extends Element>(selector: string) => document.querySelector(selector) as T;
const text = () => document.body.textContent ?? '';
const saveButton = () => el<HTMLButtonElement>('button[type="submit"]');

function choose(selector: string, value: string) {
  const select = el<HTMLSelectElement>(selector);
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

async function submit() {
  el<HTMLFormElement>('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await settle();
}

beforeEach(() => {
  vi.clearAllMocks();
  h.categories = [cat('cat-b', 'B', 2500), cat('cat-be', 'BE', 1000), cat('cat-free', 'C', 0)];
  h.vehicles = [car('car-b', 'B'), car('car-c', 'C'), car('rem-1', 'BE', true)];
  h.instructors = [];
  h.presets = [];
  h.answer = (q) => {
    if (q.table === 'categories' && q.single) {
      const id = q.filters.find((f) => f[1] === 'id')?.[2];
      return { data: h.categories.find((c) => (c as { id: string }).id === id) ?? null, error: null };
    }
    if (q.table === 'categories') return { data: h.categories, error: null };
    if (q.table === 'payment_presets') return { data: h.presets, error: null };
    if (q.table === 'student_invoices') return { data: null, error: null };
    return { data: [], error: null };
  };
  vi.mocked(nextEnrollmentNumber).mockResolvedValue('17');
  vi.mocked(createEnrollment).mockImplementation(async (_s, input) => ({
    data: { id: 'new-1', ...input } as never,
    error: null
  }));
  vi.mocked(updateEnrollment).mockImplementation(async (id, changes) => ({ data: { id, ...changes } as never, error: null }));
  vi.mocked(createPaymentStructure).mockClear();
  onSuccess.mockClear();
});

afterEach(clearPage);

describe('EnrollmentForm', () => {
  it('a save without category shows the message and disables saving until a category is chosen', async () => {
    render();
    await settle();
    await submit();
    expect(text()).toContain('Categoria este obligatorie');
    expect(saveButton().disabled).toBe(true);
    expect(createEnrollment).not.toHaveBeenCalled();

    choose('#enrollment-category', 'cat-b');
    await settle();
    expect(text()).not.toContain('Categoria este obligatorie');
    expect(saveButton().disabled).toBe(false);
  });

  it('proposes the registration number, but never over a number typed first', async () => {
    let release: (v: string) => void = () => {};
    vi.mocked(nextEnrollmentNumber).mockReturnValue(new Promise((r) => (release = r)));
    render();
    const field = el<HTMLInputElement>('#enrollment-number');
    field.value = '5/2025';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    release('17');
    await settle();
    expect(field.value).toBe('5/2025');

    clearPage();
    vi.mocked(nextEnrollmentNumber).mockResolvedValue('17');
    render();
    await settle();
    expect(el<HTMLInputElement>('#enrollment-number').value).toBe('17');
  });

  it('changing BE to B clears vehicle and trailer, hides the trailer field and stores no trailer', async () => {
    render();
    await settle();
    choose('#enrollment-category', 'cat-be');
    await settle();
    const offered = Array.from(el<HTMLSelectElement>('#enrollment-vehicle').options).map((o) => o.value);
    expect(offered).toEqual(['', 'car-b']);
    choose('#enrollment-vehicle', 'car-b');
    choose('#enrollment-trailer', 'rem-1');
    choose('#enrollment-category', 'cat-b');
    await settle();
    expect(el('#enrollment-trailer')).toBeNull();
    expect(el<HTMLSelectElement>('#enrollment-vehicle').value).toBe('');
    await submit();
    expect(createEnrollment).toHaveBeenCalledWith(
      'school-1',
      expect.objectContaining({ category_id: 'cat-b', vehicle_id: null, trailer_id: null, enrollment_number: '17' })
    );
  });

  it('a C vehicle picked before choosing B fails the save with the vehicle message', async () => {
    render();
    await settle();
    choose('#enrollment-vehicle', 'car-c');
    choose('#enrollment-category', 'cat-b');
    await settle();
    await submit();
    expect(text()).toContain('Autovehiculul selectat (categoria C) nu poate fi folosit pentru categoria B.');
    expect(createEnrollment).not.toHaveBeenCalled();
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('editing a withdrawn enrolment shows "Retras" and never sends a status', async () => {
    render({
      id: 'enr-1',
      category_id: 'cat-b',
      status: 'withdrawn',
      enrollment_date: '2025-01-10',
      vehicle_id: 'car-c',
      group_id: null
    });
    await settle();
    expect(el('#enrollment-status')?.textContent).toBe('Retras');
    await submit();
    expect(updateEnrollment).toHaveBeenCalledTimes(1);
    const changes = vi.mocked(updateEnrollment).mock.calls[0][1];
    expect(changes).not.toHaveProperty('status');
    // the stored misfit vehicle is kept while neither it nor the category changed
    expect(changes).toMatchObject({ vehicle_id: 'car-c', enrollment_date: '2025-01-10' });
    expect(onSuccess).toHaveBeenCalled();
  });

  it('makes the invoice only with a preset and a price above 0', async () => {
    h.presets = [
      { id: 'p-other', name: 'Două rate', is_default: false, installments: [{ percent: 50, due_days: 0 }, { percent: 50, due_days: 30 }] },
      { id: 'p-default', name: 'Integral', is_default: true, installments: [{ percent: 100, due_days: 0 }] }
    ];
    render();
    await settle();
    expect(el<HTMLSelectElement>('#enrollment-preset').value).toBe('p-default');
    choose('#enrollment-category', 'cat-b');
    await settle();
    expect(text()).toContain('Preț final:2.500,00 RON');
    await submit();
    expect(createPaymentStructure).toHaveBeenCalledWith(
      expect.objectContaining({
        schoolId: 'school-1',
        studentId: 'student-1',
        enrollmentId: 'new-1',
        basePrice: 2500,
        preset: expect.objectContaining({ id: 'p-default' }),
        scheduleStart: computerTodayIso(),
        userId: 'user-1'
      })
    );

    vi.mocked(createPaymentStructure).mockClear();
    clearPage();
    render();
    await settle();
    choose('#enrollment-category', 'cat-free');
    await settle();
    await submit();
    expect(createEnrollment).toHaveBeenCalled();
    expect(createPaymentStructure).not.toHaveBeenCalled();
  });

  it('refuses a discount typed with its sign before anything is saved, and saves the one typed as a number', async () => {
    h.presets = [{ id: 'p-default', name: 'Integral', is_default: true, installments: [{ percent: 100, due_days: 0 }] }];
    render();
    await settle();
    choose('#enrollment-category', 'cat-b');
    await settle();
    const tickBox = el<HTMLInputElement>('input[type="checkbox"]');
    tickBox.click();
    flushSync();
    const value = el<HTMLInputElement>('#discount-value');
    const type = (t: string) => {
      value.value = t;
      value.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    type('12,25%');
    expect(el('[role="alert"]')?.textContent).toBe('Introduceți o valoare validă pentru discount');
    expect(saveButton().disabled).toBe(true);
    await submit();
    expect(createEnrollment).not.toHaveBeenCalled();
    expect(createPaymentStructure).not.toHaveBeenCalled();

    type('12,25');
    expect(text()).toContain('Preț final:2.193,75 RON');
    await submit();
    expect(createEnrollment).toHaveBeenCalledTimes(1);
    expect(createPaymentStructure).toHaveBeenCalledWith(
      expect.objectContaining({ applyDiscount: true, discountType: 'percent', discountValue: '12,25', basePrice: 2500 })
    );
  });

  it('a save made while the price is still being read waits for it; a failed price read says why there is no invoice', async () => {
    h.presets = [{ id: 'p-default', name: 'Integral', is_default: true, installments: [{ percent: 100, due_days: 0 }] }];
    let release: () => void = () => {};
    const answer = h.answer;
    h.answer = (q) => {
      if (q.table === 'categories' && q.single) {
        return new Promise((resolve) => (release = () => resolve(answer(q)))) as never;
      }
      return answer(q);
    };
    render();
    await settle();
    choose('#enrollment-category', 'cat-b');
    await settle();
    const saved = submit();
    await settle();
    expect(createPaymentStructure).not.toHaveBeenCalled();
    release();
    await saved;
    await settle();
    expect(createPaymentStructure).toHaveBeenCalledWith(expect.objectContaining({ basePrice: 2500, enrollmentId: 'new-1' }));

    vi.mocked(createPaymentStructure).mockClear();
    clearPage();
    h.answer = (q) => (q.table === 'categories' && q.single ? { data: null, error: { message: 'timeout' } } : answer(q));
    render();
    await settle();
    choose('#enrollment-category', 'cat-b');
    await settle();
    await submit();
    expect(createEnrollment).toHaveBeenCalled();
    expect(createPaymentStructure).not.toHaveBeenCalled();
    expect(showToast).toHaveBeenCalledWith(NO_INVOICE_PRICE_UNREAD, 'error');
    expect(onSuccess).toHaveBeenCalled();
  });

  it('shows the back end\'s refusal in the banner and keeps the values', async () => {
    vi.mocked(createEnrollment).mockResolvedValue({ data: null, error: { code: '23503', message: 'fk' } });
    render();
    await settle();
    choose('#enrollment-category', 'cat-b');
    await settle();
    await submit();
    expect(el('[role="alert"]')?.textContent).toBe('Referință invalidă');
    expect(el<HTMLSelectElement>('#enrollment-category').value).toBe('cat-b');
    expect(onSuccess).not.toHaveBeenCalled();
  });
});
