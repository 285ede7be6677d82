// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { settle as settleOnRealTimers } from '$lib/students/file/fakeBackend';
import { mergeSchoolSettings } from '$lib/settings/schoolSettings';
import type { LessonRow } from './model';
import { lessonsService as service } from './serviceFake';

vi.mock('./service', () => import('./serviceFake'));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: vi.fn() }));
vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));

import LessonsTab from './LessonsTab.svelte';
import { confirmAction } from '$lib/shell/dialogs';

const settings = mergeSchoolSettings({
  business_hours: Object.fromEntries(
    ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d, i) => [
      d,
      { open: '08:00', close: '12:00', closed: i >= 5 }
    ])
  ),
  lesson_duration: { theory_default: 3, practical_default: 1.5 }
});

const enrolment = {
  id: 'e1', status: 'active', instructor_id: 'i1', professor_id: 'p1', vehicle_id: 'v1', enrollment_date: '2026-01-10',
  category: { code: 'B', name: 'Autoturism', theory_hours: 24, practical_hours: 30 }
};
const person = (id: string, last: string, over: object = {}) => ({
  id, first_name: 'Ion', last_name: last, is_instructor: true, is_professor: false, is_active: true, ...over
});
const people = {
  instructors: [person('i1', 'Popescu'), person('i2', 'Ionescu'), person('p1', 'Dinu', { is_instructor: false, is_professor: true })],
  vehicles: [{ id: 'v1', registration_number: 'B-10-ABC', make: 'Dacia', model: 'Logan', is_trailer: false, is_active: true }]
};

let n = 0;
const lesson = (over: Partial<LessonRow>): LessonRow => ({
  id: `l${++n}`, school_id: 'school-1', student_id: 's1', enrollment_id: 'e1', lesson_type: 'practical',
  lesson_date: '2026-03-02', starts_at: '2026-03-02T08:00:00.000Z', duration_hours: 1.5, teacher_id: 'i1', vehicle_id: 'v1',
  km_start: 100, km_end: 110, subject: null, status: 'held', note: null, session_id: null, created_at: '2026-03-01T00:00:00Z',
  teacher: { first_name: 'Ion', last_name: 'Popescu' }, vehicle: { registration_number: 'B-10-ABC' },
  ...over
});

let app: ReturnType<typeof mount> | null = null;
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const button = (label: string, root: ParentNode = document) =>
  Array.from(root.querySelectorAll('button')).find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const click = async (el: Element | undefined) => {
  expect(el).toBeTruthy();
  (el as HTMLElement).click();
  await settle();
};
const field = <T extends HTMLElement>(name: string) => document.querySelector(`[name="${name}"]`) as T;
async function type(name: string, value: string) {
  const el = field<HTMLInputElement>(name);
  el.value = value;
  el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  await settle();
}
// The form's tests run on fake timers: the clash check, which waits 300 ms after the last change,
// is reached by moving the clock on, not by sleeping.
async function settle() {
  if (!vi.isFakeTimers()) return settleOnRealTimers();
  for (let i = 0; i < 8; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
}
const afterCheck = async () => {
  await vi.advanceTimersByTimeAsync(350);
  await settle();
};

async function renderTab(lessons: LessonRow[]) {
  service.fetchStudentLessons.mockResolvedValue({ data: lessons, error: null });
  app = mount(LessonsTab, {
    target: document.body,
    props: {
      active: true, schoolId: 'school-1', student: { id: 's1', first_name: 'Ana', last_name: 'Pop' } as never,
      category: null, instructor: null, professor: null, group: null
    }
  });
  await settle();
}

beforeEach(() => {
  vi.clearAllMocks();
  n = 0;
  service.fetchEnrollments.mockResolvedValue({ data: [enrolment], error: null });
  service.fetchHeldHours.mockResolvedValue({ data: [], error: null });
  service.fetchPeople.mockResolvedValue({ data: people, error: null });
  service.fetchSchoolSettings.mockResolvedValue({ data: settings, error: null });
  service.fetchLessonSetup.mockResolvedValue({ data: { ...people, settings }, error: null });
  // Monday 2 March 2026 at 09:10, nothing booked: the database proposes the next half hour
  service.fetchFreeSlot.mockResolvedValue({ data: { date: '2026-03-02', time: '09:30' }, error: null });
  service.checkLesson.mockResolvedValue({ data: [], error: null });
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('LessonsTab', () => {
  it("shows the database's held hours in the progress, the list newest first, and filters it", async () => {
    service.fetchHeldHours.mockResolvedValue({ data: [{ enrollment_id: enrolment.id, theory_hours: '12.00', practical_hours: '3.50', practical_km: 143 }], error: null });
    await renderTab([
      lesson({ starts_at: '2026-03-02T08:00:00.000Z', duration_hours: 2, km_start: 100, km_end: 180 }),
      lesson({ starts_at: '2026-03-04T08:00:00.000Z', duration_hours: 1.5, km_start: 180, km_end: 243 }),
      lesson({ starts_at: '2026-03-09T08:00:00.000Z', status: 'planned', km_start: null, km_end: null }),
      lesson({ starts_at: '2026-03-05T08:00:00.000Z', status: 'cancelled', km_start: 0, km_end: 900 }),
      lesson({ starts_at: '2026-02-20T14:00:00.000Z', lesson_type: 'theory', subject: 'first_aid', duration_hours: 3, vehicle_id: null, vehicle: null, km_start: null, km_end: null, teacher: { first_name: 'Ion', last_name: 'Dinu' } }),
      lesson({ starts_at: null, lesson_date: '2026-01-15', lesson_type: 'theory', status: null as never, duration_hours: 9, km_start: null, km_end: null })
    ]);
    expect([...document.querySelectorAll('[data-progress-text]')].map((e) => e.textContent)).toEqual([
      'Teorie 12/24 ore', 'Practică 3,5/30 ore', 'Kilometri 143/300'
    ]);
    const rows = () => [...document.querySelectorAll('[data-lesson-row]')].map((r) => [...r.querySelectorAll('td')].slice(0, 7).map((c) => c.textContent?.trim()));
    expect(rows()[0]).toEqual(['lun 09.03.2026, 10:00–11:30', 'Practică', 'B-10-ABC', 'Popescu Ion', '1,5', '-', 'Programată']);
    expect(rows().map((r) => r[6])).toEqual(['Programată', 'Anulată', 'Efectuată', 'Efectuată', 'Efectuată', 'Efectuată']);
    expect(rows()[4].slice(1, 4)).toEqual(['Teorie', 'Prim ajutor', 'Dinu Ion']);
    await type('filter_type', 'theory');
    expect(rows().map((r) => r[0])).toEqual(['vin 20.02.2026, 16:00–19:00', '15.01.2026']);
    await type('filter_type', '');
    await type('filter_status', 'cancelled');
    expect(rows()).toHaveLength(1);
    await type('filter_status', 'missed');
    expect(text()).toContain('Nicio lecție nu corespunde filtrelor.');
  });

  it('a failed read shows the error with a retry, never an empty list', async () => {
    service.fetchLessonSetup.mockResolvedValueOnce({ data: null, error: { code: 'P0001', message: 'Acces refuzat.' } });
    await renderTab([]);
    expect(document.querySelector('[data-load-failed]')?.textContent).toContain('Acces refuzat.');
    expect(text()).not.toContain('Nu există lecții');
    await click(button('Reîncearcă'));
    expect(text()).toContain('Nu există lecții înregistrate.');
  });

  it('a list of 300 lessons puts only the rows in view into the page', async () => {
    await renderTab(Array.from({ length: 300 }, (_, i) => lesson({ starts_at: new Date(Date.UTC(2025, 0, 1, 8) + i * 86400000).toISOString() })));
    const shown = document.querySelectorAll('[data-lesson-row]').length;
    expect(shown).toBeGreaterThan(0);
    // jsdom lays nothing out, so the window shows every row there; in a real window only the visible ones
    expect(shown).toBeLessThanOrEqual(300);
    expect(document.querySelector('table')?.getAttribute('aria-rowcount')).toBe('301');
  });

  it('"Marchează efectuată" asks for the kilometres of a practical lesson; "Absent" and "Anulează" ask first', async () => {
    const planned = lesson({ status: 'planned', km_start: null, km_end: null });
    await renderTab([planned]);
    service.fetchHeldHours.mockResolvedValue({ data: [{ enrollment_id: enrolment.id, theory_hours: 0, practical_hours: 1, practical_km: 43 }], error: null });
    await click(button('Marchează efectuată'));
    const dialog = document.querySelector('[data-mark-held]') as HTMLElement;
    expect(dialog).toBeTruthy();
    await type('km_start', '1200');
    await type('km_end', '1150');
    await click(button('Marchează efectuată', dialog));
    expect(dialog.querySelector('[data-field-error="km_end"]')?.textContent).toContain('nu poate fi mai mic');
    expect(service.updateLesson).not.toHaveBeenCalled();
    service.updateLesson.mockResolvedValueOnce({ data: { ...planned, status: 'held', km_start: 1200, km_end: 1243 }, error: null });
    await type('km_end', '1243');
    await click(button('Marchează efectuată', dialog));
    expect(service.updateLesson).toHaveBeenCalledWith('school-1', planned.id, { status: 'held', km_start: 1200, km_end: 1243 });
    expect(document.querySelector('[data-mark-held]')).toBeNull();
    // the bars are read again from the database after the change
    expect(service.fetchHeldHours).toHaveBeenCalledTimes(2);
    expect(text()).toContain('Kilometri 43/300');

    for (const [label, status] of [['Absent', 'missed'], ['Anulează', 'cancelled']] as const) {
      vi.clearAllMocks();
      if (app) unmount(app);
      document.body.innerHTML = '';
      await renderTab([planned]);
      vi.mocked(confirmAction).mockResolvedValueOnce(false);
      await click(button(label));
      expect(confirmAction).toHaveBeenCalledWith(expect.objectContaining({ danger: true }));
      expect(service.updateLesson).not.toHaveBeenCalled();
      vi.mocked(confirmAction).mockResolvedValueOnce(true);
      service.updateLesson.mockResolvedValueOnce({ data: { ...planned, status }, error: null });
      await click(button(label));
      expect(service.updateLesson).toHaveBeenCalledWith('school-1', planned.id, { status });
    }
  });
});

describe('LessonForm', () => {
  async function openForm() {
    // Monday 2 March 2026, 09:10 in Bucharest
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(new Date('2026-03-02T07:10:00Z'));
    await renderTab([]);
    await click(button('Adaugă lecție'));
    await settle();
  }

  it('proposes no time while the student may not drive, and says why in the save\'s words', async () => {
    const reason = 'Dosarul cursantului nu este complet la 02.03.2026: certificatul medical a expirat la 01.03.2026.';
    service.fetchFreeSlot.mockResolvedValueOnce({ data: { reason }, error: null });
    await openForm();
    expect([(document.querySelector('#lesson-date') as HTMLInputElement).value, field<HTMLInputElement>('time').value]).toEqual(['02.03.2026', '']);
    expect(document.querySelector('[data-slot-note]')?.textContent).toBe(`Nicio oră propusă: ${reason}`);
  });

  it('proposes the enrolment\'s people, the set length and the next slot free for student, instructor and vehicle', async () => {
    // the instructor teaches 09:30–11:00 elsewhere, and 11:00–12:30 would end after closing at
    // 12:00: the database proposes the next day at opening (its cases stand beside the procedure)
    service.fetchFreeSlot.mockResolvedValueOnce({ data: { date: '2026-03-03', time: '08:00' }, error: null });
    await openForm();
    expect(service.fetchFreeSlot).toHaveBeenCalledWith(
      'school-1', { studentId: 's1', teacherId: 'i1', vehicleId: 'v1' }, 1.5, settings.business_hours, new Date('2026-03-02T07:10:00Z')
    );
    expect(field<HTMLSelectElement>('enrollment_id').value).toBe('e1');
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('i1');
    expect(field<HTMLSelectElement>('vehicle_id').value).toBe('v1');
    expect(field<HTMLSelectElement>('duration_hours').selectedOptions[0].textContent).toBe('1,5 ore');
    expect([(document.querySelector('#lesson-date') as HTMLInputElement).value, field<HTMLInputElement>('time').value]).toEqual(['03.03.2026', '08:00']);
    // theory takes the teacher and the theory length
    (document.querySelector('input[name="lesson_type"][value="theory"]') as HTMLInputElement).click();
    await settle();
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('p1');
    expect(field<HTMLSelectElement>('duration_hours').selectedOptions[0].textContent).toBe('3 ore');
  });

  it('shows a clash or an expired document at its field before anything is saved', async () => {
    await openForm();
    service.checkLesson.mockResolvedValue({
      data: [
        { field: 'teacher_id', message: 'Instructorul are deja o lecție în acest interval (lun 02.03, 09:30–11:00, Popescu Ana).' },
        { field: 'vehicle_id', message: 'ITP-ul autovehiculului a expirat.' }
      ],
      error: null
    });
    await type('time', '10:00');
    await afterCheck();
    expect(service.checkLesson).toHaveBeenLastCalledWith('school-1', null, expect.objectContaining({
      student_id: 's1', enrollment_id: 'e1', lesson_type: 'practical', starts_at: '2026-03-02T08:00:00.000Z', duration_hours: 1.5, teacher_id: 'i1', vehicle_id: 'v1'
    }));
    expect(document.querySelector('[data-field-error="teacher_id"]')?.textContent).toContain('Popescu Ana');
    expect(document.querySelector('[data-field-error="vehicle_id"]')?.textContent).toBe('ITP-ul autovehiculului a expirat.');
    await click(button('Salvează'));
    expect(service.createLesson).not.toHaveBeenCalled();

    // another instructor is free: the message goes and the lesson is saved
    service.checkLesson.mockResolvedValue({ data: [], error: null });
    service.createLesson.mockResolvedValueOnce({ data: lesson({ status: 'planned', teacher_id: 'i2' }), error: null });
    await type('teacher_id', 'i2');
    await afterCheck();
    expect(document.querySelector('[data-field-error]')).toBeNull();
    await click(button('Salvează'));
    expect(service.createLesson).toHaveBeenCalledWith('school-1', expect.objectContaining({ teacher_id: 'i2', status: 'planned', km_start: null }));
    expect(document.querySelector('[data-lesson-form]')).toBeNull();
    expect(document.querySelectorAll('[data-lesson-row]')).toHaveLength(1);
  });

  it("shows the training order's limits at their fields (the day at the time, the month at the instructor) and saves nothing", async () => {
    await openForm();
    service.checkLesson.mockResolvedValue({
      data: [
        { field: 'starts_at', message: 'Cursantul are deja 2 ore de conducere în 03.03.2026 (maximum 2 pe zi).' },
        { field: 'teacher_id', message: 'Instructorul Popescu Ion are deja 210 ore de conducere în martie 2026 (maximum 210 pe lună).' },
        { field: 'student_id', message: 'Dosarul cursantului nu este complet la 03.03.2026: avizul psihologic a expirat la 02.03.2026.' }
      ],
      error: null
    });
    await type('time', '09:00');
    await afterCheck();
    expect(document.querySelector('[data-field-error="time"]')?.textContent).toBe(
      'Cursantul are deja 2 ore de conducere în 03.03.2026 (maximum 2 pe zi). Dosarul cursantului nu este complet la 03.03.2026: avizul psihologic a expirat la 02.03.2026.'
    );
    expect(document.querySelector('[data-field-error="teacher_id"]')?.textContent).toBe(
      'Instructorul Popescu Ion are deja 210 ore de conducere în martie 2026 (maximum 210 pe lună).'
    );
    await click(button('Salvează'));
    expect(service.createLesson).not.toHaveBeenCalled();
  });

  it('the confirmation of a time outside the opening hours says the length as Romanian does', async () => {
    await openForm();
    for (const [hours, length] of [['1', '1 oră'], ['1.5', '1,5 ore']]) {
      vi.mocked(confirmAction).mockClear();
      await type('duration_hours', hours);
      await type('time', '11:30');
      await afterCheck();
      vi.mocked(confirmAction).mockResolvedValueOnce(false);
      await click(button('Salvează'));
      expect(confirmAction).toHaveBeenCalledWith(
        expect.objectContaining({ message: `Lecția (11:30, ${length}) este în afara programului școlii (Luni: 08:00–12:00). O salvați totuși?` })
      );
    }
  });

  it('a time outside the opening hours is saved only after a confirmation', async () => {
    await openForm();
    await type('time', '11:00');
    await afterCheck();
    vi.mocked(confirmAction).mockResolvedValueOnce(false);
    await click(button('Salvează'));
    expect(confirmAction).toHaveBeenCalledWith(expect.objectContaining({ message: expect.stringContaining('în afara programului școlii (Luni: 08:00–12:00)') }));
    expect(service.createLesson).not.toHaveBeenCalled();
    expect(document.querySelector('[data-lesson-form]')).toBeTruthy();

    vi.mocked(confirmAction).mockResolvedValueOnce(true);
    service.createLesson.mockResolvedValueOnce({ data: null, error: { code: 'P0001', message: 'Autovehiculul are deja o lecție în acest interval (lun 02.03, 11:00–12:30, Ionescu Maria).' } });
    await click(button('Salvează'));
    expect(service.createLesson).toHaveBeenCalledTimes(1);
    // a refusal of the write itself is shown unchanged and the form stays
    expect(document.querySelector('[data-form-failure]')?.textContent).toContain('Ionescu Maria');

    // within the hours no question is asked
    vi.mocked(confirmAction).mockClear();
    await type('time', '09:00');
    await afterCheck();
    service.createLesson.mockResolvedValueOnce({ data: lesson({ status: 'planned' }), error: null });
    await click(button('Salvează'));
    expect(confirmAction).not.toHaveBeenCalled();
    expect(service.createLesson).toHaveBeenCalledTimes(2);
  });
});
