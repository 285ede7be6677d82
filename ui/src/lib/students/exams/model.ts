/**
 * The student's file ("Dosar") and exams ("Examene") of one enrolment, as the tabs show them. The
 * database decides what a complete file is and which attempt may be written (it answers both at
 * the fields before a save); what is worked out here is only how the rows read.
 */
import { formatDateRo } from '$lib/shell/format';
import { addMonths, dayAfter } from '$lib/shell/schoolTime';

export type ExamKind = 'file_submitted' | 'theory' | 'practical';
export type ExamResult = 'admis' | 'respins' | 'absent';

export interface EnrollmentFile {
  id: string;
  enrollment_id: string;
  application_date: string | null;
  id_copy_date: string | null;
  psychological_date: string | null;
  psychological_valid_until: string | null;
  criminal_record_kind: 'certificate' | 'statement' | null;
  criminal_record_date: string | null;
  criminal_record_valid_until: string | null;
  licence_copy_date: string | null;
  schooling_sheet_date: string | null;
}

export type FileValues = Omit<EnrollmentFile, 'id' | 'enrollment_id'>;

export interface ExamEvent {
  id: string;
  enrollment_id: string;
  kind: ExamKind;
  exam_date: string;
  result: ExamResult | null;
  examiner_name: string | null;
  note: string | null;
}

export type ExamInput = Omit<ExamEvent, 'id'>;

/** One reason the database gives for a file not being complete. */
export interface FileProblem {
  item: string;
  message: string;
}

/** One reason the database would refuse an exam event, with its field. */
export interface ExamIssue {
  field: string;
  message: string;
}

export const examKindLabels: Readonly<Record<ExamKind, string>> = {
  file_submitted: 'Dosar depus la poliție',
  theory: 'Proba teoretică',
  practical: 'Proba practică'
};

export const examResultLabels: Readonly<Record<ExamResult, string>> = {
  admis: 'Admis',
  respins: 'Respins',
  absent: 'Absent'
};

export const examResultClasses: Readonly<Record<ExamResult, string>> = {
  admis: 'bg-green-100 text-green-800',
  respins: 'bg-red-100 text-red-800',
  absent: 'bg-yellow-100 text-yellow-800'
};

/** Categories whose licence needs an earlier one; the database keeps the same list. */
const NEEDS_EARLIER_LICENCE = new Set(['BE', 'C1', 'C1E', 'C', 'CE', 'D1', 'D1E', 'D', 'DE', 'TB', 'TV']);

export function needsEarlierLicence(code: string | null | undefined): boolean {
  return NEEDS_EARLIER_LICENCE.has((code ?? '').trim().toUpperCase());
}

export const emptyFileValues = (): FileValues => ({
  application_date: null,
  id_copy_date: null,
  psychological_date: null,
  psychological_valid_until: null,
  criminal_record_kind: null,
  criminal_record_date: null,
  criminal_record_valid_until: null,
  licence_copy_date: null,
  schooling_sheet_date: null
});

export function fileValuesOf(file: EnrollmentFile | null): FileValues {
  const values = emptyFileValues();
  if (!file) return values;
  for (const key of Object.keys(values) as (keyof FileValues)[]) {
    (values as Record<string, unknown>)[key] = file[key] ?? null;
  }
  return values;
}

/** What the database fills where a validity is left empty: one year, six months. */
export function defaultValidity(kind: 'psychological' | 'criminal_record', date: string | null): string | null {
  if (!date) return null;
  return addMonths(date, kind === 'psychological' ? 12 : 6);
}

/** The end of the schooling sheet's year: the first day on which no attempt is accepted. */
export function schoolingSheetEnd(issued: string | null): string | null {
  return issued ? addMonths(issued, 12) : null;
}

/** The last day of the schooling sheet's year: the last day an attempt is accepted. */
export function schoolingSheetLastDay(issued: string | null): string | null {
  const end = schoolingSheetEnd(issued);
  if (!end) return null;
  return dayAfter(end, -1);
}

/** The exam list of one enrolment, oldest first (the order the attempts were made in). */
export function sortedExams(events: readonly ExamEvent[]): ExamEvent[] {
  const rank: Record<ExamKind, number> = { file_submitted: 0, theory: 1, practical: 2 };
  return [...events].sort(
    (a, b) => a.exam_date.localeCompare(b.exam_date) || rank[a.kind] - rank[b.kind] || a.id.localeCompare(b.id)
  );
}

/**
 * Each attempt's number within its test ("Încercarea 2"); the file's handing in has none, and
 * neither has an absence, which is no attempt (the waiting time and the pass rate skip it too).
 */
export function attemptNumbers(events: readonly ExamEvent[]): Map<string, number> {
  const counts: Record<string, number> = {};
  const numbers = new Map<string, number>();
  for (const e of sortedExams(events)) {
    if (e.kind === 'file_submitted' || e.result === 'absent') continue;
    counts[e.kind] = (counts[e.kind] ?? 0) + 1;
    numbers.set(e.id, counts[e.kind]);
  }
  return numbers;
}

export interface ExamFormValues {
  kind: ExamKind;
  exam_date: string;
  result: ExamResult | '';
  examiner_name: string;
  note: string;
}

/** The checks made before anything is asked of the database, at their fields. */
export function validateExam(v: ExamFormValues): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!v.exam_date) errors.exam_date = 'Alegeți data.';
  if (v.kind === 'file_submitted' && v.result) errors.result = 'Depunerea dosarului nu are rezultat.';
  if (v.kind !== 'practical' && v.examiner_name.trim()) errors.examiner_name = 'Examinatorul se trece doar la proba practică.';
  if (v.examiner_name.trim().length > 100) errors.examiner_name = 'Numele examinatorului poate avea cel mult 100 de caractere.';
  if (v.note.trim().length > 500) errors.note = 'Nota poate avea cel mult 500 de caractere.';
  return errors;
}

export function examInputOf(enrollmentId: string, v: ExamFormValues): ExamInput {
  return {
    enrollment_id: enrollmentId,
    kind: v.kind,
    exam_date: v.exam_date,
    result: v.kind === 'file_submitted' || !v.result ? null : v.result,
    examiner_name: v.kind === 'practical' ? v.examiner_name.trim() || null : null,
    note: v.note.trim() || null
  };
}

export function examFormValuesOf(e: ExamEvent | null): ExamFormValues {
  return {
    kind: e?.kind ?? 'theory',
    exam_date: e?.exam_date ?? '',
    result: e?.result ?? '',
    examiner_name: e?.examiner_name ?? '',
    note: e?.note ?? ''
  };
}

/** The issues the database answers, one text per field (the first one of each). */
export function issuesByField(issues: readonly ExamIssue[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const i of issues) out[i.field] ??= i.message;
  return out;
}

export const dateText = (iso: string | null | undefined): string => (iso ? formatDateRo(iso) : '—');
