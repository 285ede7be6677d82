// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, settleTurns, showPage } from '$lib/testing/components';
import { authStore, effectiveSchoolId } from '$lib/testing/fakeAccounts';

const deps = vi.hoisted(() => ({
  loadInvoiceOptions: vi.fn(),
  searchStudents: vi.fn(),
  createInvoice: vi.fn(),
  fetchStudentEnrollments: vi.fn(),
  goto: vi.fn()
}));

vi.mock('$lib/accounts', () => import('$lib/testing/fakeAccounts'));
vi.mock('$app/navigation', () => ({ goto: deps.goto }));
vi.mock('$lib/students/enrollments', async () => {
  const { pickActiveEnrollment } = await vi.importActual<{ pickActiveEnrollment: unknown }>('$lib/students/enrollments');
  return { fetchStudentEnrollments: deps.fetchStudentEnrollments, pickActiveEnrollment };
});
vi.mock('./newInvoice', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./newInvoice')>()),
  loadInvoiceOptions: deps.loadInvoiceOptions,
  createInvoice: deps.createInvoice
}));
vi.mock('$lib/students/search', () => ({ searchStudents: deps.searchStudents }));

import NewInvoicePage from './NewInvoicePage.svelte';

const student = (id: string, first: string, last: string, over: Record<string, unknown> = {}) => ({
  id,
  first_name: first,
  last_name: last,
  cnp: '2900101123456',
  phone: null,
  email: 'ana@exemplu.ro',
  ...over
});
const ana = student('st-ana', 'Ana', 'Pop');
const ion = student('st-ion', 'Ion', 'Stan', { phone: '+40712345678', email: null });

const enrollment = (id: string, status: string, code: string | null, date: string | null) => ({
  id,
  status,
  enrollment_date: date,
  category: code ? { code } : null
});

const options = () => ({
  categories: [
    { id: 'cat-a', code: 'A', name: 'Motociclete', base_price: 1500 },
    { id: 'cat-b', code: 'B', name: 'Autoturisme', base_price: 3000 }
  ],
  presets: [
    {
      id: 'p-default',
      name: 'Trei rate',
      is_default: true,
      installments: [
        { label: 'Avans', percent: 30, due_days: 0 },
        { label: 'Rata 2', percent: 30, due_days: 30 },
        { label: 'Rata 3', percent: 40, due_days: 60 }
      ]
    },
    { id: 'p-full', name: 'Integral', is_default: false, installments: [{ label: 'Tot', percent: 100, due_days: 0 }] }
  ]
});

beforeEach(() => {
  for (const fn of Object.values(deps)) if (typeof fn === 'function' && 'mockReset' in fn) fn.mockReset();
  deps.loadInvoiceOptions.mockResolvedValue(options());
  deps.searchStudents.mockResolvedValue([ana, ion]);
  deps.fetchStudentEnrollments.mockResolvedValue({ data: [enrollment('e-1', 'active', 'B', '2025-01-10')], error: null });
  deps.createInvoice.mockResolvedValue({ id: 'inv-new' });
  deps.goto.mockResolvedValue(undefined);
  authStore.set({ loading: false, schoolId: 'school-1' });
  effectiveSchoolId.set('school-1');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  clearPage();
  vi.restoreAllMocks();
});

const settle = () => settleTurns(10);
const show = () => showPage(NewInvoicePage, {}, 10);

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T;
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const errorBox = () => q('[data-testid="form-error"]')?.textContent?.trim() ?? '';
const optionTexts = (selector: string) => [...q<HTMLSelectElement>(selector).options].map((o) => o.textContent?.trim());

function typeIn(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

async function pickStudent(name: string, typed = 'po') {
  typeIn(q<HTMLInputElement>('#student-search'), typed);
  await settle();
  const entry = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent?.includes(name)) as HTMLElement;
  entry.click();
  await settle();
}

async function submit() {
  q<HTMLFormElement>('form').dispatchEvent(new Event('submit', { cancelable: true }));
  await settle();
}

describe('NewInvoicePage', () => {
  it('offers the school’s services and presets, the default chosen, and previews the plan of the discounted total', async () => {
    await show();
    expect(deps.loadInvoiceOptions).toHaveBeenCalledWith('school-1');
    expect(optionTexts('#category')).toEqual([
      'Selectează categoria',
      'A - Motociclete (1.500,00 RON)',
      'B - Autoturisme (3.000,00 RON)'
    ]);
    expect(optionTexts('#preset')).toEqual(['Selectează preset', 'Trei rate (implicit)', 'Integral']);
    expect(q<HTMLSelectElement>('#preset').value).toBe('p-default');
    expect(q('[data-testid="plan-preview"]')).toBeNull(); // a total of 0 has no plan

    choose(q('#category'), 'cat-b');
    expect(q<HTMLInputElement>('#base-price').value).toBe('3000');
    choose(q('#discount-type'), 'percent');
    typeIn(q('#discount-value'), '10');
    expect(q('[data-testid="invoice-total"]').textContent).toBe('2.700,00 RON');
    const cells = [...q('[data-testid="plan-preview"]').querySelectorAll('tbody tr')].map((r) =>
      [...r.querySelectorAll('td')].map((td) => td.textContent?.trim())
    );
    const today = new Date();
    expect(cells).toHaveLength(3);
    expect(cells[0].slice(0, 3)).toEqual(['Avans', '30\u00a0%', '810,00 RON']);
    expect(cells[2].slice(0, 3)).toEqual(['Rata 3', '40\u00a0%', '1.080,00 RON']);
    expect(cells[0][3]).toBe(
      `${String(today.getDate()).padStart(2, '0')}.${String(today.getMonth() + 1).padStart(2, '0')}.${today.getFullYear()}`
    );

    // back to no category: the price stays; back to no discount: the total is the base again
    choose(q('#category'), '');
    expect(q<HTMLInputElement>('#base-price').value).toBe('3000');
    choose(q('#discount-type'), 'null');
    expect(q('#discount-value')).toBeNull();
    expect(q('[data-testid="invoice-total"]').textContent).toBe('3.000,00 RON');
  });

  it('searches from the second character and shows the chosen student; one live enrolment needs no choice', async () => {
    await show();
    const field = q<HTMLInputElement>('#student-search');
    typeIn(field, 'p');
    await settle();
    expect(deps.searchStudents).not.toHaveBeenCalled();
    await pickStudent('Ion Stan');
    expect(deps.searchStudents).toHaveBeenCalledWith('school-1', 'po');
    expect(field.value).toBe('Ion Stan');
    expect(q('[data-testid="student-panel"]').textContent?.replace(/\s+/g, ' ').trim()).toBe('Nume complet Ion Stan CNP 2900101123456 Telefon +40712345678 Email -');
    expect(deps.fetchStudentEnrollments).toHaveBeenCalledWith('school-1', 'st-ion');
    expect(q('#enrollment')).toBeNull();

    choose(q('#category'), 'cat-a');
    await submit();
    expect(deps.createInvoice).toHaveBeenCalledTimes(1);
    const [{ schoolId, form, enrollmentId, preset }] = deps.createInvoice.mock.calls[0];
    expect([schoolId, form.student_id, form.category_id, form.base_price, enrollmentId, preset.id]).toEqual([
      'school-1',
      'st-ion',
      'cat-a',
      1500,
      'e-1',
      'p-default'
    ]);
    expect(deps.goto).toHaveBeenCalledWith('/dashboard/payments/inv-new');
  });

  it('asks for the enrolment when there are several live ones, and sends the chosen one', async () => {
    deps.fetchStudentEnrollments.mockResolvedValue({
      data: [
        enrollment('e-1', 'active', 'B', '2025-01-10'),
        enrollment('e-2', 'withdrawn', 'A', '2024-05-01'),
        enrollment('e-3', 'pending', null, null)
      ],
      error: null
    });
    await show();
    await pickStudent('Ana Pop');
    expect(optionTexts('#enrollment')).toEqual(['Selectați o înscriere...', 'B (10.01.2025)', '—']);
    choose(q('#category'), 'cat-b');
    await submit();
    expect(errorBox()).toBe('Selectați înscrierea pentru care se creează structura de plată.');
    expect(deps.createInvoice).not.toHaveBeenCalled();
    choose(q('#enrollment'), 'e-3');
    await submit();
    expect(deps.createInvoice.mock.calls[0][0].enrollmentId).toBe('e-3');
  });

  it('sends no enrolment when every one is withdrawn', async () => {
    deps.fetchStudentEnrollments.mockResolvedValue({ data: [enrollment('e-2', 'withdrawn', 'A', null)], error: null });
    await show();
    await pickStudent('Ana Pop');
    expect(q('#enrollment')).toBeNull();
    choose(q('#category'), 'cat-b');
    await submit();
    expect(deps.createInvoice.mock.calls[0][0].enrollmentId).toBeNull();
  });

  it('keeps only the last chosen student’s enrolments when answers come late', async () => {
    let answerAna!: (v: unknown) => void;
    deps.fetchStudentEnrollments.mockImplementation((_school: string, id: string) =>
      id === 'st-ana'
        ? new Promise((resolve) => (answerAna = resolve))
        : Promise.resolve({ data: [enrollment('e-ion', 'active', 'B', null)], error: null })
    );
    await show();
    await pickStudent('Ana Pop');
    await pickStudent('Ion Stan', 'st');
    answerAna({ data: [enrollment('e-a1', 'active', 'A', null), enrollment('e-a2', 'active', 'B', null)], error: null });
    await settle();
    expect(q('#enrollment')).toBeNull();
    choose(q('#category'), 'cat-b');
    await submit();
    expect(deps.createInvoice.mock.calls[0][0]).toMatchObject({ enrollmentId: 'e-ion', form: { student_id: 'st-ion' } });
  });

  it('tells when the enrolments cannot be read and refuses to submit until the student is chosen again', async () => {
    deps.fetchStudentEnrollments.mockResolvedValueOnce({ data: null, error: { message: 'timeout', code: '57014' } });
    await show();
    await pickStudent('Ana Pop');
    expect(errorBox()).toBe('Eroare la încărcarea înscrierilor: A apărut o eroare. Vă rugăm să încercați din nou.');
    choose(q('#category'), 'cat-b');
    await submit();
    expect(errorBox()).toBe('Înscrierile cursantului nu au putut fi încărcate. Selectați din nou cursantul.');
    await pickStudent('Ana Pop', 'pop');
    await submit();
    expect(deps.createInvoice).toHaveBeenCalledTimes(1);
  });

  it('drops the chosen student when the name is edited', async () => {
    await show();
    await pickStudent('Ana Pop');
    typeIn(q<HTMLInputElement>('#student-search'), 'Ana Po');
    await settle();
    expect(q('[data-testid="student-panel"]')).toBeNull();
    choose(q('#category'), 'cat-b');
    await submit();
    expect(errorBox()).toBe('Selectați un cursant');
  });

  it.each([
    ['fixed', '3000.01', 'Discountul nu poate depăși prețul de bază'],
    ['percent', '101', 'Discountul procentual nu poate depăși 100%'],
    ['percent', '12,25%', 'Introduceți o valoare validă pentru discount'],
    ['fixed', '3.000,01', 'Discountul nu poate depăși prețul de bază'],
    ['fixed', '2,850.50', 'Introduceți o valoare validă pentru discount']
  ])('refuses a %s discount of %s', async (kind, value, message) => {
    await show();
    await pickStudent('Ana Pop');
    choose(q('#category'), 'cat-b');
    choose(q('#discount-type'), kind);
    typeIn(q('#discount-value'), value);
    await submit();
    expect(errorBox()).toBe(message);
    expect(deps.createInvoice).not.toHaveBeenCalled();
  });

  it.each<[string, string, string]>([
    ['fixed', '1.000', '2.000,00 RON'],
    ['fixed', '1.000,5', '1.999,50 RON'],
    ['percent', '12,25', '2.632,50 RON']
  ])('a %s discount typed "%s" gives a total of %s and is sent as read', async (kind, typed, total) => {
    await show();
    await pickStudent('Ana Pop');
    choose(q('#category'), 'cat-b');
    choose(q('#discount-type'), kind);
    typeIn(q('#discount-value'), typed);
    expect(q('[data-testid="invoice-total"]')!.textContent).toBe(total);
    await submit();
    expect(deps.createInvoice.mock.calls[0][0].form).toMatchObject({ discount_type: kind, discount_value: typed });
  });

  it('words a lost connection in Romanian', async () => {
    deps.createInvoice.mockRejectedValueOnce(new TypeError('Load failed'));
    await show();
    await pickStudent('Ana Pop');
    choose(q('#category'), 'cat-b');
    await submit();
    expect(errorBox()).toBe('Eroare la crearea facturii: Conexiune indisponibilă. Verificați internetul și reîncercați.');
  });

  it('shows a refused creation in Romanian, keeps the form and can be sent again', async () => {
    let fail!: (e: unknown) => void;
    deps.createInvoice.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    await show();
    await pickStudent('Ana Pop');
    choose(q('#category'), 'cat-b');
    await submit();
    const button = q<HTMLButtonElement>('button[type="submit"]');
    expect([button.textContent?.trim(), button.disabled]).toEqual(['Se creează...', true]);
    fail({ message: 'permission denied for function create_invoice_with_schedule', code: '42501' });
    await settle();
    expect(errorBox()).toBe('Eroare la crearea facturii: A apărut o eroare. Vă rugăm să încercați din nou.');
    expect([button.textContent?.trim(), button.disabled]).toEqual(['Creează factură', false]);
    expect(deps.goto).not.toHaveBeenCalled();
    expect(q<HTMLSelectElement>('#category').value).toBe('cat-b');
    await submit();
    expect(deps.goto).toHaveBeenCalledWith('/dashboard/payments/inv-new');
  });

  it('reads nothing without a school and reloads the lists for another school', async () => {
    effectiveSchoolId.set('');
    await show();
    expect(deps.loadInvoiceOptions).not.toHaveBeenCalled();
    effectiveSchoolId.set('school-2');
    await settle();
    expect(deps.loadInvoiceOptions).toHaveBeenCalledWith('school-2');
    expect(text()).toContain('Informații cursant');
  });

  it.each([
    {
      name: 'the presets refused',
      answer: () => ({ ...options(), presets: [], presetsError: { code: '42501', message: 'permission denied for table payment_presets' } }),
      failed: ['Preseturile de plată nu au putut fi încărcate.'],
      offered: '#category'
    },
    {
      name: 'the services refused',
      answer: () => ({ ...options(), categories: [], categoriesError: { code: '', message: 'TypeError: Load failed' } }),
      failed: ['Serviciile școlii nu au putut fi încărcate. Conexiune indisponibilă. Verificați internetul și reîncercați.'],
      offered: '#preset'
    }
  ])('with $name it says what could not be loaded, offers no empty choice, and a retry reads again', async ({ answer, failed, offered }) => {
    deps.loadInvoiceOptions.mockResolvedValueOnce(answer());
    await show();
    const blocks = [...document.querySelectorAll('[data-load-failed]')];
    expect(blocks.map((b) => b.firstElementChild?.textContent?.trim())).toEqual(failed);
    expect(text()).not.toMatch(/permission denied|Load failed/);
    // the list that was read is offered; the other has no select standing empty
    expect(q(offered)).not.toBeNull();
    expect(document.querySelectorAll('select#category, select#preset')).toHaveLength(1);
    (blocks[0].querySelector('button') as HTMLButtonElement).click();
    await settle();
    expect(deps.loadInvoiceOptions).toHaveBeenCalledTimes(2);
    expect(document.querySelector('[data-load-failed]')).toBeNull();
    expect(optionTexts('#preset')).toEqual(['Selectează preset', 'Trei rate (implicit)', 'Integral']);
    expect(q<HTMLSelectElement>('#preset').value).toBe('p-default');
    expect(optionTexts('#category')).toHaveLength(3);
  });

  it('says both lists could not be loaded when the read itself fails', async () => {
    deps.loadInvoiceOptions.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await show();
    expect([...document.querySelectorAll('[data-load-failed]')].map((b) => b.firstElementChild?.textContent?.trim())).toEqual([
      'Serviciile școlii nu au putut fi încărcate. Conexiune indisponibilă. Verificați internetul și reîncercați.',
      'Preseturile de plată nu au putut fi încărcate. Conexiune indisponibilă. Verificați internetul și reîncercați.'
    ]);
    expect(document.querySelector('select#category, select#preset')).toBeNull();
  });
});
