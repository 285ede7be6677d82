/**
 * What a click on a free slot of the schedule proposes for a new lesson: the day and time
 * clicked, the type from who or what the schedule shows (a legislation teacher teaches theory;
 * an instructor, a car or a student drive), the length the school set for that type, and the
 * person, car or student that the slot fixes. A time outside the school's opening hours is
 * proposed all the same; the form asks before saving it.
 */
import type { SchoolSettings } from '$lib/settings/schoolSettings';
import { defaultDuration, type LessonPreset } from '$lib/lessons/form';
import { withinOpeningHours, type LessonType } from '$lib/lessons/model';
import type { ScheduleSubject } from './types';

export interface SlotProposal extends LessonPreset {
  /** set when the slot fixes the student */
  student_id: string | null;
  /** false when the lesson would start or end outside the day's opening hours */
  within_hours: boolean;
}

export function slotLessonType(subject: ScheduleSubject | null): LessonType {
  return subject?.kind === 'teacher' ? 'theory' : 'practical';
}

export function slotProposal(
  subject: ScheduleSubject | null,
  teacherId: string | null | undefined,
  date: string,
  time: string,
  settings: SchoolSettings
): SlotProposal {
  const lesson_type = slotLessonType(subject);
  const duration_hours = defaultDuration(settings, lesson_type);
  const teacher_id =
    subject === null ? (teacherId ?? null) : subject.kind === 'instructor' || subject.kind === 'teacher' ? subject.id : null;
  return {
    date,
    time,
    lesson_type,
    duration_hours,
    teacher_id,
    vehicle_id: subject?.kind === 'vehicle' ? subject.id : null,
    student_id: subject?.kind === 'student' ? subject.id : null,
    within_hours: withinOpeningHours(settings.business_hours, date, time, duration_hours)
  };
}
