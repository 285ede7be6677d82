/**
 * What the lessons tab shows besides the list: the progress of each of the student's enrolments
 * that is not withdrawn, from the held hours the database counts for each (a lesson of no
 * enrolment, or of a withdrawn one, counts there for the enrolment new lessons go to; an older
 * row whose enrolment the school has yet to choose counts for none).
 */
import type { Category } from '$lib/accounts/rows';
import { lessonProgress, type HeldHours, type LessonProgress } from './model';
import type { EnrollmentChoice } from './form';

export interface EnrollmentProgress {
  enrollmentId: string | null;
  title: string;
  progress: LessonProgress;
}

export type EnrollmentWithCategory = EnrollmentChoice & {
  category: (Pick<Category, 'code' | 'theory_hours' | 'practical_hours'> & { name?: string | null }) | null;
};

export function progressByEnrollment(
  held: readonly HeldHours[],
  enrollments: readonly EnrollmentWithCategory[],
  fallbackCategory: Pick<Category, 'code' | 'theory_hours' | 'practical_hours'> | null
): EnrollmentProgress[] {
  const shown = enrollments.filter((e) => e.status !== 'withdrawn');
  if (shown.length === 0) {
    const none = held.find((h) => h.enrollment_id === null) ?? null;
    return [{ enrollmentId: null, title: fallbackCategory?.code ? `Categoria ${fallbackCategory.code}` : '', progress: lessonProgress(none, fallbackCategory) }];
  }
  return shown.map((e) => ({
    enrollmentId: e.id,
    title: `Categoria ${e.category?.code ?? ''}`,
    progress: lessonProgress(held.find((h) => h.enrollment_id === e.id) ?? null, e.category)
  }));
}
