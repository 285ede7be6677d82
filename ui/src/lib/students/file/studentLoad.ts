/**
 * The reads behind the student file's header: the student row together with the codes of its
 * active enrolments, then at once its own category, instructor, legislation teacher and group.
 */
import type { Backend } from '$lib/accounts/client';
import type { Category, Instructor, Student } from '$lib/accounts/rows';
import type { StudentFileGroup } from '$lib/students/fileTabs';
import type { ServiceResult, GroupWithCount } from '$lib/students/series';
import { activeCategoryCodes } from './studentFile';

export interface StudentSideRecords {
  activeCodes: string[];
  category: Category | null;
  instructor: Instructor | null;
  professor: Instructor | null;
  group: StudentFileGroup | null;
}

export async function readStudent(
  client: Backend,
  schoolId: string,
  studentId: string
): Promise<{ data: Student | null; error: unknown }> {
  const { data, error } = await client
    .from('students')
    .select('*')
    .eq('id', studentId)
    .eq('school_id', schoolId)
    .is('deleted_at', null)
    .single();
  return { data: (data as Student | null) ?? null, error };
}

async function oneRow<T>(client: Backend, table: string, id: string, schoolId: string): Promise<T | null> {
  try {
    const { data, error } = await client.from(table).select('*').eq('id', id).eq('school_id', schoolId).single();
    return error ? null : ((data as T) ?? null);
  } catch {
    return null;
  }
}

/**
 * The codes of the student's active enrolments, first enrolled first; empty when they cannot be
 * read. It needs only the student's id, so the file starts it together with the student's read.
 */
export async function readActiveCodes(client: Backend, schoolId: string, studentId: string): Promise<string[]> {
  try {
    const { data, error } = await client
      .from('student_enrollments')
      .select('enrollment_date, category:categories(code)')
      .eq('student_id', studentId)
      .eq('school_id', schoolId)
      .eq('status', 'active')
      .is('deleted_at', null)
      .order('enrollment_date', { ascending: true });
    return error ? [] : activeCategoryCodes((data ?? []) as never);
  } catch {
    return [];
  }
}

/** The file's first two reads, begun together: the student's row and its active enrolments. */
export interface StudentReads {
  student: Promise<{ data: Student | null; error: unknown }>;
  codes: Promise<string[]>;
}

export function startStudentReads(client: Backend, schoolId: string, studentId: string): StudentReads {
  const student = readStudent(client, schoolId, studentId);
  // a failure is the file's to show once it takes the read, never reported unhandled before
  student.catch(() => {});
  return { student, codes: readActiveCodes(client, schoolId, studentId) };
}

/**
 * Every read runs at once; `apply` hands each result over as it arrives so that the caller can
 * drop it when the student changed meanwhile. A failed read leaves its part empty. `activeCodes`
 * is the active enrolments' read when the caller started it already.
 */
export async function readStudentSideRecords(
  client: Backend,
  fetchGroup: (schoolId: string, groupId: string) => Promise<ServiceResult<GroupWithCount>>,
  schoolId: string,
  student: Pick<Student, 'id' | 'category_id' | 'instructor_id' | 'professor_id' | 'group_id'>,
  apply: (part: Partial<StudentSideRecords>) => void,
  activeCodes: Promise<string[]> = readActiveCodes(client, schoolId, student.id)
): Promise<void> {
  const reads: Promise<void>[] = [activeCodes.then((codes) => apply({ activeCodes: codes }))];
  if (student.category_id) {
    const id = student.category_id;
    reads.push(oneRow<Category>(client, 'categories', id, schoolId).then((category) => apply({ category })));
  }
  if (student.instructor_id) {
    const id = student.instructor_id;
    reads.push(oneRow<Instructor>(client, 'instructors', id, schoolId).then((instructor) => apply({ instructor })));
  }
  if (student.professor_id) {
    const id = student.professor_id;
    reads.push(oneRow<Instructor>(client, 'instructors', id, schoolId).then((professor) => apply({ professor })));
  }
  if (student.group_id) {
    const id = student.group_id;
    reads.push(
      fetchGroup(schoolId, id)
        .then((r) => apply({ group: r.error ? null : ((r.data as StudentFileGroup) ?? null) }))
        .catch(() => apply({ group: null }))
    );
  }
  await Promise.all(reads);
}
