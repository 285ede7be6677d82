/**
 * The register's later rows as `get_student_register_rows` answers them: one array per student
 * (the columns in a fixed order, the enrolments as [category id, code]), made into the same
 * entries the REST read gives, so the list keeps one kind of row whichever read brought it.
 */
import type { StudentEntry } from '$lib/students/studentsStore';

export const REGISTER_ROWS_ERROR = 'Lista cursanților nu a putut fi citită în întregime. Reîncercați.';

type Cell = string | null;

/** The entries of the answer, in its order; an answer of another shape is an error, not an empty list. */
export function registerRowsFrom(value: unknown, schoolId: string): StudentEntry[] {
  if (!Array.isArray(value)) throw new Error(REGISTER_ROWS_ERROR);
  const rows: StudentEntry[] = new Array(value.length);
  for (let i = 0; i < value.length; i++) {
    const r = value[i] as unknown;
    if (!Array.isArray(r) || r.length < 14 || !Array.isArray(r[13])) throw new Error(REGISTER_ROWS_ERROR);
    const enrolments = r[13] as [Cell, Cell][];
    rows[i] = {
      id: r[0],
      school_id: schoolId,
      first_name: r[1],
      last_name: r[2],
      email: r[3],
      cnp: r[4],
      phone: r[5],
      enrollment_number: r[6],
      enrollment_date: r[7],
      status: r[8],
      id_expiry_date: r[9],
      medical_certificate_valid_until: r[10],
      criminal_record_valid_until: r[11],
      created_at: r[12],
      student_enrollments: enrolments.map(([id, code]) => ({ category: id === null ? null : { id, code: code as string } }))
    } as StudentEntry;
  }
  return rows;
}
