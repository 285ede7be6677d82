// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { readable } from 'svelte/store';
import { afterCheck, button, click, eachDialogTest, field, fieldError, settle, showDialog, text, type } from './dialogsTesting';
import type { ScheduleSubject } from './types';
import { lessonsService as service } from '$lib/lessons/serviceFake';

const h = vi.hoisted(() => ({ searchStudents: vi.fn() }));
vi.mock('$lib/lessons/service', () => import('$lib/lessons/serviceFake'));
vi.mock('$lib/students/search', () => ({ searchStudents: h.searchStudents }));
vi.mock('$lib/accounts', () => ({ authStore: readable({ schoolId: 'school-1' }), effectiveSchoolId: readable(null), supabase: {} }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: vi.fn() }));
vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));

import NewLessonDialog from './NewLessonDialog.svelte';
import { confirmAction } from '$lib/shell/dialogs';

const ana = { id: 's1', first_name: 'Ana', last_name: 'Pop', cnp: '2900101123456', phone: '0722000111' };
const instructor: ScheduleSubject = { kind: 'instructor', id: 'i1', label: 'Popescu Ion' };
const clash = 'Instructorul are deja o lecție în acest interval (mie 04.03, 10:00–11:30, Ionescu Maria).';

const onSaved = vi.fn();
const onClose = vi.fn();

const open = (subject: ScheduleSubject | null, date = '2026-03-04', time = '10:00', teacherId: string | null = null) =>
  showDialog(NewLessonDialog, { subject, teacherId, date, time, onSaved, onClose });

async function chooseAna() {
  h.searchStudents.mockResolvedValueOnce([ana]);
  await type(document.querySelector('#lesson-student') as HTMLInputElement, 'po');
  await click(document.querySelector('[data-testid="student-options"] [role="option"]'));
  await settle();
}

eachDialogTest(service);

describe('NewLessonDialog', () => {
  it('opens at the slot with the instructor it fixes; the student is chosen in it; a clash is shown and nothing saved', async () => {
    await open(instructor);
    expect((document.querySelector('#lesson-date') as HTMLInputElement).value).toBe('04.03.2026');
    expect(field<HTMLInputElement>('time').value).toBe('10:00');
    expect(field<HTMLSelectElement>('duration_hours').selectedOptions[0].textContent).toBe('1,5 ore');
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('i1');
    expect((document.querySelector('input[name="lesson_type"][value="practical"]') as HTMLInputElement).checked).toBe(true);

    // without a student nothing is asked or saved
    await click(button('Salvează'));
    expect(fieldError('student_id')).toBe('Alegeți cursantul.');
    expect(service.checkLesson).not.toHaveBeenCalled();

    service.checkLesson.mockResolvedValue({ data: [{ field: 'teacher_id', message: clash }], error: null });
    await chooseAna();
    expect(h.searchStudents).toHaveBeenCalledWith('school-1', 'po');
    expect(service.fetchEnrollments).toHaveBeenCalledWith('school-1', 's1');
    // the enrolment is taken with its car; the instructor stays the one of the slot
    expect(field<HTMLSelectElement>('enrollment_id').value).toBe('e1');
    expect(field<HTMLSelectElement>('vehicle_id').value).toBe('v2');
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('i1');
    await afterCheck();
    expect(service.checkLesson).toHaveBeenLastCalledWith('school-1', null, expect.objectContaining({
      student_id: 's1', enrollment_id: 'e1', lesson_type: 'practical', starts_at: '2026-03-04T08:00:00.000Z', duration_hours: 1.5, teacher_id: 'i1', vehicle_id: 'v2'
    }));
    expect(fieldError('teacher_id')).toBe(clash);
    await click(button('Salvează'));
    expect(service.createLesson).not.toHaveBeenCalled();
    expect(onSaved).not.toHaveBeenCalled();

    // half an hour later is free
    service.checkLesson.mockResolvedValue({ data: [], error: null });
    service.createLesson.mockResolvedValueOnce({ data: { id: 'l1' }, error: null });
    await type('time', '10:30');
    await afterCheck();
    expect(fieldError('teacher_id')).toBeNull();
    await click(button('Salvează'));
    expect(service.createLesson).toHaveBeenCalledWith('school-1', expect.objectContaining({
      student_id: 's1', enrollment_id: 'e1', starts_at: '2026-03-04T08:30:00.000Z', teacher_id: 'i1', vehicle_id: 'v2', status: 'planned'
    }));
    expect(confirmAction).not.toHaveBeenCalled();
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  it('a student\'s own clash is shown at the student; a student without enrolment is told so', async () => {
    await open(null, '2026-03-04', '09:00', 'i2');
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('i2');
    service.checkLesson.mockResolvedValue({ data: [{ field: 'student_id', message: 'Cursantul are deja o lecție în acest interval.' }], error: null });
    await chooseAna();
    await afterCheck();
    expect(fieldError('student_id')).toBe('Cursantul are deja o lecție în acest interval.');
    expect(fieldError('time')).toBeNull();

    service.fetchEnrollments.mockResolvedValueOnce({ data: [], error: null });
    await chooseAna();
    expect(fieldError('student_id')).toBe('Cursantul nu este înscris la niciun serviciu.');
    expect(field<HTMLSelectElement>('enrollment_id').value).toBe('');
  });

  it('from a vehicle the car is fixed and the enrolment gives the instructor; from a student no search is asked', async () => {
    await open({ kind: 'vehicle', id: 'v1', label: 'B-10-ABC' });
    await chooseAna();
    expect(field<HTMLSelectElement>('vehicle_id').value).toBe('v1');
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('i2');

    await open({ kind: 'student', id: 's1', label: 'Pop Ana' });
    expect(document.querySelector('#lesson-student')).toBeNull();
    expect(service.fetchEnrollments).toHaveBeenLastCalledWith('school-1', 's1');
    expect(field<HTMLSelectElement>('enrollment_id').value).toBe('e1');
    expect([field<HTMLSelectElement>('teacher_id').value, field<HTMLSelectElement>('vehicle_id').value]).toEqual(['i2', 'v2']);
  });

  it('from a legislation teacher a theory lesson of the set length; outside the hours saved only after a confirmation', async () => {
    await open({ kind: 'teacher', id: 'p1', label: 'Dinu Ion' }, '2026-03-04', '10:00');
    expect((document.querySelector('input[name="lesson_type"][value="theory"]') as HTMLInputElement).checked).toBe(true);
    expect(field<HTMLSelectElement>('teacher_id').value).toBe('p1');
    expect(field<HTMLSelectElement>('duration_hours').selectedOptions[0].textContent).toBe('3 ore');
    await chooseAna();
    await afterCheck();
    vi.mocked(confirmAction).mockResolvedValueOnce(false);
    await click(button('Salvează'));
    expect(confirmAction).toHaveBeenCalledWith(expect.objectContaining({ message: expect.stringContaining('în afara programului școlii (Miercuri: 08:00–12:00)') }));
    expect(service.createLesson).not.toHaveBeenCalled();
    vi.mocked(confirmAction).mockResolvedValueOnce(true);
    service.createLesson.mockResolvedValueOnce({ data: null, error: { code: 'P0001', message: 'Profesorul are deja o lecție în acest interval.' } });
    await click(button('Salvează'));
    expect(service.createLesson).toHaveBeenCalledWith('school-1', expect.objectContaining({ lesson_type: 'theory', subject: 'road_law', vehicle_id: null, duration_hours: 3 }));
    expect(document.querySelector('[data-form-failure]')?.textContent).toContain('Profesorul are deja o lecție în acest interval.');
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('a failed read shows its error with a retry, never an empty form', async () => {
    service.fetchSchoolSettings.mockResolvedValueOnce({ data: null, error: { code: 'P0001', message: 'Acces refuzat.' } });
    await open(instructor);
    expect(document.querySelector('[data-load-failed]')?.textContent).toContain('Acces refuzat.');
    expect(document.querySelector('[data-lesson-form]')).toBeNull();
    await click(button('Reîncearcă'));
    expect(document.querySelector('[data-lesson-form]')).toBeTruthy();
    await click(button('Renunță'));
    expect(onClose).toHaveBeenCalled();
    expect(text()).not.toContain('Acces refuzat.');
  });
});
