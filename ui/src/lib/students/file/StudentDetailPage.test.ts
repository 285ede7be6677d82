// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { settle, type FakeQuery } from './fakeBackend';

const h = vi.hoisted(() => ({
  answer: (_q: FakeQuery): { data: unknown; error: unknown } => ({ data: null, error: null }),
  queries: [] as FakeQuery[],
  url: new URL('http://localhost/dashboard/students/s1'),
  params: { id: 's1' } as Record<string, string>,
  school: 'school-1',
  authSchool: 'school-1' as string | null,
  tabs: { payments: [] as Array<Record<string, unknown>>, documents: [] as Array<Record<string, unknown>> },
  enrollmentChange: null as null | (() => void)
}));

vi.mock('$app/state', () => ({
  page: {
    get url() {
      return h.url;
    },
    get params() {
      return h.params;
    }
  }
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  const { fakeClient } = await import('./fakeBackend');
  const fake = fakeClient((q) => {
    h.queries.push(q);
    return h.answer(q);
  });
  return {
    supabase: fake.client,
    effectiveSchoolId: { subscribe: (fn: (v: string) => void) => writable(h.school).subscribe(fn) },
    authStore: { subscribe: (fn: (v: unknown) => void) => writable({ loading: false, schoolId: h.authSchool }).subscribe(fn) }
  };
});

vi.mock('$lib/students/studentsStore', async () => {
  const { writable } = await import('svelte/store');
  return { studentsStore: writable({ students: [] }), paymentStatusStore: { invalidate: vi.fn() } };
});
vi.mock('$lib/students/series', () => ({ fetchGroup: vi.fn(), fetchStudentGroupHistory: vi.fn() }));
vi.mock('$lib/dashboard/figures', () => ({ invalidateDashboardStats: vi.fn() }));
vi.mock('$lib/finance/StudentPaymentsTab.svelte', () => ({
  default: (_anchor: unknown, props: Record<string, unknown>) => void h.tabs.payments.push(props)
}));
vi.mock('$lib/documents/StudentDocumentsTab.svelte', () => ({
  default: (_anchor: unknown, props: Record<string, unknown>) => void h.tabs.documents.push(props)
}));
// the lessons tab has tests of its own
vi.mock('$lib/lessons/LessonsTab.svelte', () => ({ default: function LessonsTabStub() {} }));
vi.mock('$lib/students/exams/FileTab.svelte', () => ({ default: function FileTabStub() {} }));
vi.mock('$lib/students/exams/ExamsTab.svelte', () => ({ default: function ExamsTabStub() {} }));
vi.mock('$lib/students/file/EnrollmentsTab.svelte', () => ({
  default: (_anchor: unknown, props: { onEnrollmentChange: () => void }) => void (h.enrollmentChange = props.onEnrollmentChange)
}));

import StudentDetailPage from '../../../routes/dashboard/students/[id]/+page.svelte';
import { paymentStatusStore } from '$lib/students/studentsStore';
import { invalidateDashboardStats } from '$lib/dashboard/figures';
import { fetchGroup, fetchStudentGroupHistory } from '$lib/students/series';
import { goto } from '$app/navigation';

const student = {
  id: 's1',
  school_id: 'school-1',
  first_name: 'Ana',
  last_name: 'Pop',
  status: 'active',
  cnp: '2950101123456',
  category_id: 'cat-a',
  group_id: 'g1',
  instructor_id: null,
  professor_id: null,
  id_document_type: 'pasaport',
  id_number: '123456'
};

let app: ReturnType<typeof mount> | null = null;
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const studentReads = () => h.queries.filter((q) => q.table === 'students').length;

async function render(search = '') {
  h.url = new URL(`http://localhost/dashboard/students/${h.params.id}${search}`);
  app = mount(StudentDetailPage, { target: document.body });
  await settle();
}

beforeEach(() => {
  vi.clearAllMocks();
  h.queries = [];
  h.params = { id: 's1' };
  h.school = 'school-1';
  h.authSchool = 'school-1';
  h.tabs.payments = [];
  h.tabs.documents = [];
  h.answer = (q) => {
    if (q.table === 'students') return { data: student, error: null };
    if (q.table === 'student_enrollments') return { data: [{ category: { code: 'B' } }, { category: { code: 'C' } }], error: null };
    if (q.table === 'categories') return { data: { id: 'cat-a', code: 'A' }, error: null };
    return { data: null, error: null };
  };
  vi.mocked(fetchGroup).mockResolvedValue({ data: { id: 'g1', name: 'Grupa 3', series: null, student_count: 4 }, error: null } as never);
  vi.mocked(fetchStudentGroupHistory).mockResolvedValue({ data: [], error: null });
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('StudentDetailPage', () => {
  it.each([
    [{ code: '22P02', message: 'invalid input syntax for type uuid' }, 'Cursantul nu a fost găsit'],
    [{ code: 'PGRST116', message: '0 rows' }, 'Cursantul nu a fost găsit sau nu aparține școlii selectate'],
    [{ code: '42501', message: 'permission denied' }, 'Nu s-a putut încărca cursantul']
  ])('a failed read (%j) shows "%s"', async (error, message) => {
    h.answer = () => ({ data: null, error });
    await render();
    expect(text()).toContain('Eroare la încărcare');
    expect(text()).toContain(message);
    expect(document.querySelector('a[href="/dashboard/students"]')?.textContent).toBe('Înapoi la listă');
  });

  it('without any school says so once sign-in has settled', async () => {
    h.school = '';
    h.authSchool = null;
    await render();
    expect(text()).toContain('Școala nu a putut fi identificată');
    expect(studentReads()).toBe(0);
  });

  it('reads the student of the effective school and shows the header with the active categories', async () => {
    await render();
    const read = h.queries.find((q) => q.table === 'students')!;
    expect(read.filters).toEqual(
      expect.arrayContaining([
        ['eq', 'id', 's1'],
        ['eq', 'school_id', 'school-1'],
        ['is', 'deleted_at', null]
      ])
    );
    expect(document.title).toBe('Ana Pop - Tarvelin');
    expect(text()).toContain('Categorie: B, C');
    expect(text()).toContain('CNP: 2950101123456');
    // the overview shows the identity document under its own label
    expect(text()).toContain('Pașaport');
    expect(text()).toMatch(/Pașaport Număr ?123456/);
    // the active enrolments are read together with the student, not after it
    expect(h.queries.slice(0, 2).map((q) => q.table).sort()).toEqual(['student_enrollments', 'students']);
    // the data tabs arrive after the overview is drawn and wait hidden
    await vi.waitFor(() => expect(h.tabs.payments).toHaveLength(1));
    expect(h.tabs.payments.map((p) => p.active)).toEqual([false]);
    expect(h.tabs.documents.map((p) => p.active)).toEqual([false]);
  });

  it('opens the tab named in the address; payments and documents stay mounted with the loaded records', async () => {
    await render('?tab=payments');
    expect(h.tabs.payments).toHaveLength(1);
    expect(h.tabs.documents).toHaveLength(1);
    const payments = h.tabs.payments[0];
    expect(payments.active).toBe(true);
    expect(h.tabs.documents[0].active).toBe(false);
    expect(payments.schoolId).toBe('school-1');
    expect((payments.student as { id: string }).id).toBe('s1');
    expect((payments.category as { code: string }).code).toBe('A');
    expect((payments.group as { name: string }).name).toBe('Grupa 3');
  });

  it('a click on a tab shows it at once and writes it into the address', async () => {
    await render();
    await vi.waitFor(() => expect(h.tabs.payments).toHaveLength(1));
    const tabButton = Array.from(document.querySelectorAll('nav[aria-label="Tabs"] button')).find((b) => b.textContent === 'Plăți');
    (tabButton as HTMLButtonElement).click();
    // shown before the router has changed the address (goto is a stand-in here)
    flushSync();
    expect(h.tabs.payments[0].active).toBe(true);
    expect(text()).not.toContain('Informații Personale');
    expect(tabButton?.getAttribute('aria-current')).toBe('page');
    expect(goto).toHaveBeenCalledWith('/dashboard/students/s1?tab=payments', { replaceState: true, noScroll: true, keepFocus: true });
  });

  it('an unknown tab shows the bar without content', async () => {
    await render('?tab=altceva');
    expect(text()).toContain('Prezentare Generală');
    expect(text()).not.toContain('Informații Personale');
  });

  it('an enrolment change drops the payment alerts and figures, reads the student again and reloads the payments tab', async () => {
    await render('?tab=enrollments');
    expect(studentReads()).toBe(1);
    const mountedBefore = h.tabs.payments.length;
    h.enrollmentChange!();
    // the file stays on screen while the student is read again
    expect(text()).toContain('Categorie: B, C');
    await settle();
    expect(paymentStatusStore.invalidate).toHaveBeenCalledTimes(1);
    expect(invalidateDashboardStats).toHaveBeenCalledTimes(1);
    expect(studentReads()).toBe(2);
    expect(h.tabs.payments.length).toBe(mountedBefore + 1);
    expect(h.tabs.documents).toHaveLength(1);
  });

  it('the group history is read once when shown; without rows it names the present group', async () => {
    await render('?tab=history');
    expect(fetchStudentGroupHistory).toHaveBeenCalledTimes(1);
    expect(fetchStudentGroupHistory).toHaveBeenCalledWith('school-1', 's1');
    expect(text()).toContain('Fără istoric');
    expect(text()).toContain('Cursantul este în prezent în grupa "Grupa 3" și nu a fost mutat între grupe.');
  });
});
