// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';

// What the fake back end answers per table: rows, or an error.
const h = vi.hoisted(() => ({
  answers: {} as Record<string, { data: unknown; error: unknown }>,
  requests: [] as string[],
  archiveStudent: vi.fn(),
  confirmAction: vi.fn(),
  showToast: vi.fn(),
  invalidateDashboardStats: vi.fn(),
  leaving: [] as ((navigation: { to: { route: { id: string } } | null }) => void)[],
  preparations: [] as { steps: number; dropped: boolean }[]
}));

vi.mock('$lib/accounts/client', () => {
  const chain = (table: string): unknown =>
    new Proxy(
      {},
      {
        get(_t, key) {
          if (key === 'then') {
            return (resolve: (v: unknown) => void) => resolve(h.answers[table] ?? { data: [], error: null });
          }
          return () => chain(table);
        }
      }
    );
  return {
    supabase: {
      from: (table: string) => {
        h.requests.push(table);
        return chain(table);
      },
      rpc: async (name: string) => {
        h.requests.push(name);
        return h.answers[name] ?? { data: [], error: null };
      }
    }
  };
});
vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    authStore: writable({ user: { id: 'auth-1' }, loading: false }),
    effectiveSchoolId: writable('school-1')
  };
});
vi.mock('$app/navigation', () => ({ beforeNavigate: (fn: (typeof h.leaving)[number]) => h.leaving.push(fn) }));
// The work done ahead while the window is idle, seen as it is handed over and dropped.
vi.mock('$lib/shell/idle', async (original) => {
  const { runWhenIdle } = await original<typeof import('$lib/shell/idle')>();
  return {
    runWhenIdle: (steps: (() => void)[]) => {
      const seen = { steps: steps.length, dropped: false };
      h.preparations.push(seen);
      const drop = runWhenIdle(steps);
      return () => {
        seen.dropped = true;
        drop();
      };
    }
  };
});
vi.mock('./formServices', () => ({ archiveStudent: h.archiveStudent }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: h.confirmAction }));
vi.mock('$lib/shell/toasts', () => ({ showToast: h.showToast }));
vi.mock('$lib/dashboard/figures', () => ({ invalidateDashboardStats: h.invalidateDashboardStats }));

import StudentListPage from './StudentListPage.svelte';

const day = (offset: number) => isoOf(addDays(localDayOf(new Date()), offset));
const student = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  school_id: 'school-1',
  first_name: 'Ion',
  last_name: 'Pop',
  cnp: null,
  phone: null,
  email: null,
  status: 'active',
  enrollment_number: null,
  enrollment_date: '2025-01-15',
  student_enrollments: [],
  ...changes
});

let app: ReturnType<typeof mount> | null = null;

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  flushSync();
}

async function mountPage() {
  app = mount(StudentListPage, { target: document.body });
  await settle();
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const footer = () => document.querySelector('[data-footer]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const rowIds = () => Array.from(document.querySelectorAll('[data-student-row]')).map((r) => r.getAttribute('data-student-row'));

function input(sel: string, value: string) {
  const el = document.querySelector(sel) as HTMLInputElement | HTMLSelectElement;
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  flushSync();
}

function clickButton(label: string, within: Element | Document = document) {
  const b = Array.from(within.querySelectorAll('button')).find((x) => x.textContent?.trim().startsWith(label));
  if (!b) throw new Error(`no button ${label}`);
  b.click();
  flushSync();
}

beforeEach(() => {
  vi.clearAllMocks();
  h.requests = [];
  h.leaving = [];
  h.preparations = [];
  h.answers = {
    students: {
      data: [
        student('s1', {
          first_name: 'Maria',
          last_name: 'Ionescu',
          email: 'maria@exemplu.ro',
          cnp: '2900101010016',
          student_enrollments: [{ category: { id: 'b', code: 'B' } }, { category: { id: 'c', code: 'C' } }, { category: { id: 'b', code: 'B' } }],
          medical_certificate_valid_until: day(-365)
        }),
        student('s2', { first_name: 'Andrei', last_name: 'Zamfir', status: 'suspended', id_expiry_date: day(31) }),
        student('s3', { first_name: 'Andrei', last_name: 'Albu', enrollment_date: null })
      ],
      error: null
    },
    get_student_payment_alert_rows: {
      data: [
        [
          's2',
          [
            [2, 150, 50, day(-3)],
            [3, 150, 0, day(4)]
          ]
        ]
      ],
      error: null
    }
  };
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('student list page', () => {
  it('shows the register with category codes, expiry tint, payment badge and footer', async () => {
    await mountPage();
    expect(rowIds()).toEqual(['s1', 's2', 's3']);
    const first = document.querySelector('[data-student-row="s1"]')!;
    expect(first.textContent).toContain('B, C');
    expect(first.textContent).toContain('maria@exemplu.ro');
    expect(first.getAttribute('data-expiring')).toBe('true');
    expect(document.querySelector('[data-student-row="s2"]')!.getAttribute('data-expiring')).toBeNull();
    expect(document.querySelector('[data-student-row="s2"]')!.textContent).toContain('Suspendat');
    const badge = document.querySelector('[data-payment-alert]')!;
    expect(badge.getAttribute('data-payment-alert')).toBe('overdue');
    expect(badge.getAttribute('title')).toBe(
      `Rata #2: 100,00 RON — scadentă ${day(-3).split('-').reverse().join('.')}\n` +
        `Rata #3: 150,00 RON — scadentă ${day(4).split('-').reverse().join('.')}`
    );
    expect(footer()).toBe('3 cursanți');
  });

  it('search and status narrow the table at once; the footer counts shown of loaded', async () => {
    await mountPage();
    input('#students-search', '  ionescu   MARIA ');
    expect(rowIds()).toEqual(['s1']);
    expect(footer()).toBe('Afișare 1 cursant din 3');
    input('#students-search', '');
    input('#students-status', 'withdrawn');
    expect(text()).toContain('Nu s-au găsit cursanți');
    expect(text()).not.toContain('Începe prin a adăuga primul cursant');
    expect(footer()).toBeNull();
  });

  it('sorts by first then last name, reverses on a second click, and marks the header', async () => {
    await mountPage();
    clickButton('Nume Complet');
    expect(rowIds()).toEqual(['s3', 's2', 's1']);
    clickButton('Nume Complet');
    expect(rowIds()).toEqual(['s1', 's2', 's3']);
    const header = Array.from(document.querySelectorAll('th')).find((th) => th.textContent?.includes('Nume Complet'))!;
    expect([header.getAttribute('aria-sort'), header.textContent?.includes('▼')]).toEqual(['descending', true]);
    clickButton('Data Înscriere');
    expect(rowIds()).toEqual(['s3', 's1', 's2']);
  });

  it('archiving asks first, then removes the row and reports it; a failure keeps the row', async () => {
    await mountPage();
    h.confirmAction.mockResolvedValueOnce(false);
    clickButton('Arhivează', document.querySelector('[data-student-row="s1"]')!);
    await settle();
    expect(h.archiveStudent).not.toHaveBeenCalled();
    expect(h.confirmAction.mock.calls[0][0]).toMatchObject({
      title: 'Arhivare cursant',
      message: 'Arhivați cursantul Maria Ionescu?\nNu va mai apărea în listă și în rapoarte; datele rămân păstrate.',
      confirmLabel: 'Arhivează',
      danger: true
    });

    h.confirmAction.mockResolvedValue(true);
    h.archiveStudent.mockResolvedValueOnce(undefined);
    clickButton('Arhivează', document.querySelector('[data-student-row="s1"]')!);
    await settle();
    expect(h.archiveStudent).toHaveBeenCalledWith('school-1', 's1');
    expect(rowIds()).toEqual(['s2', 's3']);
    expect(h.showToast).toHaveBeenCalledWith('Cursantul a fost arhivat', 'success');
    expect(h.invalidateDashboardStats).toHaveBeenCalled();

    h.archiveStudent.mockRejectedValueOnce(new Error('Cursantul nu a putut fi arhivat. Reîncărcați pagina și încercați din nou.'));
    clickButton('Arhivează', document.querySelector('[data-student-row="s2"]')!);
    await settle();
    expect(h.showToast).toHaveBeenLastCalledWith(
      'Cursantul nu a putut fi arhivat. Reîncărcați pagina și încercați din nou.',
      'error'
    );
    expect(rowIds()).toEqual(['s2', 's3']);
  });

  it('a failed load shows the message and the retry reloads the school; an empty school invites to add', async () => {
    h.answers.students = { data: null, error: { code: 'PGRST301', message: 'boom' } };
    await mountPage();
    expect(text()).toContain('Eroare la încărcarea cursanților');
    // what was not read is not shown as an empty school
    expect(text()).not.toContain('Nu există cursanți');
    expect(text()).not.toContain('Începe prin a adăuga primul cursant');
    expect(document.querySelector('[data-empty]')).toBeNull();
    h.answers.students = { data: [], error: null };
    const before = h.requests.filter((t) => t === 'students').length;
    clickButton('Reîncearcă');
    await settle();
    expect(h.requests.filter((t) => t === 'students').length).toBe(before + 1);
    expect(text()).not.toContain('Eroare la încărcarea cursanților');
    expect(text()).toContain('Începe prin a adăuga primul cursant');
    expect(footer()).toBeNull();
  });

  it('a long register puts only the rows in view into the page, numbered for screen readers, and search sees them all', async () => {
    h.answers.students = {
      data: Array.from({ length: 900 }, (_, i) => student(`r${i}`, { first_name: `Elev${String(i).padStart(3, '0')}` })),
      error: null
    };
    await mountPage();
    await new Promise((r) => setTimeout(r, 20));
    flushSync();
    const table = document.querySelector('table')!;
    expect(table.getAttribute('aria-rowcount')).toBe('901');
    const shown = rowIds();
    expect(shown.length).toBeGreaterThan(10);
    expect(shown.length).toBeLessThan(100);
    expect(shown[0]).toBe('r0');
    expect(document.querySelector('[data-student-row="r0"]')!.getAttribute('aria-rowindex')).toBe('2');
    expect(footer()).toBe('900 de cursanți');

    // Scrolled 300 rows down (rows are taken as 48 px until measured): the rows around the 300th.
    const body = table.querySelector('tbody')!;
    const rect = vi.spyOn(body, 'getBoundingClientRect').mockReturnValue({ top: -300 * 48 } as DOMRect);
    window.dispatchEvent(new Event('scroll'));
    flushSync();
    const moved = rowIds();
    expect(moved).toContain('r300');
    expect(moved).not.toContain('r0');
    const at = document.querySelector('[data-student-row="r300"]')!;
    expect(at.getAttribute('aria-rowindex')).toBe('302');
    const spacer = body.querySelector('tr[data-spacer]') as HTMLElement;
    expect(spacer.getAttribute('aria-hidden')).toBe('true');
    expect(parseInt(spacer.style.height)).toBe(Number(moved[0]!.slice(1)) * 48);
    rect.mockRestore();

    input('#students-search', 'elev899');
    expect(rowIds()).toEqual(['r899']);
    expect(footer()).toBe('Afișare 1 cursant din 900');
  });

  it('"Detalii" is a link the router sees: its click reaches the document and is no row click', async () => {
    await mountPage();
    const link = [...document.querySelectorAll('[data-student-row="s2"] a')].find((a) => a.textContent?.trim() === 'Detalii')!;
    expect(link.getAttribute('href')).toBe('/dashboard/students/s2');
    const reached: EventTarget[] = [];
    const listen = (e: Event) => {
      reached.push(e.target!);
      e.preventDefault(); // as the router does; jsdom would otherwise try to navigate
    };
    document.addEventListener('click', listen);
    const before = window.location.href;
    (link as HTMLAnchorElement).click();
    document.removeEventListener('click', listen);
    expect(reached).toEqual([link]);
    expect(window.location.href).toBe(before);
  });

  it('a table wrapper that scrolls only sideways does not count as the view: it grows with the rows', async () => {
    // In the window the wrapper's `overflow-x: auto` makes its vertical overflow `auto` too, and
    // its box is as tall as every row; the rows in view are those of the window.
    const style = window.getComputedStyle;
    const styled = vi.spyOn(window, 'getComputedStyle').mockImplementation((el, pseudo) => {
      const real = style.call(window, el, pseudo);
      if (!(el as HTMLElement).classList?.contains('overflow-x-auto')) return real;
      return new Proxy(real, { get: (t, k) => (k === 'overflowY' ? 'auto' : Reflect.get(t, k)) });
    });
    h.answers.students = { data: Array.from({ length: 900 }, (_, i) => student(`w${i}`)), error: null };
    await mountPage();
    const wrapper = document.querySelector('.overflow-x-auto') as HTMLElement;
    Object.defineProperty(wrapper, 'clientHeight', { configurable: true, value: 900 * 48 });
    vi.spyOn(wrapper, 'getBoundingClientRect').mockReturnValue({ top: 0, bottom: 900 * 48, height: 900 * 48 } as DOMRect);
    await new Promise((r) => setTimeout(r, 20));
    wrapper.dispatchEvent(new Event('scroll'));
    window.dispatchEvent(new Event('scroll'));
    flushSync();
    const shown = rowIds();
    expect(shown[0]).toBe('w0');
    expect(shown.length).toBeLessThan(100);
    styled.mockRestore();
  });

  it('works out the search and the order by name ahead once every student is in, and drops that work when the user leaves', async () => {
    await mountPage();
    expect(h.preparations).toHaveLength(1);
    // the three students' search texts, the order by name in its steps, one search
    expect(h.preparations[0].steps).toBeGreaterThanOrEqual(3);
    h.leaving.forEach((fn) => fn({ to: { route: { id: '/dashboard/students' } } }));
    expect(h.preparations[0].dropped).toBe(false);
    h.leaving.forEach((fn) => fn({ to: { route: { id: '/dashboard/students/[id]' } } }));
    expect(h.preparations[0].dropped).toBe(true);
  });
});
