/**
 * Every read and write of `enrollment_files` and `enrollment_exams` from the interface. The
 * database holds the rules (what a complete file is, the waiting times, the sheet's year) and
 * answers them before a save through `check_enrollment_file` and `check_exam`.
 */
import type { Backend } from '$lib/accounts/client';
import * as accounts from '$lib/accounts';
import { asResult, type Result } from '$lib/shell/result';
import type { EnrollmentFile, ExamEvent, ExamInput, ExamIssue, FileProblem, FileValues } from './model';


export interface FileEnrollment {
  id: string;
  status: string;
  enrollment_date: string;
  completion_date: string | null;
  category: { code: string; name: string } | null;
}

const FILE_SELECT =
  'id, enrollment_id, application_date, id_copy_date, psychological_date, psychological_valid_until, criminal_record_kind, criminal_record_date, criminal_record_valid_until, licence_copy_date, schooling_sheet_date';
const EXAM_SELECT = 'id, enrollment_id, kind, exam_date, result, examiner_name, note';

export function createExamsService(backend: Backend | (() => Backend)) {
  const db = (): Backend => (typeof backend === 'function' ? backend() : backend);

  /** The student's live enrolments (not withdrawn), newest first. */
  async function fetchEnrollments(schoolId: string, studentId: string): Promise<Result<FileEnrollment[]>> {
    const { data, error } = await db()
      .from('student_enrollments')
      .select('id, status, enrollment_date, completion_date, category:categories(code, name)')
      .eq('school_id', schoolId)
      .eq('student_id', studentId)
      .is('deleted_at', null)
      .neq('status', 'withdrawn')
      .order('enrollment_date', { ascending: false })
      .order('created_at', { ascending: false });
    return asResult<FileEnrollment[]>(data, error);
  }

  async function fetchFiles(schoolId: string, studentId: string): Promise<Result<EnrollmentFile[]>> {
    const { data, error } = await db()
      .from('enrollment_files')
      .select(FILE_SELECT)
      .eq('school_id', schoolId)
      .eq('student_id', studentId);
    return asResult<EnrollmentFile[]>(data, error);
  }

  async function fetchExams(schoolId: string, studentId: string): Promise<Result<ExamEvent[]>> {
    const { data, error } = await db()
      .from('enrollment_exams')
      .select(EXAM_SELECT)
      .eq('school_id', schoolId)
      .eq('student_id', studentId)
      .is('deleted_at', null)
      .order('exam_date', { ascending: true });
    return asResult<ExamEvent[]>(data, error);
  }

  /** The file's row written whole: made the first time, changed afterwards. */
  async function saveFile(
    schoolId: string,
    studentId: string,
    enrollmentId: string,
    fileId: string | null,
    values: FileValues
  ): Promise<Result<EnrollmentFile>> {
    const query = fileId
      ? db().from('enrollment_files').update(values).eq('school_id', schoolId).eq('id', fileId)
      : db().from('enrollment_files').insert({ ...values, school_id: schoolId, student_id: studentId, enrollment_id: enrollmentId });
    const { data, error } = await query.select(FILE_SELECT).single();
    return asResult<EnrollmentFile>(data, error);
  }

  /** The medical certificate's dates, which the student's record keeps. */
  async function saveMedical(
    schoolId: string,
    studentId: string,
    values: { medical_certificate_date: string | null; medical_certificate_valid_until: string | null }
  ): Promise<Result<null>> {
    const { error } = await db().from('students').update(values).eq('school_id', schoolId).eq('id', studentId);
    return asResult<null>(null, error);
  }

  async function checkFile(schoolId: string, enrollmentId: string, day: string | null = null): Promise<Result<FileProblem[]>> {
    const { data, error } = await db().rpc('check_enrollment_file', {
      p_school_id: schoolId,
      p_enrollment_id: enrollmentId,
      p_day: day
    });
    return asResult<FileProblem[]>(Array.isArray(data) ? data : [], error);
  }

  async function checkExam(schoolId: string, examId: string | null, input: ExamInput): Promise<Result<ExamIssue[]>> {
    const { data, error } = await db().rpc('check_exam', {
      p_school_id: schoolId,
      p_exam_id: examId,
      p_enrollment_id: input.enrollment_id,
      p_kind: input.kind,
      p_exam_date: input.exam_date,
      p_result: input.result
    });
    return asResult<ExamIssue[]>(Array.isArray(data) ? data : [], error);
  }

  async function saveExam(
    schoolId: string,
    studentId: string,
    examId: string | null,
    input: ExamInput
  ): Promise<Result<ExamEvent>> {
    const query = examId
      ? db().from('enrollment_exams').update(input).eq('school_id', schoolId).eq('id', examId).is('deleted_at', null)
      : db().from('enrollment_exams').insert({ ...input, school_id: schoolId, student_id: studentId });
    const { data, error } = await query.select(EXAM_SELECT).single();
    return asResult<ExamEvent>(data, error);
  }

  async function deleteExam(schoolId: string, examId: string): Promise<Result<null>> {
    const { error } = await db()
      .from('enrollment_exams')
      .update({ deleted_at: new Date().toISOString() })
      .eq('school_id', schoolId)
      .eq('id', examId);
    return asResult<null>(null, error);
  }

  return { fetchEnrollments, fetchFiles, fetchExams, saveFile, saveMedical, checkFile, checkExam, saveExam, deleteExam };
}

export type ExamsService = ReturnType<typeof createExamsService>;

export const examsService: ExamsService = createExamsService(() => accounts.supabase);
