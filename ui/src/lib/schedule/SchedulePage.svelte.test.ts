// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage } from '$lib/testing/components';
import { settle } from '$lib/students/file/fakeBackend';
import { mergeSchoolSettings } from '$lib/settings/schoolSettings';
import { instantOfSchoolTime } from '$lib/shell/schoolTime';
import type { ScheduleLesson } from './types';

const h = vi.hoisted(() => ({
  url: new URL('http://localhost/dashboard/schedule'),
  replaceState: vi.fn(),
  service: {
    fetchWeek: vi.fn(),
    fetchDay: vi.fn(),
    fetchChoices: vi.fn(),
    fetchSettings: vi.fn(),
    fetchStudent: vi.fn(),
    searchStudents: vi.fn()
  },
  opened: [] as Array<{ kind: string; props: Record<string, unknown> }>,
  probe(kind: string) {
    return {
      default: (_anchor: unknown, props: Record<string, unknown>) => {
        h.opened.push({ kind, props });
      }
    };
  }
}));

vi.mock('$app/state', () => ({ page: { get url() { return h.url; } } }));
vi.mock('$app/navigation', () => ({ replaceState: h.replaceState }));
vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    effectiveSchoolId: writable('school-1'),
    authStore: writable({ loading: false, schoolId: 'school-1', user: null, session: null, appUserId: null })
  };
});
vi.mock('./service', async (original) => ({ ...(await original<typeof import('./service')>()), scheduleService: h.service }));
// The dialogs stand for themselves elsewhere; here only what the page hands them counts.
vi.mock('./NewLessonDialog.svelte', () => h.probe('new'));
vi.mock('./LessonDetailsDialog.svelte', () => h.probe('details'));

import SchedulePage from './SchedulePage.svelte';

const settings = mergeSchoolSettings({
  business_hours: {
    monday: { open: '08:00', close: '16:00', closed: false },
    tuesday: { open: '09:00', close: '18:00', closed: false },
    wednesday: { open: '08:00', close: '16:00', closed: false },
    thursday: { open: '08:00', close: '16:00', closed: false },
    friday: { open: '08:00', close: '16:00', closed: false },
    saturday: { open: '09:00', close: '13:00', closed: false },
    sunday: { open: '09:00', close: '13:00', closed: true }
  }
});

const teacher = (id: string, last: string, over: object = {}) => ({
  id, last_name: last, first_name: 'Ion', phone: null, is_instructor: true, is_professor: false, is_active: true, ...over
});
const choices = {
  teachers: [
    teacher('i1', 'Popescu'),
    teacher('i2', 'Ionescu'),
    teacher('i3', 'Plecat', { is_active: false }),
    teacher('p1', 'Dinu', { is_instructor: false, is_professor: true })
  ],
  vehicles: [{ id: 'v1', label: 'B-10-ABC – Dacia Logan', is_active: true }]
};

let n = 0;
const lesson = (date: string, time: string, over: Partial<ScheduleLesson> = {}): ScheduleLesson => ({
  id: `l${++n}`, starts_at: instantOfSchoolTime(date, time), duration_hours: 1.5, lesson_type: 'practical', status: 'planned',
  subject: null, student_id: 's1', enrollment_id: 'e1', teacher_id: 'i1', vehicle_id: 'v1', session_id: null, note: null,
  km_start: null, km_end: null,
  student: { id: 's1', last_name: 'Marinescu-Constantinescu', first_name: 'Alexandra-Ioana', phone: '0722000111' },
  teacher: { id: 'i1', last_name: 'Popescu', first_name: 'Ion', phone: null },
  vehicle: { id: 'v1', label: 'B-10-ABC – Dacia Logan' },
  ...over
});

const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const all = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const grid = () => q('[data-testid="schedule-grid"]')!;
const button = (label: string) => all('button').find((b) => b.textContent?.trim() === label)!;

async function open(address: string, width = 1280) {
  h.url = new URL(`http://localhost/dashboard/schedule${address}`);
  Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: width });
  mountPage(SchedulePage);
  await settle();
}

async function resize(width: number) {
  window.innerWidth = width;
  window.dispatchEvent(new Event('resize'));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-03-25T10:00:00Z'));
  h.opened.length = 0;
  h.replaceState.mockReset();
  for (const f of Object.values(h.service)) f.mockReset();
  h.service.fetchSettings.mockResolvedValue({ data: settings, error: null });
  h.service.fetchChoices.mockResolvedValue({ data: choices, error: null });
  h.service.fetchWeek.mockResolvedValue({ data: [], error: null });
  h.service.fetchDay.mockResolvedValue({ data: [], error: null });
});

afterEach(() => {
  clearPage();
  vi.useRealTimers();
});

describe('the week of one subject', () => {
  it('reads the week once and draws its days from the school\'s hours, lessons placed by time', async () => {
    const a = lesson('2026-03-24', '10:00');
    const b = lesson('2026-03-24', '10:30', { status: 'held' });
    h.service.fetchWeek.mockResolvedValue({ data: [a, b], error: null });
    await open('?s=instructor:i1&w=2026-03-23');

    expect(h.service.fetchWeek).toHaveBeenCalledTimes(1);
    expect(h.service.fetchWeek).toHaveBeenCalledWith('school-1', { kind: 'instructor', id: 'i1' }, '2026-03-23');
    expect(grid().dataset).toMatchObject({ state: 'ready', view: 'week' });
    const days = all('[data-testid="schedule-day"]');
    expect(days.map((d) => d.dataset.date)).toEqual(['2026-03-23', '2026-03-24', '2026-03-25', '2026-03-26', '2026-03-27', '2026-03-28', '2026-03-29']);
    // Sunday is closed: shaded, marked, nothing to click
    const sunday = days[6];
    expect(sunday.dataset.closed).toBe('true');
    expect(sunday.textContent).toContain('Închis');
    expect(sunday.querySelectorAll('[data-testid="schedule-slot"]')).toHaveLength(0);
    // Tuesday opens at 09:00: the rows from 08:00 are there but not free
    const tuesdaySlots = [...days[1].querySelectorAll<HTMLElement>('[data-testid="schedule-slot"]')].map((s) => s.dataset.time);
    expect(tuesdaySlots[0]).toBe('09:00');
    expect(tuesdaySlots).not.toContain('08:30');
    // the two overlapping lessons stand side by side, coloured by their status
    const blocks = all('[data-testid="schedule-lesson"]');
    expect(blocks.map((x) => [x.dataset.lessonId, x.dataset.status, x.style.left, x.style.width])).toEqual([
      [a.id, 'planned', '0%', '50%'],
      [b.id, 'held', '50%', '50%']
    ]);
    // 10:00 is four half hours below the grid's 08:00; an hour and a half is three of them
    expect(blocks[0].style.top).toBe('96px');
    expect(blocks[0].style.height).toBe('72px');
    expect(blocks[0].className).toContain('bg-blue-100');
    // beside another a block shows its start; the whole interval is in its title
    expect(blocks[0].textContent).toContain('10:00');
    expect(blocks[0].textContent).not.toContain('10:00–11:30');
    expect(blocks[0].title).toContain('10:00–11:30');
    expect(blocks[0].title).toContain('Instructor: Popescu Ion');
    expect(blocks[0].title).toContain('Marinescu-Constantinescu Alexandra-Ioana');
    expect(blocks[0].title).toContain('Practică · B-10-ABC – Dacia Logan');
    expect(q('[data-load-failed]')).toBeNull();
  });

  it('opens the new lesson on the slot clicked, and reads the week again once it is saved', async () => {
    await open('?s=vehicle:v1&w=2026-03-23');
    const slot = all('[data-testid="schedule-slot"]').find((s) => s.dataset.date === '2026-03-26' && s.dataset.time === '14:30')!;
    slot.click();
    await settle();
    const dialog = h.opened.find((o) => o.kind === 'new')!;
    expect(dialog.props).toMatchObject({ date: '2026-03-26', time: '14:30', teacherId: null });
    expect(dialog.props.subject).toEqual({ kind: 'vehicle', id: 'v1', label: 'B-10-ABC – Dacia Logan' });
    (dialog.props.onSaved as () => void)();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenCalledTimes(2);
  });

  it('opens a lesson on its block and reads again after a change', async () => {
    const a = lesson('2026-03-25', '12:00');
    h.service.fetchWeek.mockResolvedValue({ data: [a], error: null });
    await open('?s=instructor:i1&w=2026-03-23');
    q(`[data-lesson-id="${a.id}"]`)!.click();
    await settle();
    const dialog = h.opened.find((o) => o.kind === 'details')!;
    expect(dialog.props.lesson).toEqual(a);
    (dialog.props.onChanged as () => void)();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenCalledTimes(2);
  });

  it('draws a group session as one block in its teacher\'s week', async () => {
    const session = ['s1', 's2', 's3'].map((s) =>
      lesson('2026-03-26', '14:00', { student_id: s, session_id: 'g1', lesson_type: 'theory', subject: 'road_law', teacher_id: 'p1' })
    );
    h.service.fetchWeek.mockResolvedValue({ data: session, error: null });
    await open('?s=teacher:p1&w=2026-03-23');
    const blocks = all('[data-testid="schedule-lesson"]');
    expect(blocks).toHaveLength(1);
    expect(blocks[0].textContent).toContain('14:00–15:30');
    expect(blocks[0].textContent).toContain('Grupă: 3 cursanți');
    expect(blocks[0].textContent).toContain('Teorie · Legislație rutieră');
  });

  it('marks today in the week, and draws a block\'s lines by its length: time and student on one line for half an hour', async () => {
    const [half, hour, long] = [
      lesson('2026-03-25', '08:00', { duration_hours: 0.5 }),
      lesson('2026-03-25', '09:00', { duration_hours: 1 }),
      lesson('2026-03-25', '12:00', { duration_hours: 1.5 })
    ];
    h.service.fetchWeek.mockResolvedValue({ data: [half, hour, long], error: null });
    await open('?s=instructor:i1&w=2026-03-23');
    const days = all('[data-testid="schedule-day"]');
    expect(days.filter((d) => d.getAttribute('aria-current') === 'date').map((d) => d.dataset.date)).toEqual(['2026-03-25']);
    expect(days[2].querySelector('[data-day-header]')?.textContent).toContain('Azi, 25.03');
    const lines = (l: ScheduleLesson) =>
      [...q(`[data-lesson-id="${l.id}"]`)!.children].map((c) => c.textContent?.replace(/\s+/g, ' ').trim());
    expect(lines(half)).toEqual(['08:00–08:30 Marinescu-Constantinescu Alexandra-Ioana']);
    expect(lines(hour)).toEqual(['09:00–10:00', 'Marinescu-Constantinescu Alexandra-Ioana']);
    expect(lines(long)).toEqual(['12:00–13:30', 'Marinescu-Constantinescu Alexandra-Ioana', 'Practică · B-10-ABC – Dacia Logan']);
    // every part is still in the block's hover text
    expect(q(`[data-lesson-id="${half.id}"]`)!.title).toContain('Practică · B-10-ABC – Dacia Logan');

    // the day of every instructor is one day for all its columns: none is marked
    clearPage();
    await open('?d=2026-03-25');
    expect(all('[data-testid="schedule-day"]')).toHaveLength(2);
    expect(all('[data-testid="schedule-day"][aria-current]')).toHaveLength(0);
  });

  it('moves by a week and back to this week, writing the view in the address', async () => {
    await open('?s=instructor:i1&w=2026-03-23');
    button('Săptămâna viitoare').click();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenLastCalledWith('school-1', { kind: 'instructor', id: 'i1' }, '2026-03-30');
    expect(h.replaceState).toHaveBeenLastCalledWith('/dashboard/schedule?s=instructor:i1&w=2026-03-30', {});
    button('Săptămâna trecută').click();
    button('Săptămâna trecută').click();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenLastCalledWith('school-1', { kind: 'instructor', id: 'i1' }, '2026-03-16');
    button('Astăzi').click();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenLastCalledWith('school-1', { kind: 'instructor', id: 'i1' }, '2026-03-23');
  });
});

describe('below 1100 px', () => {
  it('shows the week one day at a time, moving by day and reading only on a new week', async () => {
    await open('?s=instructor:i1&w=2026-03-23', 1024);
    expect(grid().dataset).toMatchObject({ state: 'ready', view: 'day' });
    // this week: today first
    expect(all('[data-testid="schedule-day"]').map((d) => d.dataset.date)).toEqual(['2026-03-25']);
    expect(button('Săptămâna viitoare')).toBeUndefined();
    for (let i = 0; i < 4; i++) button('Ziua următoare').click();
    await settle();
    expect(all('[data-testid="schedule-day"]').map((d) => d.dataset.date)).toEqual(['2026-03-29']);
    expect(h.service.fetchWeek).toHaveBeenCalledTimes(1);
    button('Ziua următoare').click();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenCalledTimes(2);
    expect(h.service.fetchWeek).toHaveBeenLastCalledWith('school-1', { kind: 'instructor', id: 'i1' }, '2026-03-30');
    await resize(1280);
    expect(grid().dataset.view).toBe('week');
    expect(all('[data-testid="schedule-day"]')).toHaveLength(7);
  });
});

describe('the day of every instructor', () => {
  it('draws a column for each active instructor and proposes the column\'s instructor on a free slot', async () => {
    const mine = lesson('2026-03-24', '09:00', { teacher_id: 'i2' });
    h.service.fetchDay.mockResolvedValue({ data: [mine], error: null });
    await open('?d=2026-03-24');
    expect(h.service.fetchDay).toHaveBeenCalledExactlyOnceWith('school-1', '2026-03-24');
    expect(h.service.fetchWeek).not.toHaveBeenCalled();
    expect(grid().dataset).toMatchObject({ state: 'ready', view: 'all' });
    const columns = all('[data-testid="schedule-day"]');
    expect(columns.map((c) => c.dataset.teacherId)).toEqual(['i1', 'i2']);
    expect(columns[1].querySelector(`[data-lesson-id="${mine.id}"]`)).not.toBeNull();
    const slot = columns[0].querySelector<HTMLElement>('[data-testid="schedule-slot"][data-time="11:00"]')!;
    expect(slot.dataset.teacherId).toBe('i1');
    slot.click();
    await settle();
    expect(h.opened.find((o) => o.kind === 'new')!.props).toMatchObject({ subject: null, teacherId: 'i1', date: '2026-03-24', time: '11:00' });
    expect(button('Ziua următoare')).toBeDefined();
  });

  it('sends the day\'s read with the school\'s hours and instructors, not after them', async () => {
    let answerSettings: (v: unknown) => void = () => {};
    h.service.fetchSettings.mockReturnValueOnce(new Promise((r) => (answerSettings = r)));
    h.service.fetchDay.mockResolvedValue({ data: [lesson('2026-03-24', '09:00')], error: null });
    await open('?d=2026-03-24');
    expect(h.service.fetchDay).toHaveBeenCalledExactlyOnceWith('school-1', '2026-03-24');
    expect(grid().dataset.state).toBe('loading');
    answerSettings({ data: settings, error: null });
    await settle();
    expect(grid().dataset.state).toBe('ready');
    expect(h.service.fetchDay).toHaveBeenCalledTimes(1);
    expect(all('[data-testid="schedule-lesson"]')).toHaveLength(1);
  });

  it.each([
    ['a week chosen in the chooser', 'Popescu'],
    ['the day of every instructor', null]
  ])('never shows the lessons of the view before while %s is read', async (_name, chosen) => {
    const before = chosen ? lesson('2026-03-25', '09:00', { teacher_id: 'i2' }) : lesson('2026-03-25', '09:00');
    (chosen ? h.service.fetchDay : h.service.fetchWeek).mockResolvedValueOnce({ data: [before], error: null });
    h.service.searchStudents.mockResolvedValue({ data: [], error: null });
    await open(chosen ? '' : '?s=instructor:i1&w=2026-03-23');
    expect(all(`[data-lesson-id="${before.id}"]`)).toHaveLength(1);
    h.service.fetchWeek.mockReturnValueOnce(new Promise(() => {}));
    h.service.fetchDay.mockReturnValueOnce(new Promise(() => {}));
    if (chosen) {
      const input = q('[data-testid="schedule-subject"]') as HTMLInputElement;
      input.value = chosen;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      all('[data-testid="schedule-subject-option"]')[0].click();
    } else button('Toți instructorii').click();
    await settle();
    expect(grid().dataset.state).toBe('loading');
    expect(all('[data-testid="schedule-lesson"]')).toHaveLength(0);
  });

  it('goes from the chooser to the week of the one chosen and back to every instructor', async () => {
    h.service.searchStudents.mockResolvedValue({ data: [{ id: 's9', last_name: 'Popa', first_name: 'Dan', phone: null }], error: null });
    await open('');
    expect(h.service.fetchDay).toHaveBeenCalledWith('school-1', '2026-03-25');
    const input = q('[data-testid="schedule-subject"]') as HTMLInputElement;
    input.value = 'Pop';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    const options = all('[data-testid="schedule-subject-option"]');
    expect(options.map((o) => [o.dataset.kind, o.textContent?.replace(/\s+/g, ' ').trim()])).toEqual([
      ['instructor', 'Popescu Ion Instructor'],
      ['student', 'Popa Dan Cursant']
    ]);
    expect(h.service.searchStudents).toHaveBeenCalledWith('school-1', 'Pop');
    options[0].click();
    await settle();
    expect(h.service.fetchWeek).toHaveBeenCalledExactlyOnceWith('school-1', { kind: 'instructor', id: 'i1' }, '2026-03-23');
    expect(h.replaceState).toHaveBeenLastCalledWith('/dashboard/schedule?s=instructor:i1&w=2026-03-23', {});
    expect(button('Export calendar')).toBeDefined();
    button('Toți instructorii').click();
    await settle();
    expect(grid().dataset.view).toBe('all');
    expect(h.replaceState).toHaveBeenLastCalledWith('/dashboard/schedule?d=2026-03-25', {});
  });
});

describe('a failed read', () => {
  it('shows its error with "Reîncearcă" instead of an empty week, and reads again on it', async () => {
    h.service.fetchWeek.mockResolvedValueOnce({ data: null, error: { message: 'TypeError: Failed to fetch' } });
    h.service.fetchWeek.mockResolvedValueOnce({ data: [lesson('2026-03-24', '10:00')], error: null });
    await open('?s=instructor:i1&w=2026-03-23');
    expect(grid().dataset.state).toBe('error');
    expect(q('[data-load-failed]')?.textContent).toContain('Conexiune indisponibilă');
    expect(all('[data-testid="schedule-day"]')).toHaveLength(0);
    button('Reîncearcă').click();
    await settle();
    expect(grid().dataset.state).toBe('ready');
    expect(all('[data-testid="schedule-lesson"]')).toHaveLength(1);
  });

  it('shows a failed read of the school\'s hours the same way, and retries it', async () => {
    h.service.fetchSettings.mockResolvedValueOnce({ data: null, error: { message: 'Eroare de test' } });
    await open('?d=2026-03-24');
    expect(grid().dataset.state).toBe('error');
    expect(q('[data-load-failed]')).not.toBeNull();
    // the day was asked for beside the hours; its answer does not hide their failure
    expect(h.service.fetchDay).toHaveBeenCalledTimes(1);
    button('Reîncearcă').click();
    await settle();
    flushSync();
    expect(grid().dataset.state).toBe('ready');
    expect(h.service.fetchDay).toHaveBeenCalledTimes(2);
  });

  it('says a failed student search in the suggestions, with "Reîncearcă", and keeps the instructors found', async () => {
    h.service.searchStudents.mockResolvedValueOnce({ data: null, error: { message: 'TypeError: Failed to fetch' } });
    h.service.searchStudents.mockResolvedValueOnce({ data: [{ id: 's9', last_name: 'Popa', first_name: 'Dan', phone: null }], error: null });
    await open('');
    const input = q('[data-testid="schedule-subject"]') as HTMLInputElement;
    input.value = 'Pop';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(q('[data-load-failed]')?.textContent).toContain('Conexiune indisponibilă');
    expect(all('[data-testid="schedule-subject-option"]').map((o) => o.dataset.kind)).toEqual(['instructor']);
    button('Reîncearcă').click();
    await settle();
    expect(q('[data-load-failed]')).toBeNull();
    expect(all('[data-testid="schedule-subject-option"]').map((o) => o.dataset.kind)).toEqual(['instructor', 'student']);
  });
});
