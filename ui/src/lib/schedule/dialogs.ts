/**
 * What the schedule's lesson dialogs share: the school they work in, what the lessons form reads
 * before it opens, a schedule lesson as the lessons code reads a row, and the names shown.
 */
import { get } from 'svelte/store';
import { authStore, effectiveSchoolId } from '$lib/accounts';
import type { LessonRow } from '$lib/lessons/model';
import { lessonsService, type LessonEnrollment, type LessonTeacher, type LessonVehicle } from '$lib/lessons/service';
import type { SchoolSettings } from '$lib/settings/schoolSettings';
import type { Result } from '$lib/shell/result';
import { schoolMomentOf } from '$lib/shell/schoolTime';
import type { ScheduleLesson, SchedulePerson } from './types';

/** The school the window works in: the one an administrator chose, else the user's own. */
export function currentSchoolId(): string {
  return get(effectiveSchoolId) || get(authStore).schoolId || '';
}

export interface LessonFormData {
  enrollments: LessonEnrollment[];
  instructors: LessonTeacher[];
  vehicles: LessonVehicle[];
  settings: SchoolSettings;
}

/**
 * What the lessons form reads before it opens, side by side: the student's enrolments (none
 * without a student), the people and cars, and the school's settings. A read that fails, or
 * throws, fails the whole; the first failing read's error, in that order, is the one given.
 */
export async function readLessonForm(schoolId: string, studentId: string | null): Promise<Result<LessonFormData>> {
  const failedRead = (error: unknown) => ({ data: null, error });
  const [e, p, s] = await Promise.all([
    studentId ? lessonsService.fetchEnrollments(schoolId, studentId).catch(failedRead) : Promise.resolve({ data: [], error: null }),
    lessonsService.fetchPeople(schoolId).catch(failedRead),
    lessonsService.fetchSchoolSettings(schoolId).catch(failedRead)
  ]);
  const error = e.error ?? p.error ?? s.error;
  if (error || !e.data || !p.data || !s.data) return { data: null, error };
  return { data: { enrollments: e.data, instructors: p.data.instructors, vehicles: p.data.vehicles, settings: s.data }, error: null };
}

export function personName(p: Pick<SchedulePerson, 'last_name' | 'first_name'> | null | undefined): string {
  return p ? `${p.last_name} ${p.first_name}`.trim() : '';
}

/** A schedule lesson as the lessons form and its dialogs read it. */
export function lessonRowOf(l: ScheduleLesson, schoolId: string): LessonRow {
  return {
    id: l.id,
    school_id: schoolId,
    student_id: l.student_id,
    enrollment_id: l.enrollment_id,
    lesson_type: l.lesson_type,
    lesson_date: schoolMomentOf(l.starts_at).date,
    starts_at: l.starts_at,
    duration_hours: Number(l.duration_hours),
    teacher_id: l.teacher_id,
    vehicle_id: l.vehicle_id,
    km_start: l.km_start,
    km_end: l.km_end,
    subject: l.subject,
    status: l.status,
    note: l.note,
    session_id: l.session_id,
    created_at: '',
    teacher: l.teacher ? { first_name: l.teacher.first_name, last_name: l.teacher.last_name } : null,
    vehicle: l.vehicle ? { registration_number: l.vehicle.label } : null
  };
}
