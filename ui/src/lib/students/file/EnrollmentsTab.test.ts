// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { settle } from './fakeBackend';

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    supabase: {},
    getCurrentUserId: vi.fn(),
    writeAuditLog: vi.fn(),
    effectiveSchoolId: writable('school-1'),
    authStore: writable({ loading: false, schoolId: 'school-1' })
  };
});

vi.mock('$lib/students/enrollments', async (original) => ({
  ...(await original<typeof import('$lib/students/enrollments')>()),
  enrollmentsService: {
    fetchStudentEnrollments: vi.fn(),
    deleteEnrollment: vi.fn(),
    undoEnrollmentWithdrawal: vi.fn(),
    fetchWithdrawalPreview: vi.fn(),
    withdrawEnrollment: vi.fn()
  }
}));
vi.mock('$lib/students/series', () => ({
  seriesService: { checkGroupCapacity: vi.fn(), fetchSchoolGroupSettings: vi.fn(), autoCreateNextGroup: vi.fn() }
}));
vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: vi.fn() }));
// the form has its own tests; here it only has to open
vi.mock('./EnrollmentForm.svelte', () => ({ default: function EnrollmentFormStub() {} }));

import EnrollmentsTab from './EnrollmentsTab.svelte';
import WithdrawEnrollmentDialog from './WithdrawEnrollmentDialog.svelte';
import { enrollmentsService, type Enrollment } from '$lib/students/enrollments';
import { showToast } from '$lib/shell/toasts';
import { confirmAction } from '$lib/shell/dialogs';

const { fetchStudentEnrollments, deleteEnrollment, undoEnrollmentWithdrawal, fetchWithdrawalPreview, withdrawEnrollment } =
  enrollmentsService;

const enrollment = (over: Partial<Enrollment>): Enrollment =>
  ({
    id: 'e1',
    status: 'active',
    category_id: 'c1',
    enrollment_date: '2025-03-01',
    enrollment_number: '12',
    arr_registry: null,
    category: { code: 'B', name: 'Autoturism' },
    instructor: null,
    professor: null,
    vehicle: null,
    trailer: null,
    group: null,
    withdrawal_snapshot: null,
    withdrawn_on: null,
    withdrawal_reason: null,
    completion_date: null,
    notes: null,
    ...over
  }) as Enrollment;

let app: ReturnType<typeof mount> | null = null;
const onEnrollmentChange = vi.fn();
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const button = (label: string) =>
  Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const click = async (el: Element | undefined) => {
  (el as HTMLElement).click();
  await settle();
};

function setOnline(value: boolean) {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => value });
  window.dispatchEvent(new Event(value ? 'online' : 'offline'));
  flushSync();
}

beforeEach(() => {
  vi.clearAllMocks();
  setOnline(true);
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

async function renderTab(list: Enrollment[]) {
  vi.mocked(fetchStudentEnrollments).mockResolvedValue({ data: list, error: null });
  app = mount(EnrollmentsTab, { target: document.body, props: { studentId: 's1', onEnrollmentChange } });
  await settle();
}

describe('EnrollmentsTab', () => {
  it('a student without enrolments shows the empty card under "Servicii (0)"', async () => {
    await renderTab([]);
    expect(fetchStudentEnrollments).toHaveBeenCalledWith('school-1', 's1');
    expect(text()).toContain('Servicii (0)');
    expect(text()).toContain('Nu există servicii pentru acest cursant.');
    await click(button('Adaugă primul serviciu'));
    expect(text()).toContain('Adaugă serviciu nou');
    expect(button('Adaugă serviciu')).toBeUndefined();
  });

  it('a list that cannot be read is said with "Reîncearcă", never as a student without services', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.mocked(fetchStudentEnrollments).mockResolvedValueOnce({ data: null, error: { code: '57014', message: '' } } as never);
    await renderTab([]);
    expect(document.querySelector('[data-load-failed]')?.textContent).toContain('Eroare la încărcarea serviciilor.');
    expect(text()).not.toContain('Nu există servicii');
    await click(button('Reîncearcă'));
    expect(document.querySelector('[data-load-failed]')).toBeNull();
    expect(text()).toContain('Servicii (0)');
  });

  it('shows the enrolment facts, and a withdrawn one without snapshot offers neither withdrawal nor undo', async () => {
    await renderTab([
      enrollment({
        id: 'e2',
        status: 'withdrawn',
        withdrawn_on: '2025-05-02',
        withdrawal_reason: 'Mutat',
        vehicle: { registration_number: 'B-01-ABC' } as never,
        trailer: { registration_number: 'B-02-REM' } as never,
        instructor: { first_name: 'Ion', last_name: 'Popa' } as never
      })
    ]);
    expect(text()).toContain('Retras la 02.05.2025 – Mutat');
    expect(text()).toContain('B-01-ABC + B-02-REM');
    expect(text()).toContain('Popa Ion');
    expect(text()).toContain('B (Autoturism)');
    expect(button('Retragere')).toBeUndefined();
    expect(button('Anulează retragerea')).toBeUndefined();
  });

  it('deletes after confirmation, asking about "N/A" without a category, then reloads and reports', async () => {
    await renderTab([enrollment({ category: null })]);
    vi.mocked(deleteEnrollment).mockResolvedValue({ error: null });
    await click(document.querySelector('button[title="Șterge"]')!);
    expect(text()).toContain('Sigur doriți să ștergeți serviciul pentru categoria N/A?');
    await click(button('Șterge'));
    expect(deleteEnrollment).toHaveBeenCalledWith('e1');
    expect(fetchStudentEnrollments).toHaveBeenCalledTimes(2);
    expect(onEnrollmentChange).toHaveBeenCalledTimes(1);
    expect(text()).not.toContain('Confirmare ștergere');
  });

  it('a failed deletion keeps the dialog open and shows the reason in the banner', async () => {
    await renderTab([enrollment({})]);
    vi.mocked(deleteEnrollment).mockResolvedValue({ error: { code: 'PGRST116', message: 'none' } });
    await click(document.querySelector('button[title="Șterge"]')!);
    await click(button('Șterge'));
    expect(text()).toContain('Înregistrarea nu a fost găsită');
    expect(text()).toContain('Confirmare ștergere');
    expect(onEnrollmentChange).not.toHaveBeenCalled();
  });

  it('undoes a withdrawal only after confirmation', async () => {
    await renderTab([enrollment({ status: 'withdrawn', withdrawal_snapshot: { version: 1 } })]);
    vi.mocked(confirmAction).mockResolvedValueOnce(false);
    await click(button('Anulează retragerea'));
    expect(undoEnrollmentWithdrawal).not.toHaveBeenCalled();

    vi.mocked(confirmAction).mockResolvedValueOnce(true);
    vi.mocked(undoEnrollmentWithdrawal).mockResolvedValue({ error: null });
    await click(button('Anulează retragerea'));
    expect(confirmAction).toHaveBeenLastCalledWith({
      title: 'Anulează retragerea',
      message: 'Anulați retragerea? Ratele anulate redevin de plată.',
      confirmLabel: 'Anulează retragerea'
    });
    expect(showToast).toHaveBeenCalledWith('Retragerea a fost anulată', 'success');
    expect(onEnrollmentChange).toHaveBeenCalledTimes(1);
  });

  it('going offline disables withdrawal', async () => {
    await renderTab([enrollment({})]);
    expect(button('Retragere')!.disabled).toBe(false);
    setOnline(false);
    expect(button('Retragere')!.disabled).toBe(true);
    expect(button('Retragere')!.title).toBe('Necesită conexiune la internet');
  });
});

describe('WithdrawEnrollmentDialog', () => {
  const onDone = vi.fn();
  async function renderDialog() {
    app = mount(WithdrawEnrollmentDialog, {
      target: document.body,
      props: { enrollment: enrollment({}), schoolId: 'school-1', onClose: () => {}, onDone }
    });
    await settle();
  }
  const reason = () => document.querySelector('#withdraw-reason') as HTMLTextAreaElement;
  const typeReason = (value: string) => {
    reason().value = value;
    reason().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };

  it('lists what stays paid and what is cancelled, needs a reason, and ends with the amount in lei', async () => {
    vi.mocked(fetchWithdrawalPreview).mockResolvedValue({
      paidTotal: 200,
      cancelTotal: 1234.5,
      items: [{ id: 'i2', installmentNumber: 2, dueDate: '2025-02-01', cancelAmount: 300, split: true }]
    });
    vi.mocked(withdrawEnrollment).mockResolvedValue({ data: { cancelled_total: 1234.5 }, error: null });
    await renderDialog();
    expect(text()).toContain('Achitat (rămâne încasat): 200,00 RON');
    expect(text()).toContain('Rata 2 – scadentă 01.02.2025 – 300,00 RON (parțial achitată)');
    const confirm = button('Confirmă retragerea')!;
    typeReason('   ');
    expect(confirm.disabled).toBe(true);
    typeReason('  Mutat în alt oraș ');
    expect(confirm.disabled).toBe(false);
    setOnline(false);
    expect(confirm.disabled).toBe(true);
    setOnline(true);
    await click(confirm);
    expect(withdrawEnrollment).toHaveBeenCalledWith('e1', expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), 'Mutat în alt oraș');
    expect(showToast).toHaveBeenCalledWith('Înscrierea a fost retrasă. S-au anulat 1.234,50 lei.', 'success');
    expect(onDone).toHaveBeenCalled();
  });

  it('a preview that cannot be read keeps the withdrawal from being confirmed', async () => {
    vi.mocked(fetchWithdrawalPreview).mockRejectedValue({ code: '22P02', message: 'bad' });
    await renderDialog();
    typeReason('Motiv');
    expect(text()).toContain('Identificator invalid');
    expect(button('Confirmă retragerea')!.disabled).toBe(true);
  });

  it('a refusal of the back end stays in the dialog with its own message', async () => {
    vi.mocked(fetchWithdrawalPreview).mockResolvedValue({ paidTotal: 0, cancelTotal: 0, items: [] });
    vi.mocked(withdrawEnrollment).mockResolvedValue({ data: null, error: { code: '55000', message: 'Înscrierea este deja retrasă.' } });
    await renderDialog();
    typeReason('Motiv');
    await click(button('Confirmă retragerea'));
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Înscrierea este deja retrasă.');
    expect(onDone).not.toHaveBeenCalled();
  });
});
