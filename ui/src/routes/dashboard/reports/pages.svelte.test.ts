// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Component, flushSync, mount, unmount } from 'svelte';

const h = vi.hoisted(() => ({
  service: {} as Record<string, ReturnType<typeof vi.fn>>,
  drawn: [] as string[],
  dashboard: vi.fn(),
  // the reads the dashboard began as it was made, and what its parts were given
  started: [] as string[],
  given: {} as Record<string, unknown>
}));

vi.mock('$lib/accounts', async () => {
  const { writable: w } = await import('svelte/store');
  // The student report reads the active categories itself.
  const categories = {
    select: () => categories,
    eq: () => categories,
    order: async () => ({
      data: [
        { id: 'b1', code: 'B', name: 'Standard' },
        { id: 'b2', code: 'B', name: 'Automat' },
        { id: 'c', code: 'C', name: '' }
      ],
      error: null
    })
  };
  return { authStore: w({ loading: false }), effectiveSchoolId: w('school-1'), supabase: { from: () => categories } };
});
vi.mock('$lib/reports', async (original) => ({
  ...(await original<typeof import('$lib/reports')>()),
  reportsService: h.service
}));
vi.mock('$lib/reports/charts', async (original) => ({
  ...(await original<typeof import('$lib/reports/charts')>()),
  redraw: (_prev: unknown, _canvas: unknown, config: { type: string } | null) => {
    if (config) h.drawn.push(config.type);
    return null;
  }
}));
vi.mock('$lib/dashboard/figures', () => ({
  getDashboardStats: h.dashboard,
  createDashboardStats: () => ({ getDashboardStats: (id: string) => h.dashboard(id) })
}));
// today's lessons and the reminders read on their own and have tests of their own
vi.mock('$lib/lessons/TodayLessons.svelte', () => ({
  default: function TodayLessonsStub(_anchor: unknown, props: { first?: unknown }) {
    h.given.lessons = props.first;
  },
  startTodayLessons: (id: string) => (h.started.push(`lessons ${id}`), { key: `${id}:day`, answer: Promise.resolve() })
}));
vi.mock('$lib/reminders/RemindersPanel.svelte', () => ({
  default: function RemindersPanelStub(_anchor: unknown, props: { first?: unknown }) {
    h.given.reminders = props.first;
  },
  startReminders: (id: string) => (h.started.push(`reminders ${id}`), { key: id, answer: Promise.resolve() })
}));

import Overview from './+page.svelte';
import Financial from './financial/+page.svelte';
import Dashboard from '../+page.svelte';
import Instructors from './instructors/+page.svelte';
import Students from './students/+page.svelte';
import { currentMonth, previousMonth } from '$lib/reports/periods';
import { effectiveSchoolId } from '$lib/accounts';
import { dashboardAhead } from '$lib/dashboard/reads';
import { INSTRUCTORS_REPORT_ROUTE, instructorsReportAhead } from '$lib/reports/instructorReads';
import { readAhead, readForLink } from '$lib/shell/readAhead';

/** A navigation from the dashboard's frame to the page at `path` (whose route is the path itself). */
const navigate = (path: string, school: string | null) =>
  readAhead([dashboardAhead, instructorsReportAhead], { route: '/dashboard/students', path: '/dashboard/students' }, { route: path, path }, school);

const pickSchool = (id: string) => (effectiveSchoolId as unknown as { set(v: string): void }).set(id);
/** A promise the test settles when it chooses: an answer that arrives late. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let mounted: { instance: Record<string, unknown>; target: HTMLElement }[] = [];
// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show(component: Component<any>): HTMLElement {
  const target = document.createElement('div');
  document.body.append(target);
  mounted.push({ instance: mount(component, { target, props: {} }), target });
  flushSync();
  return target;
}
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  flushSync();
}
/** The page's next frame has been painted: the charts held back for it are drawn by then. */
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const text = (t: HTMLElement) => t.textContent!.replace(/\s+/g, ' ');
const card = (t: HTMLElement, title: string) =>
  [...t.querySelectorAll('[data-stat-card]')].find((c) => c.textContent!.includes(title))!.querySelector('[data-stat-value]')!
    .textContent;
const button = (t: HTMLElement, label: string) => [...t.querySelectorAll('button')].find((b) => b.textContent!.trim() === label)!;

const metrics = {
  totalStudents: 10, studentsTrend: 25, activeStudents: 7, totalRevenue: 5000, invoicedThisYear: 9000,
  revenueInPeriod: 1234.5, invoicedInPeriod: 2000, completionRate: 66.666
};
const points = [{ label: 'mar. 2026', value: 0 }];

beforeEach(() => {
  pickSchool('school-1');
  h.drawn = [];
  h.service.getOverviewMetrics = vi.fn(async () => metrics);
  h.service.getMonthlyEnrollments = vi.fn(async () => points);
  h.service.getMonthlyRevenue = vi.fn(async () => [{ label: 'mar. 2026', value: 0.1 }, { label: 'apr. 2026', value: 0.2 }]);
  h.service.getPaymentStatusDistribution = vi.fn(async () => ({ paid: 0, pending: 0, overdue: 0 }));
  h.service.getStudentsByCategory = vi.fn(async () => []);
  h.service.getRevenueByCategory = vi.fn(async () => []);
  h.service.getRevenueByPaymentMethod = vi.fn(async () => []);
  h.service.getRecentPayments = vi.fn(async () => []);
  h.service.getUpcomingInstallments = vi.fn(async () => [
    { id: 'i1', studentName: 'Ana Pop', amount: 0.1, paidAmount: 0, remainingAmount: 0.1, dueDate: '2026-03-20' },
    { id: 'i2', studentName: 'Ion Pop', amount: 0.2, paidAmount: 0, remainingAmount: 0.2, dueDate: '2026-03-21' }
  ]);
  h.service.getOverdueInstallments = vi.fn(async () => [
    { id: 'i3', studentName: 'Eva Dinu', amount: 5, paidAmount: 0, remainingAmount: 5, dueDate: '2026-03-13', daysOverdue: 1 }
  ]);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  for (const m of mounted) {
    unmount(m.instance);
    m.target.remove();
  }
  mounted = [];
  vi.restoreAllMocks();
});

describe('overview report', () => {
  it('shows the figures of the current month and leaves empty charts undrawn', async () => {
    const t = show(Overview);
    await settle();
    expect(h.service.getOverviewMetrics).toHaveBeenCalledWith('school-1', currentMonth());
    expect(h.service.getMonthlyEnrollments).toHaveBeenCalledWith('school-1', 6, currentMonth());
    expect(h.service.getMonthlyRevenue).toHaveBeenCalledWith('school-1', 12, currentMonth());
    expect(card(t, 'Venituri în Perioadă')).toBe('1.234,50 RON');
    expect(card(t, 'Facturi achitate (la zi)')).toBe('66,7\u00a0%');
    expect(text(t)).toContain('↑ 25 % vs luna trecută');
    // the pie of all-zero counts and the category card stay empty; both monthly charts are drawn
    expect(text(t).match(/Nu există date disponibile/g)?.length).toBe(2);
    // the figures are painted first, the charts in the frame after
    expect(h.drawn).toEqual([]);
    await nextFrame();
    expect(h.drawn).toEqual(['line', 'bar']);
    expect(t.querySelector('[role="alert"]')).toBeNull();
  });

  it('a failed section shows its error alone and "Reîncearcă" reads again', async () => {
    h.service.getMonthlyRevenue.mockRejectedValueOnce({ code: 'PGRST116', message: 'x' });
    h.service.getOverviewMetrics.mockRejectedValueOnce(new Error('Cererea a expirat'));
    const t = show(Overview);
    await settle();
    const alert = t.querySelector('[role="alert"]')!;
    expect(text(alert as HTMLElement)).toContain('Datele nu au putut fi încărcate. Cererea a expirat');
    expect(card(t, 'Total Cursanți (la zi)')).toBe('—');
    expect(card(t, 'Facturat An Curent')).toBe('—');
    expect(text(t)).not.toContain('vs luna trecută');
    expect(text(t)).toContain('Venituri pe Lună Datele nu au putut fi încărcate.');
    expect(console.error).toHaveBeenCalledWith('Reports query failed:', expect.anything());

    button(alert as HTMLElement, 'Reîncearcă').click();
    await settle();
    expect(h.service.getOverviewMetrics).toHaveBeenCalledTimes(2);
    expect(card(t, 'Total Cursanți (la zi)')).toBe('10');
    expect(t.querySelector('[role="alert"]')).toBeNull();
  });

  it('a quick period choice changes nothing until "Aplică"; "Resetează" brings back the current month', async () => {
    const t = show(Overview);
    await settle();
    button(t, 'Luna trecută').click();
    await settle();
    expect(h.service.getOverviewMetrics).toHaveBeenCalledTimes(1);
    button(t, 'Aplică').click();
    await settle();
    expect(h.service.getOverviewMetrics).toHaveBeenLastCalledWith('school-1', previousMonth());
    button(t, 'Resetează').click();
    await settle();
    expect(h.service.getOverviewMetrics).toHaveBeenLastCalledWith('school-1', currentMonth());
  });
});

describe('financial report', () => {
  it('adds the totals in bani and writes days overdue', async () => {
    h.service.getRevenueByPaymentMethod = vi.fn(async () => [
      { method: 'cash', amount: 0.1 },
      { method: 'card', amount: 0.2 }
    ]);
    const t = show(Financial);
    await settle();
    expect(card(t, 'Venituri în Perioadă')).toBe('0,30 RON');
    expect(card(t, 'Plăți În Așteptare (30 zile)')).toBe('0,30 RON');
    expect(card(t, 'Plăți Restante (la zi)')).toBe('5,00 RON');
    expect(text(t)).toContain('1 zi');
    expect(text(t)).not.toContain('1 zile');
    expect(text(t)).toContain('Nu există plăți în perioada selectată');
    expect(h.service.getUpcomingInstallments).toHaveBeenCalledWith('school-1', 30);
  });

  it('a failed list says so in place of its empty message', async () => {
    h.service.getRecentPayments.mockRejectedValueOnce(new Error('boom'));
    h.service.getRevenueByPaymentMethod = vi.fn(async () => [{ method: 'cash', amount: 0.3 }]);
    const t = show(Financial);
    await settle();
    expect(text(t)).toContain('Plăți Recente din Perioadă Datele nu au putut fi încărcate.');
    expect(card(t, 'Venituri în Perioadă')).toBe('0,30 RON');
  });

  it('the period revenue is the period\'s payments, also for a period the 12-month chart does not cover', async () => {
    // an open-ended period: the chart has no months, the period's payments still count
    h.service.getMonthlyRevenue = vi.fn(async () => []);
    h.service.getRevenueByPaymentMethod = vi.fn(async () => [{ method: 'transfer', amount: 1500 }, { method: 'cash', amount: 250.5 }]);
    const t = show(Financial);
    await settle();
    expect(card(t, 'Venituri în Perioadă')).toBe('1.750,50 RON');
  });
});

describe('dashboard page', () => {
  it('shows the figures, the newest students with their dates and status pills', async () => {
    h.dashboard.mockResolvedValue({
      stats: { totalStudents: 1234, activeStudents: 3, overduePayments: 1500.5 },
      recentStudents: [
        { id: 'a', first_name: 'Ana', last_name: 'Pop', enrollment_date: '2026-03-05', status: 'active' },
        { id: 'b', first_name: 'Ion', last_name: 'Marin', enrollment_date: null, status: 'archived' }
      ]
    });
    const t = show(Dashboard);
    await settle();
    expect(h.dashboard).toHaveBeenCalledWith('school-1');
    const s = text(t);
    expect(s).toContain('Total Cursanți 1234');
    expect(s).toContain('Plăți Restante 1.500,50 RON');
    const rows = [...t.querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent!.trim()));
    expect(rows).toEqual([
      ['Ana Pop', '05.03.2026', 'Activ'],
      ['Ion Marin', '-', 'archived']
    ]);
    expect(t.querySelectorAll('tbody span')[1].className).toContain('bg-gray-100');
    expect(s).toContain('Vezi toți cursanții →');
  });

  it('begins its three reads together as it is made and hands the parts theirs', async () => {
    h.started.length = 0;
    h.given = {};
    h.dashboard.mockResolvedValue({ stats: { totalStudents: 7, activeStudents: 1, overduePayments: 0 }, recentStudents: [] });
    const t = show(Dashboard);
    expect(h.dashboard).toHaveBeenCalledTimes(1);
    expect(h.started).toEqual(['reminders school-1', 'lessons school-1']);
    expect(h.given).toEqual({ reminders: expect.objectContaining({ key: 'school-1' }), lessons: expect.objectContaining({ key: 'school-1:day' }) });
    await settle();
    // the figures shown are the read begun early: no second read on mount
    expect(h.dashboard).toHaveBeenCalledTimes(1);
    expect(text(t)).toContain('Total Cursanți 7');
  });

  it('takes the reads a navigation to it began, only for its school and only from the last navigation', async () => {
    h.dashboard.mockResolvedValue({ stats: { totalStudents: 7, activeStudents: 1, overduePayments: 0 }, recentStudents: [] });
    const cases = [
      { name: 'begun for the dashboard', navigations: [['/dashboard', 'school-1']], takenFrom: 0 },
      { name: 'a later navigation elsewhere', navigations: [['/dashboard', 'school-1'], ['/dashboard/settings', 'school-1']], takenFrom: -1 },
      { name: 'begun for another school', navigations: [['/dashboard', 'school-2']], takenFrom: -1 },
      { name: 'the school not known yet', navigations: [['/dashboard', null]], takenFrom: -1 }
    ] as const;
    for (const c of cases) {
      h.dashboard.mockClear();
      h.started.length = 0;
      h.given = {};
      const begun = c.navigations.map(([route, school]) => {
        const before = h.started.length;
        navigate(route, school);
        return h.started.slice(before);
      });
      const ahead = [...h.started];
      expect(h.dashboard, c.name).toHaveBeenCalledTimes(begun.filter((b) => b.length > 0).length);
      const t = show(Dashboard);
      if (c.takenFrom >= 0) {
        // nothing read anew: the parts were handed the reads begun ahead
        expect(h.started, c.name).toEqual(ahead);
        expect(h.dashboard, c.name).toHaveBeenCalledTimes(1);
      } else {
        expect(h.started.slice(ahead.length), c.name).toEqual(['reminders school-1', 'lessons school-1']);
      }
      await settle();
      expect(text(t), c.name).toContain('Total Cursanți 7');
    }
  });

  it('a failed read shows no figure and no invitation, only the error with "Reîncearcă", which reads again', async () => {
    h.dashboard.mockRejectedValueOnce(new Error('offline'));
    h.dashboard.mockResolvedValueOnce({ stats: { totalStudents: 4, activeStudents: 2, overduePayments: 10 }, recentStudents: [] });
    const t = show(Dashboard);
    await settle();
    const s = text(t);
    expect(s).toContain('Datele panoului principal nu au putut fi încărcate.');
    expect(s).not.toMatch(/0,00 RON|Nu există cursanți înregistrați|Adaugă primul cursant/);
    expect(t.querySelector('[data-dashboard-card]')).toBeNull();
    button(t, 'Reîncearcă').click();
    await settle();
    expect(h.dashboard).toHaveBeenCalledTimes(2);
    expect(text(t)).toContain('Total Cursanți 4');
    expect(t.querySelector('[role="alert"]')).toBeNull();
  });

  it('after a switch of school the late answer of the school left behind is dropped', async () => {
    const late = deferred<unknown>();
    h.dashboard.mockImplementation((id: string) =>
      id === 'school-1' ? late.promise : Promise.resolve({ stats: { totalStudents: 2, activeStudents: 2, overduePayments: 0 }, recentStudents: [] })
    );
    const t = show(Dashboard);
    await settle();
    pickSchool('school-2');
    await settle();
    late.resolve({ stats: { totalStudents: 1, activeStudents: 1, overduePayments: 0 }, recentStudents: [] });
    await settle();
    expect(text(t)).toContain('Total Cursanți 2');
  });

  it('an empty school shows zeros and the invitation to add a student', async () => {
    h.dashboard.mockResolvedValue({ stats: { totalStudents: 0, activeStudents: 0, overduePayments: 0 }, recentStudents: [] });
    const t = show(Dashboard);
    await settle();
    expect(text(t)).toContain('Plăți Restante 0,00 RON');
    expect(text(t)).toContain('Nu există cursanți înregistrați');
    expect(t.querySelector('a[href="/dashboard/students"]')!.textContent).toBe('Adaugă primul cursant →');
  });
});


describe('instructor report', () => {
  it('counts alerts in words, marks documents and writes N/A for no categories', async () => {
    h.service.getInstructorMetrics = vi.fn(async () => ({ activeInstructors: 2, assignedStudents: 5, docAlertCount: 1 }));
    h.service.getInstructorStats = vi.fn(async () => [
      { id: 'a', name: 'Albu Mihai', role: 'Instructor', categories: [], activeStudents: 1, completedStudents: 0, practicalStudents: 1, theoryStudents: 0, heldHoursThisMonth: 9.5 }
    ]);
    const status = (s: string, d: string | null = null) => ({ status: s, expiryDate: d });
    h.service.getInstructorCompliance = vi.fn(async () => [
      { id: 'a', name: 'Albu Mihai', license: status('valid', '2027-01-02'), certificate: status('expiring', '2026-04-01'),
        medical: status('expired', '2026-01-01'), psychological: status('not_set'), criminalRecord: status('valid', '2030-12-31') }
    ]);
    const t = show(Instructors);
    await settle();
    expect(card(t, 'Alerte Documente')).toBe('1 instructor');
    const [compliance, details] = [...t.querySelectorAll('tbody')].map((b) =>
      [...b.querySelectorAll('td')].map((c) => c.textContent!.trim())
    );
    expect(compliance).toEqual(['Albu Mihai', '02.01.2027', '01.04.2026', 'Expirat', 'Nesetat', '31.12.2030']);
    expect(details).toEqual(['Albu Mihai', 'Instructor', 'N/A', '1', '0', '9,5']);
    expect(h.drawn).toEqual([]);
    await nextFrame();
    expect(h.drawn).toEqual(['bar']);
  });

  it('draws no chart once the page is left before its frame', async () => {
    h.service.getInstructorMetrics = vi.fn(async () => ({ activeInstructors: 1, assignedStudents: 1, docAlertCount: 0 }));
    h.service.getInstructorCompliance = vi.fn(async () => []);
    h.service.getInstructorStats = vi.fn(async () => [
      { id: 'a', name: 'Albu Mihai', role: 'Instructor', categories: [], activeStudents: 1, completedStudents: 0, practicalStudents: 1, theoryStudents: 0, heldHoursThisMonth: 0 }
    ]);
    const t = show(Instructors);
    await settle();
    expect(text(t)).toContain('Albu Mihai');
    const m = mounted.pop()!;
    unmount(m.instance);
    m.target.remove();
    await nextFrame();
    expect(h.drawn).toEqual([]);
  });

  it("shows each instructor's first-attempt pass rate and the school's over the period, read again on \"Aplică\"", async () => {
    h.service.getInstructorMetrics = vi.fn(async () => ({ activeInstructors: 2, assignedStudents: 5, docAlertCount: 0 }));
    h.service.getInstructorCompliance = vi.fn(async () => []);
    h.service.getInstructorStats = vi.fn(async () => [
      { id: 'a', name: 'Albu Mihai', role: 'Instructor', categories: [], activeStudents: 1, completedStudents: 0, practicalStudents: 1, theoryStudents: 0, heldHoursThisMonth: 0 },
      { id: 'b', name: 'Barbu Ion', role: 'Instructor', categories: [], activeStudents: 1, completedStudents: 0, practicalStudents: 1, theoryStudents: 0, heldHoursThisMonth: 0 }
    ]);
    h.service.getPassRates = vi.fn(async () => ({
      school: { attempts: 3, passed: 2 },
      byInstructor: new Map([['a', { attempts: 2, passed: 1 }], ['b', { attempts: 1, passed: 1 }]])
    }));
    const t = show(Instructors);
    await settle();
    const year = new Date().getFullYear();
    expect(h.service.getPassRates).toHaveBeenCalledWith('school-1', `${year}-01-01`, expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/));
    expect(t.querySelector('[data-school-rate]')!.textContent).toBe('66,7\u00a0% (2 din 3)');
    expect([...t.querySelectorAll('[data-instructor-rate]')].map((r) => [...r.children].map((c) => c.textContent!.trim()))).toEqual([
      ['Albu Mihai', '50\u00a0% (1 din 2)'], ['Barbu Ion', '100\u00a0% (1 din 1)']
    ]);
    (t.querySelector('[data-rates-apply]') as HTMLButtonElement).click();
    await settle();
    expect(h.service.getPassRates).toHaveBeenCalledTimes(2);
  });

  it("a school of many instructors: the documents' and the rates' tables hold the rows in view, in order, and count every row", async () => {
    const n = 60;
    const ids = Array.from({ length: n }, (_, i) => `i${i}`);
    const name = (i: number) => `Instructor ${String(i).padStart(2, '0')}`;
    const status = (s: string, d: string | null = null) => ({ status: s, expiryDate: d });
    h.service.getInstructorMetrics = vi.fn(async () => ({ activeInstructors: n, assignedStudents: n, docAlertCount: 0 }));
    h.service.getInstructorStats = vi.fn(async () => ids.map((id, i) => ({
      id, name: name(i), role: 'Instructor', categories: [], activeStudents: 1, completedStudents: 0, practicalStudents: 1, theoryStudents: 0, heldHoursThisMonth: 0
    })));
    h.service.getInstructorCompliance = vi.fn(async () => ids.map((id, i) => ({
      id, name: name(i), license: status('valid', '2027-01-02'), certificate: status('not_set'), medical: status('expired', '2026-01-01'),
      psychological: status('not_set'), criminalRecord: status('not_set')
    })));
    h.service.getPassRates = vi.fn(async () => ({
      school: { attempts: 2 * n, passed: n },
      byInstructor: new Map(ids.map((id, i) => [id, { attempts: 2, passed: i % 3 === 0 ? 2 : 1 }]))
    }));
    const t = show(Instructors);
    await settle();
    await nextFrame();
    flushSync();
    const [compliance, , rates] = [...t.querySelectorAll('table')];
    for (const [table, expected] of [
      [compliance, (i: number) => [name(i), '02.01.2027', 'Nesetat', 'Expirat', 'Nesetat', 'Nesetat']],
      [rates, (i: number) => [name(i), i % 3 === 0 ? '100\u00a0% (2 din 2)' : '50\u00a0% (1 din 2)']]
    ] as const) {
      expect(table.getAttribute('aria-rowcount')).toBe(String(n + 1));
      const rows = [...table.querySelectorAll('tbody tr:not([data-spacer])')];
      expect(rows.length).toBeGreaterThan(0);
      expect(rows.length).toBeLessThan(n);
      rows.forEach((r, i) => {
        expect(r.getAttribute('aria-rowindex')).toBe(String(i + 2));
        expect([...r.children].map((c) => c.textContent!.trim())).toEqual(expected(i));
      });
      // the rows not made keep their place below the ones in the page
      expect(table.querySelector('tbody tr:last-child')!.hasAttribute('data-spacer')).toBe(true);
    }
  });

  it('takes the reads a click on its tab or the navigation began, only for its school and only from the last navigation', async () => {
    const stats = [
      { id: 'a', name: 'Albu Mihai', role: 'Instructor', categories: [], activeStudents: 1, completedStudents: 0, practicalStudents: 1, theoryStudents: 0, heldHoursThisMonth: 0 }
    ];
    // `begun`: the schools read for before the page is made
    const R = INSTRUCTORS_REPORT_ROUTE;
    const cases: { name: string; clicks?: string[]; navigations: [string, string | null][]; begun: string[]; taken: boolean }[] = [
      { name: 'begun for the report', navigations: [[R, 'school-1']], begun: ['school-1'], taken: true },
      { name: 'a later navigation elsewhere', navigations: [[R, 'school-1'], ['/dashboard/reports', 'school-1']], begun: ['school-1'], taken: false },
      { name: 'begun for another school', navigations: [[R, 'school-2']], begun: ['school-2'], taken: false },
      { name: 'the school not known yet', navigations: [[R, null]], begun: [], taken: false },
      { name: 'another report', navigations: [['/dashboard/reports/financial', 'school-1']], begun: [], taken: false },
      // a click the window follows begins them at once, and the navigation it starts takes them
      // instead of reading again (which clicks it follows: $lib/shell/linkNavigation)
      { name: 'begun by the click', clicks: [R], navigations: [[R, 'school-1']], begun: ['school-1'], taken: true },
      { name: 'a click that went elsewhere', clicks: [R], navigations: [['/dashboard/reports', 'school-1']], begun: ['school-1'], taken: false },
      { name: 'a click on another tab', clicks: ['/dashboard/reports/financial'], navigations: [], begun: [], taken: false }
    ];
    for (const c of cases) {
      h.service.getInstructorMetrics = vi.fn(async () => ({ activeInstructors: 1, assignedStudents: 1, docAlertCount: 0 }));
      h.service.getInstructorCompliance = vi.fn(async () => []);
      h.service.getInstructorStats = vi.fn(async () => stats);
      h.service.getPassRates = vi.fn(async () => ({ school: { attempts: 2, passed: 1 }, byInstructor: new Map() }));
      for (const href of c.clicks ?? []) readForLink([dashboardAhead, instructorsReportAhead], new URL(href, location.href), 'school-1');
      for (const [route, school] of c.navigations) navigate(route, school);
      await settle();
      const begun = h.service.getInstructorStats.mock.calls.map(([school]) => school);
      expect(begun, c.name).toEqual(c.begun);
      const t = show(Instructors);
      await settle();
      // taken: nothing read anew on mount; otherwise the page reads for its school itself
      expect(h.service.getInstructorStats.mock.calls.slice(begun.length), c.name).toEqual(c.taken ? [] : [['school-1']]);
      expect(h.service.getPassRates, c.name).toHaveBeenCalledTimes(begun.length + (c.taken ? 0 : 1));
      expect(t.querySelector('[data-school-rate]')!.textContent, c.name).toBe('50\u00a0% (1 din 2)');
      expect(text(t), c.name).toContain('Albu Mihai');
      const m = mounted.pop()!;
      unmount(m.instance);
      m.target.remove();
    }
  });
});

describe('student report', () => {
  const row = (id: string, categoryId: string, category: string, categoryName: string) => ({
    id, name: `Elev ${id}`, category, categoryId, categoryName, enrollmentDate: '2026-03-05', status: 'active',
    theoryProgress: 50, practicalProgress: 10, theoryHours: '12/24', practicalHours: '3/30', totalInvoiced: 1000, totalPaid: 250.5
  });

  it('applies the chosen filters only on "Aplică" and names a shared popular code by its category', async () => {
    h.service.getStudentProgressReport = vi.fn(async () => [row('1', 'b2', 'B', 'Automat'), row('2', 'b2', 'B', 'Automat'), row('3', 'c', 'C', 'C')]);
    const t = show(Students);
    await settle();
    expect(h.service.getStudentProgressReport).toHaveBeenCalledWith('school-1', { dateFrom: '', dateTo: '', status: '', category: '', search: '' });
    expect(card(t, 'Categorie Populară')).toBe('B (Automat)');
    expect(card(t, 'Rată Medie Finalizare')).toBe('30\u00a0%');
    expect([...t.querySelectorAll('select')[1].options].map((o) => o.textContent)).toEqual(['Toate', 'B - Standard', 'B - Automat', 'C - C']);
    expect([...t.querySelectorAll('tbody tr')[0].children].map((c) => c.textContent!.trim())).toEqual([
      'Elev 1', 'B', '05.03.2026', 'Activ', '12/24 (50\u00a0%)', '3/30 (10\u00a0%)', '1.000,00 RON', '250,50 RON'
    ]);

    const search = t.querySelector('input[type="text"]') as HTMLInputElement;
    search.value = 'Pop, Ion';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    const status = t.querySelectorAll('select')[0] as HTMLSelectElement;
    status.value = 'withdrawn';
    status.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(h.service.getStudentProgressReport).toHaveBeenCalledTimes(1);
    button(t, 'Aplică').click();
    await settle();
    expect(h.service.getStudentProgressReport).toHaveBeenLastCalledWith('school-1', expect.objectContaining({ search: 'Pop, Ion', status: 'withdrawn' }));
  });

  it('a failed report shows dashes in the cards and the error box instead of the list', async () => {
    h.service.getStudentProgressReport = vi.fn(async () => {
      throw { code: '22P02', message: 'bad' };
    });
    const t = show(Students);
    await settle();
    expect(card(t, 'Total Cursanți')).toBe('—');
    expect(text(t)).toContain('Datele nu au putut fi încărcate. Identificator invalid');
    expect(t.querySelector('table')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Error loading student report:', expect.anything());
  });
});

describe('overlapping loads of the reports', () => {
  // The first read answers last: the page keeps the answer of the latest request.
  it('two "Aplică" with different periods: the overview shows the later period\'s figures', async () => {
    const first = deferred<typeof metrics>();
    h.service.getOverviewMetrics = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValue({ ...metrics, totalStudents: 99 });
    const t = show(Overview);
    await settle();
    button(t, 'Luna trecută').click();
    button(t, 'Aplică').click();
    await settle();
    first.resolve(metrics);
    await settle();
    expect(h.service.getOverviewMetrics).toHaveBeenLastCalledWith('school-1', previousMonth());
    expect(card(t, 'Total Cursanți (la zi)')).toBe('99');
  });

  it('a switch of school while the financial report reads: the other school\'s late figures are dropped', async () => {
    const late = deferred<{ method: string; amount: number }[]>();
    h.service.getRevenueByPaymentMethod = vi.fn((id: string) => (id === 'school-1' ? late.promise : Promise.resolve([{ method: 'cash', amount: 20 }])));
    const t = show(Financial);
    await settle();
    pickSchool('school-2');
    await settle();
    expect(card(t, 'Venituri în Perioadă')).toBe('20,00 RON');
    late.resolve([{ method: 'cash', amount: 777 }]);
    await settle();
    expect(card(t, 'Venituri în Perioadă')).toBe('20,00 RON');
  });

  it('the instructor and student reports keep the latest school\'s answer too', async () => {
    const lateStats = deferred<unknown[]>();
    h.service.getInstructorMetrics = vi.fn(async () => ({ activeInstructors: 1, assignedStudents: 0, docAlertCount: 0 }));
    h.service.getInstructorCompliance = vi.fn(async () => []);
    h.service.getInstructorStats = vi.fn((id: string) =>
      id === 'school-1' ? lateStats.promise : Promise.resolve([{ id: 'b', name: 'Noua Școală', role: 'Instructor', categories: [], activeStudents: 0, completedStudents: 0 }])
    );
    const lateRows = deferred<unknown[]>();
    h.service.getStudentProgressReport = vi.fn((id: string) => (id === 'school-1' ? lateRows.promise : Promise.resolve([])));
    const instructors = show(Instructors);
    const students = show(Students);
    await settle();
    pickSchool('school-2');
    await settle();
    lateStats.resolve([{ id: 'a', name: 'Școala Veche', role: 'Instructor', categories: [], activeStudents: 0, completedStudents: 0 }]);
    lateRows.resolve([{ id: '1', name: 'Elev Vechi', category: 'B', categoryId: 'b', categoryName: 'B', enrollmentDate: null, status: 'active',
      theoryProgress: 0, practicalProgress: 0, theoryHours: '0/1', practicalHours: '0/1', totalInvoiced: 0, totalPaid: 0 }]);
    await settle();
    expect(text(instructors)).toContain('Noua Școală');
    expect(text(instructors)).not.toContain('Școala Veche');
    expect(text(students)).not.toContain('Elev Vechi');
    expect(card(students, 'Total Cursanți')).toBe('0');
  });
});
