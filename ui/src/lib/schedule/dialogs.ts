/**
 * What the schedule's lesson dialogs share: the school they work in, a schedule lesson as the
 * lessons code reads a row, and the names shown.
 */
import { get } from 'svelte/store';
import { authStore, effectiveSchoolId } from '$lib/accounts';
import type { LessonRow } from '$lib/lessons/model';
import { schoolMomentOf } from '$lib/shell/schoolTime';
import type { ScheduleLesson, SchedulePerson } from './types';

/** The school the window works in: the one an administrator chose, else the user's own. */
export function currentSchoolId(): string {
  return get(effectiveSchoolId) || get(authStore).schoolId || '';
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
