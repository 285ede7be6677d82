/**
 * What the schooling sheet, the notebook and the exam request print of the training beside the
 * records: the hours held (as the database counts them for the lessons tab too), the dates of the
 * student's file and the enrolment's exam events. The values are plain texts, sent with the
 * request as the notebook's lessons are; a date the file or the exams do not hold is the empty
 * text, which the templates print as a blank line.
 */
import { hoursText, type HeldHours } from '$lib/lessons/model';
import type { EnrollmentFile, ExamEvent } from '$lib/students/exams/model';
import { formatDocumentDate } from './dataMap';

export type TrainingFile = Pick<
  EnrollmentFile,
  'psychological_date' | 'psychological_valid_until' | 'criminal_record_kind' | 'criminal_record_date' | 'criminal_record_valid_until' | 'schooling_sheet_date'
>;
export type TrainingExam = Pick<ExamEvent, 'kind' | 'exam_date'>;

const CRIMINAL_RECORD_LABELS = {
  certificate: 'Certificat de cazier judiciar',
  statement: 'Declarație pe propria răspundere (cazier)'
} as const;
const CRIMINAL_RECORD_DEFAULT_LABEL = 'Cazier judiciar';

/** The latest date of the events of one kind, or the empty text. */
function latest(exams: readonly TrainingExam[], kind: TrainingExam['kind']): string {
  const dates = exams.filter((e) => e.kind === kind && e.exam_date).map((e) => e.exam_date);
  return dates.length === 0 ? '' : dates.reduce((a, b) => (b > a ? b : a));
}

/**
 * The training's fields of one document: `training.*` (hours held), `file.*` (the file's dates)
 * and `exam.*` (the latest date of each exam event).
 */
export function trainingFields(
  held: Pick<HeldHours, 'theory_hours' | 'practical_hours'> | null,
  file: TrainingFile | null,
  exams: readonly TrainingExam[]
): Record<string, string> {
  const date = (value: string | null | undefined) => formatDocumentDate(value ?? '');
  const kind = file?.criminal_record_kind;
  return {
    'training.theory_hours_held': hoursText(Number(held?.theory_hours ?? 0)),
    'training.practical_hours_held': hoursText(Number(held?.practical_hours ?? 0)),
    'file.psychological_date': date(file?.psychological_date),
    'file.psychological_valid_until': date(file?.psychological_valid_until),
    'file.criminal_record_label': kind ? CRIMINAL_RECORD_LABELS[kind] : CRIMINAL_RECORD_DEFAULT_LABEL,
    'file.criminal_record_date': date(file?.criminal_record_date),
    'file.criminal_record_valid_until': date(file?.criminal_record_valid_until),
    'file.schooling_sheet_date': date(file?.schooling_sheet_date),
    'exam.file_submitted_date': date(latest(exams, 'file_submitted')),
    'exam.theory_date': date(latest(exams, 'theory')),
    'exam.practical_date': date(latest(exams, 'practical'))
  };
}
