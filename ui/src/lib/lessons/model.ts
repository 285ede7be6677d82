/**
 * Lessons as the student file, the form and the reports see them: the labels, the progress of
 * an enrolment (only held lessons count), the list's filters and the opening hours. Pure
 * functions; the service reads and writes the rows, and the database finds the next free slot.
 */
import type { Lesson } from '$lib/accounts/rows';
import type { BusinessHours, Weekday } from '$lib/settings/schoolSettings';
import { weekdays } from '$lib/settings/schoolSettings';
import { trainingPlanFor } from '$lib/documents/trainingPlan';
import { minutesOfClock, schoolMomentAfter, schoolMomentOf, weekdayOf } from '$lib/shell/schoolTime';
import { dayShortNames, durationChoices, hoursText, lengthText, lessonRules, type LessonStatus, type TheorySubject } from './rules';

export type LessonType = 'theory' | 'practical';
export type { LessonStatus, TheorySubject };
export { durationChoices, hoursText, lengthText };

export const lessonTypeLabels: Readonly<Record<LessonType, string>> = { theory: 'Teorie', practical: 'Practică' };

export const lessonStatusLabels: Readonly<Record<LessonStatus, string>> = Object.freeze(
  Object.fromEntries(lessonRules.statuses.map((s) => [s.key, s.label])) as Record<LessonStatus, string>
);

export const lessonStatusClasses: Readonly<Record<LessonStatus, string>> = {
  planned: 'bg-blue-100 text-blue-800',
  held: 'bg-green-100 text-green-800',
  missed: 'bg-yellow-100 text-yellow-800',
  cancelled: 'bg-gray-100 text-gray-700'
};

export const theorySubjects: ReadonlyArray<{ value: TheorySubject; label: string }> = Object.freeze(
  lessonRules.subjects.map((s) => ({ value: s.key, label: s.label }))
);

export function subjectLabel(subject: string | null | undefined): string {
  return theorySubjects.find((s) => s.value === subject)?.label ?? (subject ?? '');
}

export function isDurationAllowed(hours: number): boolean {
  return durationChoices.includes(hours);
}

/** A lesson as the student file reads it, with the names it shows. */
export interface LessonRow
  extends Pick<
    Lesson,
    | 'id'
    | 'school_id'
    | 'student_id'
    | 'enrollment_id'
    | 'lesson_type'
    | 'lesson_date'
    | 'starts_at'
    | 'duration_hours'
    | 'teacher_id'
    | 'vehicle_id'
    | 'km_start'
    | 'km_end'
    | 'subject'
    | 'status'
    | 'note'
    | 'session_id'
    | 'created_at'
  > {
  /** A row written before lessons had a time whose enrolment the school has yet to choose. */
  awaiting_enrollment?: boolean | null;
  updated_at?: string | null;
  teacher?: { first_name: string; last_name: string } | null;
  vehicle?: { registration_number: string; brand?: string | null; model?: string | null } | null;
}

/** A row written before lessons had a status counts as held. */
export function statusOf(lesson: { status?: string | null }): LessonStatus {
  const s = lesson.status ?? 'held';
  return (Object.hasOwn(lessonStatusLabels, s) ? s : 'held') as LessonStatus;
}

/** Kilometres of a practical lesson: end − start when both are known. */
export function lessonKm(lesson: { km_start: number | null; km_end: number | null }): number | null {
  if (lesson.km_start == null || lesson.km_end == null) return null;
  return lesson.km_end - lesson.km_start;
}

export interface ProgressLine {
  done: number;
  required: number;
  /** 0 … 100 for the bar */
  percent: number;
  /** "Teorie 12/24 ore" */
  text: string;
}

export interface LessonProgress {
  theory: ProgressLine;
  practical: ProgressLine;
  kilometres: ProgressLine;
}

function line(label: string, done: number, required: number, unit: string): ProgressLine {
  const percent = required > 0 ? Math.min(100, (done / required) * 100) : 0;
  const suffix = unit ? ` ${unit}` : '';
  return { done, required, percent, text: `${label} ${hoursText(done)}/${hoursText(required)}${suffix}` };
}

/**
 * The held hours of an enrolment as the database counts them (`get_held_lesson_hours`): which
 * lessons count as held, and for which enrolment, is decided there only.
 */
export interface HeldHours {
  student_id?: string;
  enrollment_id: string | null;
  theory_hours: number | string;
  practical_hours: number | string;
  practical_km: number | string;
}

/**
 * The progress of an enrolment: its held hours of theory and practice against the category's
 * hours, the kilometres driven against the training plan's.
 */
export function lessonProgress(
  held: Pick<HeldHours, 'theory_hours' | 'practical_hours' | 'practical_km'> | null | undefined,
  category: { code?: string | null; theory_hours?: number | null; practical_hours?: number | null } | null
): LessonProgress {
  const plan = trainingPlanFor(category?.code, category?.practical_hours);
  return {
    theory: line('Teorie', Number(held?.theory_hours ?? 0), Number(category?.theory_hours ?? 0), 'ore'),
    practical: line('Practică', Number(held?.practical_hours ?? 0), Number(category?.practical_hours ?? 0), 'ore'),
    kilometres: line('Kilometri', Number(held?.practical_km ?? 0), plan?.kilometres ?? 0, '')
  };
}

export interface LessonFilters {
  type: '' | LessonType;
  status: '' | LessonStatus;
}

/** The lessons a filter keeps, newest first (by start, then by the day of an older row). */
export function filterLessons<T extends Pick<LessonRow, 'lesson_type' | 'status' | 'starts_at' | 'lesson_date' | 'created_at'>>(
  lessons: readonly T[],
  filters: LessonFilters
): T[] {
  // each row's times are read once, not at every comparison of the sort
  const keyed = lessons
    .filter((l) => (!filters.type || l.lesson_type === filters.type) && (!filters.status || statusOf(l) === filters.status))
    .map((l) => ({
      l,
      at: l.starts_at ? Date.parse(l.starts_at) : Date.parse(`${l.lesson_date}T00:00:00Z`),
      created: Date.parse(l.created_at)
    }));
  return keyed.sort((a, b) => b.at - a.at || b.created - a.created).map((k) => k.l);
}

/** "joi 12.03.2026, 10:00–11:30" of a lesson's start and length, on the school's clock. */
export function lessonWhen(lesson: Pick<LessonRow, 'starts_at' | 'lesson_date' | 'duration_hours'>): string {
  if (!lesson.starts_at) {
    const [y, m, d] = lesson.lesson_date.split('-');
    return `${d}.${m}.${y}`;
  }
  const start = schoolMomentOf(lesson.starts_at);
  const end = schoolMomentAfter(lesson.starts_at, Number(lesson.duration_hours));
  const [y, m, d] = start.date.split('-');
  return `${dayShortNames[start.weekday]} ${d}.${m}.${y}, ${start.time}–${end.time}`;
}

/** The opening hours of a day: [open, close) in minutes, or null when the school is closed. */
export function openingOf(hours: BusinessHours, date: string): [number, number] | null {
  const day: Weekday = weekdays[weekdayOf(date)];
  const d = hours[day];
  if (!d || d.closed) return null;
  const open = minutesOfClock(d.open);
  const close = minutesOfClock(d.close);
  if (open === null || close === null || close <= open) return null;
  return [open, close];
}

/** True when a lesson of `hours` starting at `time` on `date` lies within the day's opening hours. */
export function withinOpeningHours(hours: BusinessHours, date: string, time: string, durationHours: number): boolean {
  const open = openingOf(hours, date);
  const start = minutesOfClock(time);
  if (!open || start === null) return false;
  return start >= open[0] && start + durationHours * 60 <= open[1];
}

/** A start the lesson form proposes: a school day and a clock time. */
export interface FreeSlot {
  date: string;
  time: string;
}

/** No start proposed because the student may not drive yet: the reason the save would give. */
export interface NoFreeSlot {
  reason: string;
}
