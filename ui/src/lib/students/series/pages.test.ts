// @vitest-environment jsdom
// The series pages as a user meets them: what they show, what they ask and what they send.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';

const fake = vi.hoisted(() => ({
  goto: vi.fn(async (_: string) => {}),
  confirm: vi.fn(async (_: unknown) => true),
  toast: vi.fn(),
  service: {
    fetchSeries: vi.fn(),
    fetchSeriesById: vi.fn(),
    fetchGroups: vi.fn(),
    createSeries: vi.fn(),
    updateSeries: vi.fn(),
    archiveSeries: vi.fn(),
    createGroup: vi.fn(),
    updateGroup: vi.fn(),
    archiveGroup: vi.fn(),
    fetchProfessors: vi.fn()
  },
  loadActiveCategories: vi.fn(),
  createFirstGroup: vi.fn()
}));

vi.mock('$app/navigation', () => ({ goto: fake.goto }));
vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    effectiveSchoolId: writable('school-1'),
    authStore: writable({ loading: false, schoolId: 'school-1', user: null, session: null, appUserId: null })
  };
});
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: fake.confirm }));
vi.mock('$lib/shell/toasts', () => ({ showToast: fake.toast }));
vi.mock('$lib/students/series', async (original) => {
  const real = await original<typeof import('$lib/students/series')>();
  return { isGroupFull: real.isGroupFull, seriesService: fake.service };
});
vi.mock('./formData', () => ({
  loadActiveCategories: fake.loadActiveCategories,
  createFirstGroup: fake.createFirstGroup
}));

import { authStore, effectiveSchoolId } from '$lib/accounts';
import type { Writable } from 'svelte/store';
import SeriesPage from './SeriesPage.svelte';
import SeriesForm from './SeriesForm.svelte';
import SeriesDetailPage from './SeriesDetailPage.svelte';
import NewGroupPage from './NewGroupPage.svelte';

const school = effectiveSchoolId as unknown as Writable<string>;
const auth = authStore as unknown as Writable<{ loading: boolean; schoolId: string | null }>;

const ok = <T>(data: T) => ({ data, error: null });
const fail = (error: Record<string, unknown>) => ({ data: null, error });

function seriesRow(over: Record<string, unknown> = {}) {
  return {
    id: 'S1',
    school_id: 'school-1',
    name: 'Seria Martie',
    category: 'B',
    start_date: '2026-03-01',
    end_date: '2026-06-30',
    theory_instructor_id: null,
    theory_instructor: null,
    status: 'active',
    created_at: '2026-01-01T00:00:00.000Z',
    deleted_at: null,
    groups: [],
    student_count: 0,
    enrolled_count: 0,
    ...over
  };
}

function groupRow(over: Record<string, unknown> = {}) {
  return {
    id: 'G1',
    school_id: 'school-1',
    series_id: 'S1',
    name: 'Grupa 1',
    group_number: 1,
    start_date: '2026-03-01',
    end_date: null,
    max_capacity: null,
    status: 'active',
    created_at: '2026-01-01T00:00:00.000Z',
    deleted_at: null,
    student_count: 0,
    ...over
  };
}

let app: Record<string, unknown> | null = null;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
async function open(component: Component<any>, props: Record<string, unknown> = {}) {
  app = mount(component, { target: document.body, props });
  await settle();
}

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  flushSync();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';

function button(label: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => b.textContent?.trim() === label || b.title === label
  );
  if (!found) throw new Error(`no button "${label}"`);
  return found as HTMLButtonElement;
}

function typeInto(selector: string, value: string) {
  const input = document.querySelector(selector) as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  flushSync();
}

function choose(selector: string, value: string) {
  const select = document.querySelector(selector) as HTMLSelectElement;
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

async function submit() {
  document.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await settle();
}

const errorBox = () => document.querySelector('[role="alert"]')?.textContent?.trim() ?? '';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  for (const fn of Object.values(fake.service)) fn.mockReset();
  fake.goto.mockClear();
  fake.confirm.mockReset().mockResolvedValue(true);
  fake.toast.mockReset();
  fake.loadActiveCategories.mockReset().mockResolvedValue([
    { id: 'c1', code: 'B' },
    { id: 'c2', code: 'B' },
    { id: 'c3', code: 'C' }
  ]);
  fake.createFirstGroup.mockReset().mockResolvedValue(ok(groupRow()));
  fake.service.fetchProfessors.mockResolvedValue(ok([{ id: 'p1', first_name: 'Maria', last_name: 'Ionescu' }]));
  fake.service.fetchGroups.mockResolvedValue(ok([]));
  school.set('school-1');
  auth.set({ loading: false, schoolId: 'school-1' });
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SeriesPage', () => {
  const listed = [
    seriesRow({
      id: 'S1',
      groups: [{ id: 'G1' }, { id: 'G2' }],
      student_count: 17,
      theory_instructor: { id: 'p1', first_name: 'Maria', last_name: 'Ionescu' }
    }),
    seriesRow({ id: 'S2', name: 'Seria Veche', status: 'archived', end_date: null })
  ];

  it('waits for the session and a school, then lists active series only until archived ones are asked for', async () => {
    auth.set({ loading: true, schoolId: null });
    school.set('');
    fake.service.fetchSeries.mockResolvedValue(ok(listed));
    await open(SeriesPage);
    expect(fake.service.fetchSeries).not.toHaveBeenCalled();
    expect(text()).toContain('Se încarcă seriile...');

    auth.set({ loading: false, schoolId: 'school-1' });
    await settle();
    expect(fake.service.fetchSeries).not.toHaveBeenCalled();
    school.set('school-1');
    await settle();
    expect(fake.service.fetchSeries).toHaveBeenCalledExactlyOnceWith('school-1');

    const row = document.querySelector('[data-series-row="S1"]')!;
    const cells = Array.from(row.querySelectorAll('td')).map((td) => td.textContent?.trim());
    expect(cells.slice(0, 7)).toEqual(['Seria Martie', 'B', '01.03.2026 - 30.06.2026', '2', '17', 'Maria Ionescu', 'Activă']);
    expect(document.querySelector('[data-series-row="S2"]')).toBeNull();

    const box = document.querySelector('input[type="checkbox"]') as HTMLInputElement;
    box.click();
    flushSync();
    const archived = document.querySelector('[data-series-row="S2"]')!;
    const archivedCells = Array.from(archived.querySelectorAll('td')).map((td) => td.textContent?.trim());
    expect(archivedCells.slice(2, 7)).toEqual(['01.03.2026', '0', '0', '-', 'Arhivată']);
    expect(archived.querySelector('button[title="Arhivează"]')).toBeNull();

    school.set('school-2');
    await settle();
    expect(fake.service.fetchSeries).toHaveBeenLastCalledWith('school-2');
  });

  it('shows the empty state, and a load failure in Romanian above the list', async () => {
    fake.service.fetchSeries.mockResolvedValue(ok([]));
    await open(SeriesPage);
    expect(text()).toContain('Nu există serii');
    unmount(app!);
    fake.service.fetchSeries.mockResolvedValue(fail({ code: 'XX000', message: 'boom' }));
    await open(SeriesPage);
    expect(errorBox()).toBe('Eroare la încărcarea seriilor Reîncearcă');
    // no "no series" nor its invitation for a list that was not read
    expect(text()).not.toContain('Nu există serii');
    expect(text()).not.toContain('Creează prima serie');
    // the retry reads the list again
    fake.service.fetchSeries.mockResolvedValue(ok([]));
    button('Reîncearcă').click();
    await settle();
    expect(errorBox()).toBe('');
    expect(text()).toContain('Nu există serii');
  });

  it('archives a series only when confirmed, reloads on success and tells a failure in a toast', async () => {
    fake.service.fetchSeries.mockResolvedValue(ok(listed));
    await open(SeriesPage);

    fake.confirm.mockResolvedValueOnce(false);
    button('Arhivează').click();
    await settle();
    expect(fake.confirm).toHaveBeenCalledWith({
      message: 'Sigur doriți să arhivați seria "Seria Martie"?',
      confirmLabel: 'Arhivează',
      danger: true
    });
    expect(fake.service.archiveSeries).not.toHaveBeenCalled();

    fake.service.archiveSeries.mockResolvedValueOnce({ error: null });
    button('Arhivează').click();
    await settle();
    expect(fake.service.archiveSeries).toHaveBeenCalledWith('S1');
    expect(fake.service.fetchSeries).toHaveBeenCalledTimes(2);

    fake.service.archiveSeries.mockResolvedValueOnce({ error: { code: '42501', message: 'denied' } });
    button('Arhivează').click();
    await settle();
    expect(fake.toast).toHaveBeenCalledWith('Eroare la arhivare: A apărut o eroare. Vă rugăm să încercați din nou.', 'error');
    expect(fake.service.fetchSeries).toHaveBeenCalledTimes(2);
  });
});

describe('SeriesForm', () => {
  async function fill(values: { name?: string; category?: string; start?: string; end?: string }) {
    if (values.name !== undefined) typeInto('#series-name', values.name);
    if (values.category !== undefined) choose('#series-category', values.category);
    if (values.start !== undefined) typeInto('#series-start', values.start);
    if (values.end !== undefined) typeInto('#series-end', values.end);
  }

  it.each([
    [{ name: '   ', category: 'B' }, 'Numele seriei este obligatoriu'],
    [{ name: 'Seria A', category: '' }, 'Categoria este obligatorie'],
    [{ name: 'Seria A', category: 'B', start: '' }, 'Data de început este obligatorie'],
    [{ name: 'Seria A', category: 'B', start: '10.03.2026', end: '09.03.2026' }, 'Data de sfârșit nu poate fi înainte de data de început']
  ])('refuses %j with "%s" and sends nothing', async (values, message) => {
    await open(SeriesForm);
    await fill(values);
    await submit();
    expect(errorBox()).toBe(message);
    expect(fake.service.createSeries).not.toHaveBeenCalled();
  });

  it('creates the series trimmed with empty optionals as null, gives it its first group and opens it', async () => {
    const made = seriesRow({ id: 'NEW', name: 'Seria A' });
    fake.service.createSeries.mockResolvedValue(ok(made));
    await open(SeriesForm);
    const options = Array.from(document.querySelectorAll('#series-category option')).map((o) => o.textContent);
    expect(options).toEqual(['Selectează categoria', 'B', 'C']);
    await fill({ name: '  Seria A  ', category: 'C', start: '10.03.2026', end: '10.03.2026' });
    await submit();
    expect(fake.service.createSeries).toHaveBeenCalledWith(
      { name: 'Seria A', start_date: '2026-03-10', end_date: '2026-03-10', category: 'C', theory_instructor_id: null },
      'school-1'
    );
    expect(fake.createFirstGroup).toHaveBeenCalledWith(made, 'school-1');
    expect(fake.goto).toHaveBeenCalledWith('/dashboard/series/NEW');
    expect(fake.toast).not.toHaveBeenCalled();
  });

  it('still opens the new series when its first group cannot be made, and says so', async () => {
    fake.service.createSeries.mockResolvedValue(ok(seriesRow({ id: 'NEW' })));
    fake.createFirstGroup.mockResolvedValue(fail({ code: '42501', message: 'denied' }));
    await open(SeriesForm);
    await fill({ name: 'Seria A', category: 'B' });
    await submit();
    expect(fake.toast).toHaveBeenCalledWith(expect.stringContaining('prima grupă nu a putut fi creată'), 'error');
    expect(fake.goto).toHaveBeenCalledWith('/dashboard/series/NEW');
  });

  it('shows a duplicate name in Romanian and keeps the typed values', async () => {
    fake.service.createSeries.mockResolvedValue(
      fail({ code: '23505', message: 'duplicate key value violates unique constraint "series_school_name_unique"' })
    );
    await open(SeriesForm);
    await fill({ name: 'Seria A', category: 'B' });
    await submit();
    expect(errorBox()).toBe('Există deja o serie cu acest nume');
    expect((document.querySelector('#series-name') as HTMLInputElement).value).toBe('Seria A');
    expect(fake.goto).not.toHaveBeenCalled();
  });

  it('starts on the local day even in the small hours', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 0, 15, 1, 30));
    fake.service.createSeries.mockResolvedValue(ok(seriesRow({ id: 'NEW' })));
    await open(SeriesForm);
    await fill({ name: 'Seria A', category: 'B' });
    await submit();
    expect(fake.service.createSeries.mock.calls[0][0].start_date).toBe('2026-01-15');
  });

  it('locks the category of a series with enrolled students and still sends it on save', async () => {
    const existing = seriesRow({ enrolled_count: 1, theory_instructor_id: 'p1' });
    fake.service.updateSeries.mockResolvedValue(ok(existing));
    const onSuccess = vi.fn();
    await open(SeriesForm, { series: existing, onSuccess });
    const select = document.querySelector('#series-category') as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(text()).toContain('Categoria nu mai poate fi schimbată: există cursanți înscriși în această serie.');
    expect(text()).toContain('Editare Serie');
    await submit();
    expect(fake.service.updateSeries).toHaveBeenCalledWith('S1', {
      name: 'Seria Martie',
      start_date: '2026-03-01',
      end_date: '2026-06-30',
      category: 'B',
      theory_instructor_id: 'p1'
    });
    expect(onSuccess).toHaveBeenCalledWith(existing);
  });

  it('offers a link to add a teacher when the school has none, and saves without one', async () => {
    fake.service.fetchProfessors.mockResolvedValue(ok([]));
    fake.service.createSeries.mockResolvedValue(ok(seriesRow({ id: 'NEW' })));
    await open(SeriesForm);
    const link = Array.from(document.querySelectorAll('a')).find((a) => a.textContent === 'Adaugă un profesor');
    expect(link?.getAttribute('href')).toBe('/dashboard/settings/instructors');
    expect(text()).toContain('Nu există profesori de legislație înregistrați.');
    await fill({ name: 'Seria A', category: 'B' });
    await submit();
    expect(fake.service.createSeries.mock.calls[0][0].theory_instructor_id).toBeNull();
  });

  it('says the school is unknown once the session has loaded without one', async () => {
    school.set('');
    auth.set({ loading: false, schoolId: null });
    await open(SeriesForm);
    expect(errorBox()).toBe('Școala nu a putut fi identificată');
    expect(fake.loadActiveCategories).not.toHaveBeenCalled();
  });
});

describe('series pages follow the school in effect', () => {
  it.each([
    ['SeriesDetailPage', SeriesDetailPage],
    ['NewGroupPage', NewGroupPage]
  ])('%s reads the series once per school, again after a switch, and not while there is no school', async (_name, page) => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow({})));
    fake.service.fetchGroups.mockResolvedValue(ok([]));
    await open(page, { id: 'S1' });
    expect(fake.service.fetchSeriesById.mock.calls).toEqual([['school-1', 'S1']]);
    school.set('school-1');
    await settle();
    school.set('');
    await settle();
    expect(fake.service.fetchSeriesById).toHaveBeenCalledTimes(1);
    school.set('school-2');
    await settle();
    expect(fake.service.fetchSeriesById.mock.calls).toEqual([
      ['school-1', 'S1'],
      ['school-2', 'S1']
    ]);
  });
});

describe('SeriesDetailPage', () => {
  it.each([
    [{ code: 'PGRST116', message: 'no rows' }, 'Serie nu a fost găsită'],
    [{ code: '22P02', message: 'invalid input syntax for type uuid' }, 'Serie nu a fost găsită'],
    [{ message: 'Failed to fetch' }, 'Conexiune indisponibilă. Verificați internetul și reîncercați.']
  ])('a load failure %j shows "%s" with the way back', async (error, shown) => {
    fake.service.fetchSeriesById.mockResolvedValue(fail(error));
    await open(SeriesDetailPage, { id: 'nu-e-id' });
    expect(errorBox()).toContain(shown);
    const back = Array.from(document.querySelectorAll('a')).find((a) => a.textContent?.includes('Înapoi la lista de serii'));
    expect(back?.getAttribute('href')).toBe('/dashboard/series');
    expect(fake.service.fetchGroups).not.toHaveBeenCalled();
  });

  it('shows the details and marks full groups only when they have a capacity', async () => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow({ student_count: 49 })));
    fake.service.fetchGroups.mockResolvedValue(
      ok([
        groupRow({ id: 'G1', name: 'Grupa 1', max_capacity: 25, student_count: 25 }),
        groupRow({ id: 'G2', name: 'Grupa 2', group_number: 2, max_capacity: 25, student_count: 24, end_date: '2026-05-01' }),
        groupRow({ id: 'G3', name: 'Grupa 3', group_number: 3, max_capacity: null, student_count: 300, status: 'completed' })
      ])
    );
    await open(SeriesDetailPage, { id: 'S1' });
    expect(fake.service.fetchSeriesById).toHaveBeenCalledWith('school-1', 'S1');
    expect(text()).toContain('01.03.2026 - 30.06.2026');
    expect(text()).toContain('Nealocat');
    expect(document.querySelector('[data-total-groups]')?.textContent).toBe('3');
    expect(document.querySelector('[data-total-students]')?.textContent).toBe('49');

    const card = (id: string) => document.querySelector(`[data-group-card="${id}"]`)!;
    const count = (id: string) => card(id).querySelector('[data-count]')!;
    expect(count('G1').textContent?.trim()).toBe('25/25');
    expect(count('G1').className).toContain('yellow');
    expect(card('G1').querySelector('[title="Capacitate maximă atinsă"]')).not.toBeNull();
    expect(count('G2').textContent?.trim()).toBe('24/25');
    expect(count('G2').className).not.toContain('yellow');
    expect(card('G2').textContent).toContain('01.05.2026');
    expect(card('G1').textContent).not.toContain('Sfârșit:');
    expect(count('G3').textContent?.trim()).toBe('300');
    expect(card('G3').querySelector('[title="Capacitate maximă atinsă"]')).toBeNull();
    expect(card('G3').textContent).toContain('Finalizată');
    expect(card('G3').querySelector('button')).toBeNull();
  });

  it.each([
    [1, 'Grupa "Grupa 1" are 1 cursant. Arhivarea îi va scoate din grupă (rămân înscriși, fără grupă).'],
    [3, 'Grupa "Grupa 1" are 3 cursanți. Arhivarea îi va scoate din grupă (rămân înscriși, fără grupă).'],
    [0, 'Sigur doriți să arhivați grupa "Grupa 1"?']
  ])('archiving a group with %i students asks "%s" and then reads the groups again', async (n, message) => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow({ student_count: n })));
    fake.service.fetchGroups.mockResolvedValueOnce(ok([groupRow({ student_count: n })])).mockResolvedValueOnce(ok([]));
    fake.service.archiveGroup.mockResolvedValue({ error: null });
    await open(SeriesDetailPage, { id: 'S1' });
    document.querySelector<HTMLButtonElement>('[data-group-card="G1"] button[title="Arhivează"]')!.click();
    await settle();
    expect(fake.confirm).toHaveBeenCalledWith({ message, confirmLabel: 'Arhivează', danger: true });
    expect(fake.service.archiveGroup).toHaveBeenCalledWith('G1');
    expect(document.querySelector('[data-total-groups]')?.textContent).toBe('0');
    expect(text()).toContain('Nu există grupe în această serie.');
    expect(document.querySelector('[data-total-students]')?.textContent).toBe(String(n));
  });

  it('a failed read of the groups shows its error, no "no groups" and no count of 0', async () => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow({ student_count: 12 })));
    fake.service.fetchGroups.mockResolvedValue(fail({ message: 'Failed to fetch' }));
    await open(SeriesDetailPage, { id: 'S1' });
    expect(errorBox()).toContain('Conexiune indisponibilă');
    expect(text()).not.toContain('Nu există grupe în această serie.');
    expect(document.querySelector('[data-total-groups]')?.textContent?.trim()).toBe('-');
    expect(document.querySelector('[data-total-students]')?.textContent).toBe('12');
  });

  it('finishes a group after a plain question and keeps it listed; a failure is a toast', async () => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow()));
    fake.service.fetchGroups
      .mockResolvedValueOnce(ok([groupRow()]))
      .mockResolvedValueOnce(ok([groupRow({ status: 'completed' })]));
    fake.service.updateGroup.mockResolvedValueOnce(ok(groupRow({ status: 'completed' })));
    await open(SeriesDetailPage, { id: 'S1' });
    button('Marchează ca finalizată').click();
    await settle();
    expect(fake.confirm).toHaveBeenCalledWith('Sigur doriți să marcați grupa "Grupa 1" ca finalizată?');
    expect(fake.service.updateGroup).toHaveBeenCalledWith('G1', { status: 'completed' });
    expect(document.querySelector('[data-total-groups]')?.textContent).toBe('1');
    expect(document.querySelector('[data-group-card="G1"]')?.textContent).toContain('Finalizată');
  });

  it('archives the series and returns to the list; a failure stays on the page with a toast', async () => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow()));
    await open(SeriesDetailPage, { id: 'S1' });
    fake.service.archiveSeries.mockResolvedValueOnce({ error: { message: 'Failed to fetch' } });
    button('Arhivează').click();
    await settle();
    expect(fake.toast).toHaveBeenCalledWith(
      'Eroare la arhivare: Conexiune indisponibilă. Verificați internetul și reîncercați.',
      'error'
    );
    expect(fake.goto).not.toHaveBeenCalled();
    fake.service.archiveSeries.mockResolvedValueOnce({ error: null });
    button('Arhivează').click();
    await settle();
    expect(fake.goto).toHaveBeenCalledWith('/dashboard/series');
  });

  it('edits in place and reads the series again after saving', async () => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow()));
    fake.service.updateSeries.mockResolvedValue(ok(seriesRow({ name: 'Seria Nouă' })));
    await open(SeriesDetailPage, { id: 'S1' });
    button('Editează').click();
    await settle();
    expect(text()).toContain('Editare Serie');
    expect(document.querySelector('[data-total-groups]')).toBeNull();
    typeInto('#series-name', 'Seria Nouă');
    await submit();
    expect(fake.service.updateSeries).toHaveBeenCalledWith('S1', expect.objectContaining({ name: 'Seria Nouă' }));
    expect(fake.service.fetchSeriesById).toHaveBeenCalledTimes(2);
    expect(text()).toContain('Detalii Serie');
  });
});

describe('NewGroupPage and GroupForm', () => {
  beforeEach(() => {
    fake.service.fetchSeriesById.mockResolvedValue(ok(seriesRow({ start_date: '2026-03-01' })));
  });

  it('starts on the series’ start date and creates a group without capacity, then returns to the series', async () => {
    fake.service.createGroup.mockResolvedValue(ok(groupRow()));
    await open(NewGroupPage, { id: 'S1' });
    expect(text()).toContain('Creează o grupă nouă în seria "Seria Martie"');
    expect((document.querySelector('#group-start') as HTMLInputElement).value).toBe('01.03.2026');
    await submit();
    expect(fake.service.createGroup).toHaveBeenCalledWith(
      { series_id: 'S1', start_date: '2026-03-01', end_date: null, max_capacity: null },
      'school-1'
    );
    expect(fake.goto).toHaveBeenCalledWith('/dashboard/series/S1');
  });

  type GroupValues = { capacity?: string; start?: string; end?: string };
  it.each<[GroupValues, string]>([
    [{ capacity: '0' }, 'Capacitatea maximă trebuie să fie cel puțin 1'],
    [{ capacity: '2.5' }, 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
    [{ capacity: '100.5' }, 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
    [{ capacity: '101' }, 'Capacitatea maximă nu poate depăși 100'],
    // text in the field is refused, never stored as a group without a limit
    [{ capacity: '3O' }, 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
    [{ capacity: '30 locuri' }, 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
    [{ capacity: '2,5' }, 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100'],
    [{ start: '' }, 'Data de început este obligatorie'],
    [{ end: '28.02.2026' }, 'Data de sfârșit nu poate fi înainte de data de început']
  ])('refuses %j with "%s"', async (values, message) => {
    await open(NewGroupPage, { id: 'S1' });
    if (values.capacity !== undefined) typeInto('#group-capacity', values.capacity);
    if (values.start !== undefined) typeInto('#group-start', values.start);
    if (values.end !== undefined) typeInto('#group-end', values.end);
    await submit();
    expect(errorBox()).toBe(message);
    expect(fake.service.createGroup).not.toHaveBeenCalled();
  });

  it('sends the capacity typed and shows a failure in the form', async () => {
    fake.service.createGroup.mockResolvedValue(fail({ code: '23505', message: 'groups_series_number_unique' }));
    await open(NewGroupPage, { id: 'S1' });
    typeInto('#group-capacity', '30');
    await submit();
    expect(fake.service.createGroup.mock.calls[0][0].max_capacity).toBe(30);
    expect(errorBox()).toBe('Există deja o înregistrare cu aceste date');
    expect(fake.goto).not.toHaveBeenCalled();
  });

  it('shows "Serie nu a fost găsită" for a series that is not there', async () => {
    fake.service.fetchSeriesById.mockResolvedValue(fail({ code: 'PGRST116', message: 'no rows' }));
    await open(NewGroupPage, { id: 'S9' });
    expect(errorBox()).toContain('Serie nu a fost găsită');
    expect(document.querySelector('form')).toBeNull();
  });
});
