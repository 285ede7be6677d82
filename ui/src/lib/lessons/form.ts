/**
 * The lesson form's values and what it proposes: the enrolment's instructor, teacher and
 * vehicle, the length from the school's lesson settings, the next free slot the database finds
 * within its opening hours; and the checks made before the database's own.
 */
import type { SchoolSettings } from '$lib/settings/schoolSettings';
import type { LessonInput } from './service';
import type { FreeSlot, LessonRow, LessonStatus, LessonType } from './model';
import { isDurationAllowed } from './model';
import { durationRangeText } from './rules';
import { instantOfSchoolTime, schoolMomentOf } from '$lib/shell/schoolTime';

export interface EnrollmentChoice {
  id: string;
  status: string;
  instructor_id: string | null;
  professor_id: string | null;
  vehicle_id: string | null;
  category?: { code?: string | null; name?: string | null } | null;
}

export interface LessonFormValues {
  enrollment_id: string;
  lesson_type: LessonType;
  date: string;
  time: string;
  duration_hours: number;
  teacher_id: string;
  vehicle_id: string;
  subject: string;
  status: LessonStatus;
  km_start: string;
  km_end: string;
  note: string;
}

export const NOTE_LIMIT = 500;

/** The enrolment a new lesson counts for: the first one that is not withdrawn or completed, else the first. */
export function defaultEnrollment(enrollments: readonly EnrollmentChoice[]): EnrollmentChoice | null {
  return enrollments.find((e) => e.status === 'active' || e.status === 'pending') ?? enrollments.find((e) => e.status !== 'withdrawn') ?? null;
}

/** The length the school set for a type of lesson, when it is one a lesson may have; else 1 or 2 hours. */
export function defaultDuration(settings: SchoolSettings, type: LessonType): number {
  const set = type === 'theory' ? settings.lesson_duration.theory_default : settings.lesson_duration.practical_default;
  const n = Number(set);
  if (isDurationAllowed(n)) return n;
  return type === 'theory' ? 2 : 1;
}

/** The person the enrolment names for a type of lesson. */
export function defaultTeacher(enrollment: EnrollmentChoice | null, type: LessonType): string {
  return (type === 'theory' ? enrollment?.professor_id : enrollment?.instructor_id) ?? '';
}

/** The values of a new lesson: the enrolment's people, the set length, the free slot found (else today). */
export function newLessonValues(
  enrollment: EnrollmentChoice | null,
  settings: SchoolSettings,
  slot: FreeSlot | null,
  type: LessonType = 'practical',
  now: Date = new Date()
): LessonFormValues {
  const duration = defaultDuration(settings, type);
  const today = schoolMomentOf(now).date;
  return {
    enrollment_id: enrollment?.id ?? '',
    lesson_type: type,
    date: slot?.date ?? today,
    time: slot?.time ?? '',
    duration_hours: duration,
    teacher_id: defaultTeacher(enrollment, type),
    vehicle_id: type === 'practical' ? (enrollment?.vehicle_id ?? '') : '',
    subject: type === 'theory' ? 'road_law' : '',
    status: 'planned',
    km_start: '',
    km_end: '',
    note: ''
  };
}

/**
 * Where a new lesson starts when the day, time, type and length are given (a slot of the
 * schedule), with the person or the car the slot fixes; the rest comes from the enrolment.
 */
export interface LessonPreset {
  date: string;
  time: string;
  lesson_type: LessonType;
  duration_hours: number;
  /** set when the slot fixes the person who teaches */
  teacher_id: string | null;
  /** set when the slot fixes the car */
  vehicle_id: string | null;
}

/** The values of a new lesson from a preset: what it fixes, else what the enrolment names. */
export function presetValues(enrollment: EnrollmentChoice | null, preset: LessonPreset): LessonFormValues {
  const type = preset.lesson_type;
  return {
    enrollment_id: enrollment?.id ?? '',
    lesson_type: type,
    date: preset.date,
    time: preset.time,
    duration_hours: preset.duration_hours,
    teacher_id: preset.teacher_id || defaultTeacher(enrollment, type),
    vehicle_id: type === 'practical' ? preset.vehicle_id || (enrollment?.vehicle_id ?? '') : '',
    subject: type === 'theory' ? 'road_law' : '',
    status: 'planned',
    km_start: '',
    km_end: '',
    note: ''
  };
}

/** The values of a lesson being edited. */
export function editValues(lesson: LessonRow): LessonFormValues {
  const at = lesson.starts_at ? schoolMomentOf(lesson.starts_at) : null;
  return {
    enrollment_id: lesson.enrollment_id ?? '',
    lesson_type: lesson.lesson_type === 'theory' ? 'theory' : 'practical',
    date: at?.date ?? lesson.lesson_date,
    time: at?.time ?? '',
    duration_hours: Number(lesson.duration_hours),
    teacher_id: lesson.teacher_id ?? '',
    vehicle_id: lesson.vehicle_id ?? '',
    subject: lesson.subject ?? '',
    status: (lesson.status as LessonStatus) ?? 'held',
    km_start: lesson.km_start == null ? '' : String(lesson.km_start),
    km_end: lesson.km_end == null ? '' : String(lesson.km_end),
    note: lesson.note ?? ''
  };
}

/** A whole number of kilometres from a field; null for an empty field, NaN for anything else. */
export function kmOf(text: string): number {
  const t = text.trim();
  if (t === '') return Number.NaN;
  return /^\d{1,7}$/.test(t) ? Number(t) : Number.NaN;
}

export type FieldErrors = Partial<Record<keyof LessonFormValues | 'starts_at' | 'student_id', string>>;

/** What the form itself refuses, by field; empty when the values may be sent. */
export function validateLesson(v: LessonFormValues): FieldErrors {
  const errors: FieldErrors = {};
  if (!v.enrollment_id) errors.enrollment_id = 'Alegeți serviciul pentru care se face lecția.';
  if (!v.date) errors.date = 'Alegeți ziua lecției.';
  if (!/^\d{2}:\d{2}$/.test(v.time)) errors.time = 'Alegeți ora de început.';
  if (!isDurationAllowed(v.duration_hours)) errors.duration_hours = `Durata este ${durationRangeText}.`;
  if (!v.teacher_id) errors.teacher_id = v.lesson_type === 'theory' ? 'Alegeți profesorul.' : 'Alegeți instructorul.';
  if (v.lesson_type === 'theory' && !v.subject) errors.subject = 'Alegeți materia.';
  if (v.lesson_type === 'practical' && !v.vehicle_id) errors.vehicle_id = 'Alegeți autovehiculul.';
  if (v.lesson_type === 'practical' && (v.km_start.trim() !== '' || v.km_end.trim() !== '' || v.status === 'held')) {
    Object.assign(errors, kilometreErrors(v.km_start, v.km_end, v.status === 'held'));
  }
  if (v.note.length > NOTE_LIMIT) errors.note = `Observațiile au cel mult ${NOTE_LIMIT} de caractere.`;
  return errors;
}

/** The kilometre fields' faults: whole numbers, the end not below the start; both needed when `required`. */
export function kilometreErrors(start: string, end: string, required: boolean): FieldErrors {
  const errors: FieldErrors = {};
  const s = kmOf(start);
  const e = kmOf(end);
  if (start.trim() === '' && end.trim() === '' && !required) return errors;
  if (Number.isNaN(s)) errors.km_start = 'Introduceți kilometrajul la plecare (număr întreg).';
  if (Number.isNaN(e)) errors.km_end = 'Introduceți kilometrajul la sosire (număr întreg).';
  else if (!Number.isNaN(s) && e < s) errors.km_end = 'Kilometrajul la sosire nu poate fi mai mic decât cel la plecare.';
  return errors;
}

/** The row to write from the form's values. */
export function lessonInputOf(studentId: string, v: LessonFormValues): LessonInput {
  const practical = v.lesson_type === 'practical';
  const km = (t: string) => (practical && t.trim() !== '' ? kmOf(t) : null);
  return {
    student_id: studentId,
    enrollment_id: v.enrollment_id,
    lesson_type: v.lesson_type,
    starts_at: instantOfSchoolTime(v.date, v.time),
    duration_hours: v.duration_hours,
    teacher_id: v.teacher_id || null,
    vehicle_id: practical ? v.vehicle_id || null : null,
    subject: practical ? null : v.subject || null,
    status: v.status,
    km_start: km(v.km_start),
    km_end: km(v.km_end),
    note: v.note.trim() === '' ? null : v.note.trim()
  };
}

/**
 * The form field a refusal of the database belongs to: the start and the student's own clash
 * are shown at the time (a form that asks for the student shows the student's own at it).
 */
export function fieldOfIssue(field: string): keyof LessonFormValues {
  if (field === 'teacher_id' || field === 'vehicle_id' || field === 'enrollment_id' || field === 'duration_hours') return field;
  return 'time';
}
