/**
 * What can be done to one lesson and the questions asked first: a planned lesson is marked held,
 * absent or cancelled; a group's held theory lesson can still be marked absent for one student;
 * a lesson of a group session is changed from its group, every other one can be edited. The
 * student file's list and the schedule ask the same questions and write the same changes.
 */
import { confirmAction } from '$lib/shell/dialogs';
import { getErrorMessage } from '$lib/shell/errors';
import { showToast } from '$lib/shell/toasts';
import { lessonsService, type LessonChanges } from './service';
import { lessonWhen, statusOf, type LessonRow } from './model';

export type LessonAction = 'held' | 'missed' | 'cancelled' | 'edit';

export const lessonActionLabels: Readonly<Record<LessonAction, string>> = {
  held: 'Marchează efectuată',
  missed: 'Absent',
  cancelled: 'Anulează',
  edit: 'Editează'
};

/** The actions a lesson offers, in the order they are shown. */
export function lessonActions(lesson: { status?: string | null; session_id: string | null }): LessonAction[] {
  const status = statusOf(lesson);
  const out: LessonAction[] = [];
  if (status === 'planned') out.push('held', 'missed', 'cancelled');
  else if (status === 'held' && lesson.session_id) out.push('missed');
  if (!lesson.session_id) out.push('edit');
  return out;
}

type When = Pick<LessonRow, 'starts_at' | 'lesson_date' | 'duration_hours'>;

/** True when a theory lesson may be marked held (a practical one asks for its kilometres instead). */
export function confirmHeld(lesson: When): Promise<boolean> {
  return confirmAction({ message: `Marcați lecția din ${lessonWhen(lesson)} ca efectuată?`, confirmLabel: 'Marchează efectuată' });
}

export function confirmMissed(lesson: When): Promise<boolean> {
  return confirmAction({
    message: `Marcați cursantul absent la lecția din ${lessonWhen(lesson)}?`,
    confirmLabel: 'Absent',
    danger: true
  });
}

export function confirmCancelled(lesson: When): Promise<boolean> {
  return confirmAction({
    message: `Anulați lecția din ${lessonWhen(lesson)}? Lecția rămâne în istoric ca anulată.`,
    confirmLabel: 'Anulează lecția',
    cancelLabel: 'Renunță',
    danger: true
  });
}

export const changeDoneTexts = {
  held: 'Lecția a fost marcată efectuată.',
  missed: 'Absența a fost înregistrată.',
  cancelled: 'Lecția a fost anulată.'
} as const;

/**
 * Writes a change of a lesson and tells the outcome: the row as saved, or null after the
 * database's refusal has been shown in its own words.
 */
export async function changeLesson(schoolId: string, id: string, changes: LessonChanges, done: string): Promise<LessonRow | null> {
  const { data, error } = await lessonsService.updateLesson(schoolId, id, changes);
  if (error || !data) {
    showToast(getErrorMessage(error, 'Lecția nu a putut fi salvată.'), 'error');
    return null;
  }
  showToast(done, 'success');
  return data;
}
