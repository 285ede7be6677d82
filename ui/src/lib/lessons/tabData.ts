/**
 * What the lessons tab shows besides the list: the progress of each of the student's
 * enrolments. A lesson counts for the enrolment it names; one written without an enrolment (or
 * for one no longer shown, such as a withdrawn one) counts for the enrolment new lessons go to.
 * An older row whose enrolment the school has yet to choose counts for none.
 */
import type { Category } from '$lib/accounts/rows';
import { lessonProgress, type LessonProgress, type LessonRow } from './model';
import { defaultEnrollment, type EnrollmentChoice } from './form';

export interface EnrollmentProgress {
  enrollmentId: string | null;
  title: string;
  progress: LessonProgress;
}

export type EnrollmentWithCategory = EnrollmentChoice & {
  category: (Pick<Category, 'code' | 'theory_hours' | 'practical_hours'> & { name?: string | null }) | null;
};

export function progressByEnrollment(
  all: readonly LessonRow[],
  enrollments: readonly EnrollmentWithCategory[],
  fallbackCategory: Pick<Category, 'code' | 'theory_hours' | 'practical_hours'> | null
): EnrollmentProgress[] {
  const lessons = all.filter((l) => !l.awaiting_enrollment);
  const shown = enrollments.filter((e) => e.status !== 'withdrawn');
  if (shown.length === 0) {
    return [{ enrollmentId: null, title: fallbackCategory?.code ? `Categoria ${fallbackCategory.code}` : '', progress: lessonProgress(lessons, fallbackCategory) }];
  }
  const main = defaultEnrollment(shown)?.id ?? shown[0].id;
  const known = new Set(shown.map((e) => e.id));
  const owner = (l: LessonRow) => (l.enrollment_id && known.has(l.enrollment_id) ? l.enrollment_id : main);
  return shown.map((e) => ({
    enrollmentId: e.id,
    title: `Categoria ${e.category?.code ?? ''}`,
    progress: lessonProgress(lessons.filter((l) => owner(l) === e.id), e.category)
  }));
}
