/**
 * What the schooling sheet, the notebook and the exam request print of the training beside the
 * records: the hours held (as the database counts them for the lessons tab too), the dates of the
 * student's file and the enrolment's exam record (the database's: the dates the exam request
 * names and the attempts the schooling sheet's table lists). The values are plain texts, sent with
 * the request as the notebook's lessons are; a date the file or the exams do not hold is the empty
 * text, which the templates print as a blank line.
 */
import { hoursText, type HeldHours } from '$lib/lessons/model';
import { examResultLabels, type EnrollmentFile, type ExamEvent } from '$lib/students/exams/model';
import { formatDocumentDate } from './dataMap';

export type TrainingFile = Pick<
  EnrollmentFile,
  'psychological_date' | 'psychological_valid_until' | 'criminal_record_kind' | 'criminal_record_date' | 'criminal_record_valid_until' | 'schooling_sheet_date'
>;
/** One attempt at a test as the schooling sheet lists it. */
export interface ExamAttempt {
  exam_date: string;
  kind: 'theory' | 'practical';
  result: ExamEvent['result'];
  /** the category obtained with a pass of the practical test */
  category: string | null;
  obtained_date: string | null;
}

/** An enrolment's exam record as `get_enrollment_exam_record` answers it. */
export interface ExamRecord {
  file_submitted_date: string | null;
  /** the attempt the exam request names: the pass, else the next one, else none */
  theory_date: string | null;
  practical_date: string | null;
  attempts: ExamAttempt[];
}

export const NO_EXAMS: ExamRecord = Object.freeze({ file_submitted_date: null, theory_date: null, practical_date: null, attempts: [] });

const CRIMINAL_RECORD_LABELS = {
  certificate: 'Certificat de cazier judiciar',
  statement: 'Declarație pe propria răspundere (cazier)'
} as const;
const CRIMINAL_RECORD_DEFAULT_LABEL = 'Cazier judiciar';

/**
 * The training's fields of one document: `training.*` (hours held), `file.*` (the file's dates),
 * `exam.*` (the dates the exam request names) and `exam_row.*` (the attempts, one row each).
 */
export function trainingFields(
  held: Pick<HeldHours, 'theory_hours' | 'practical_hours'> | null,
  file: TrainingFile | null,
  exams: ExamRecord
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
    'exam.file_submitted_date': date(exams.file_submitted_date),
    'exam.theory_date': date(exams.theory_date),
    'exam.practical_date': date(exams.practical_date),
    ...examRows(exams.attempts)
  };
}

/** The schooling sheet's rows of exam results: the day, the test's result in its column, a pass's category and day. */
function examRows(attempts: readonly ExamAttempt[]): Record<string, string> {
  const out: Record<string, string> = { 'exam_row.count': String(attempts.length) };
  attempts.forEach((a, i) => {
    const result = a.result ? examResultLabels[a.result] : '';
    const row = {
      date: formatDocumentDate(a.exam_date),
      theory: a.kind === 'theory' ? result : '',
      practical: a.kind === 'practical' ? result : '',
      category: a.category ?? '',
      obtained_date: formatDocumentDate(a.obtained_date ?? '')
    };
    for (const [k, v] of Object.entries(row)) out[`exam_row.${i + 1}.${k}`] = v;
  });
  return out;
}
