// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { readable } from 'svelte/store';
import { afterCheck, button, click, eachDialogTest, field, fieldError, showDialog, text, type } from './dialogsTesting';
import type { ScheduleLesson } from './types';
import { lessonsService as service } from '$lib/lessons/serviceFake';

vi.mock('$lib/lessons/service', () => import('$lib/lessons/serviceFake'));
vi.mock('$lib/students/search', () => ({ searchStudents: vi.fn() }));
vi.mock('$lib/accounts', () => ({ authStore: readable({ schoolId: 'school-1' }), effectiveSchoolId: readable(null), supabase: {} }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: vi.fn() }));
vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));

import LessonDetailsDialog from './LessonDetailsDialog.svelte';
import { confirmAction } from '$lib/shell/dialogs';
import { showToast } from '$lib/shell/toasts';

// Wednesday 4 March 2026, 10:00–11:30 in Bucharest
const practical: ScheduleLesson = {
  id: 'l1', starts_at: '2026-03-04T08:00:00.000Z', duration_hours: 1.5, lesson_type: 'practical', status: 'planned',
  subject: null, student_id: 's1', enrollment_id: 'e1', teacher_id: 'i1', vehicle_id: 'v1', session_id: null,
  note: 'Traseu de examen', km_start: null, km_end: null,
  student: { id: 's1', last_name: 'Pop', first_name: 'Ana', phone: '0722 000 111' },
  teacher: { id: 'i1', last_name: 'Popescu', first_name: 'Ion', phone: null },
  vehicle: { id: 'v1', label: 'B-10-ABC – Dacia Logan' }
};
const theory: ScheduleLesson = {
  ...practical, id: 'l2', lesson_type: 'theory', subject: 'first_aid', vehicle_id: null, vehicle: null, duration_hours: 3,
  teacher_id: 'p1', teacher: { id: 'p1', last_name: 'Dinu', first_name: 'Ion', phone: null }
};

const onChanged = vi.fn();
const onClose = vi.fn();

const open = (lesson: ScheduleLesson) => showDialog(LessonDetailsDialog, { lesson, onChanged, onClose });
const actions = () => [...document.querySelectorAll('[data-actions] button')].map((b) => b.textContent?.trim());

eachDialogTest(service);

describe('LessonDetailsDialog', () => {
  it('shows the lesson with the student\'s phone and file', async () => {
    await open(practical);
    const dialog = document.querySelector('[data-lesson-details]') as HTMLElement;
    expect(text(dialog)).toContain('mie 04.03.2026, 10:00–11:30 · 1,5 ore');
    expect(text(dialog)).toContain('Autovehicul B-10-ABC – Dacia Logan');
    expect(text(dialog)).toContain('Instructor Popescu Ion');
    expect(dialog.querySelector('[data-status]')?.textContent?.trim()).toBe('Programată');
    expect(dialog.querySelector('[data-student-phone]')?.textContent).toBe('Tel.: 0722 000 111');
    expect(dialog.querySelector('[data-note]')?.textContent).toBe('Traseu de examen');
    expect(dialog.querySelector('[data-student-link]')?.getAttribute('href')).toBe('/dashboard/students/s1');

    await open({ ...theory, status: 'held' });
    expect(text()).toContain('Materia Prim ajutor');
    expect(text()).toContain('Profesor Dinu Ion');
    expect(text()).not.toContain('Autovehicul');
  });

  it.each([
    ['planned', null, ['Marchează efectuată', 'Absent', 'Anulează', 'Editează']],
    ['held', null, ['Editează']],
    ['missed', null, ['Editează']],
    ['cancelled', null, ['Editează']],
    ['held', 'session-1', ['Absent']],
    ['planned', 'session-1', ['Marchează efectuată', 'Absent', 'Anulează']]
  ] as const)('a %s lesson (group session %s) offers %j', async (status, session_id, expected) => {
    await open({ ...theory, status, session_id });
    expect(actions()).toEqual(expected);
  });

  it('"Absent" and "Anulează" are written only after a confirmation; a refusal is told in the server\'s words', async () => {
    for (const [label, status] of [['Absent', 'missed'], ['Anulează', 'cancelled']] as const) {
      vi.clearAllMocks();
      await open(practical);
      vi.mocked(confirmAction).mockResolvedValueOnce(false);
      await click(button(label));
      expect(confirmAction).toHaveBeenCalledWith(expect.objectContaining({ danger: true, message: expect.stringContaining('mie 04.03.2026, 10:00–11:30') }));
      expect(service.updateLesson).not.toHaveBeenCalled();
      vi.mocked(confirmAction).mockResolvedValueOnce(true);
      service.updateLesson.mockResolvedValueOnce({ data: { id: 'l1', status }, error: null });
      await click(button(label));
      expect(service.updateLesson).toHaveBeenCalledWith('school-1', 'l1', { status });
      expect(onChanged).toHaveBeenCalledTimes(1);
    }

    vi.clearAllMocks();
    await open(practical);
    vi.mocked(confirmAction).mockResolvedValueOnce(true);
    service.updateLesson.mockResolvedValueOnce({ data: null, error: { code: 'P0001', message: 'Lecția nu mai poate fi modificată.' } });
    await click(button('Anulează'));
    expect(showToast).toHaveBeenCalledWith('Lecția nu mai poate fi modificată.', 'error');
    expect(onChanged).not.toHaveBeenCalled();
    expect(document.querySelector('[data-lesson-details]')).toBeTruthy();
  });

  it('"Marchează efectuată" asks for the kilometres of a practical lesson and a confirmation of a theory one', async () => {
    await open(practical);
    await click(button('Marchează efectuată'));
    const dialog = document.querySelector('[data-mark-held]') as HTMLElement;
    expect(dialog).toBeTruthy();
    await type('km_start', '1200');
    await type('km_end', '1243');
    service.updateLesson.mockResolvedValueOnce({ data: { id: 'l1', status: 'held' }, error: null });
    await click(button('Marchează efectuată', dialog));
    expect(service.updateLesson).toHaveBeenCalledWith('school-1', 'l1', { status: 'held', km_start: 1200, km_end: 1243 });
    expect(onChanged).toHaveBeenCalledTimes(1);

    vi.clearAllMocks();
    await open(theory);
    vi.mocked(confirmAction).mockResolvedValueOnce(true);
    service.updateLesson.mockResolvedValueOnce({ data: { id: 'l2', status: 'held' }, error: null });
    await click(button('Marchează efectuată'));
    expect(document.querySelector('[data-mark-held]')).toBeNull();
    expect(service.updateLesson).toHaveBeenCalledWith('school-1', 'l2', { status: 'held' });
  });

  it('an edit that moves the lesson is checked again with the lesson\'s own id; a clash is shown at the field and nothing saved', async () => {
    await open(practical);
    await click(button('Editează'));
    expect(service.fetchEnrollments).toHaveBeenCalledWith('school-1', 's1');
    expect(field<HTMLInputElement>('time').value).toBe('10:00');
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('i1');
    const clash = 'Autovehiculul are deja o lecție în acest interval (mie 04.03, 11:00–12:00, Ionescu Maria).';
    service.checkLesson.mockResolvedValue({ data: [{ field: 'vehicle_id', message: clash }], error: null });
    await type('time', '11:00');
    await afterCheck();
    expect(service.checkLesson).toHaveBeenLastCalledWith('school-1', 'l1', expect.objectContaining({
      student_id: 's1', starts_at: '2026-03-04T09:00:00.000Z', duration_hours: 1.5, teacher_id: 'i1', vehicle_id: 'v1'
    }));
    expect(fieldError('vehicle_id')).toBe(clash);
    await click(button('Salvează'));
    expect(service.updateLesson).not.toHaveBeenCalled();

    service.checkLesson.mockResolvedValue({ data: [], error: null });
    service.updateLesson.mockResolvedValueOnce({ data: { id: 'l1' }, error: null });
    await type('time', '08:30');
    await afterCheck();
    await click(button('Salvează'));
    expect(service.updateLesson).toHaveBeenCalledWith('school-1', 'l1', expect.objectContaining({ starts_at: '2026-03-04T06:30:00.000Z', status: 'planned' }));
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it('a failed read of the form shows its error with a retry in the dialog', async () => {
    service.fetchPeople.mockResolvedValueOnce({ data: null, error: { code: 'P0001', message: 'Acces refuzat.' } });
    await open(practical);
    await click(button('Editează'));
    expect(document.querySelector('[data-load-failed]')?.textContent).toContain('Acces refuzat.');
    expect(document.querySelector('[data-lesson-form]')).toBeNull();
    await click(button('Reîncearcă'));
    expect(document.querySelector('[data-lesson-form]')).toBeTruthy();
    await click(button('Renunță'));
    expect(document.querySelector('[data-lesson-details]')).toBeTruthy();
  });
});
