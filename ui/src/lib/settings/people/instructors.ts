/**
 * The `instructors` table as the settings pages keep it: driving instructors and legislation
 * teachers are rows of one table, told apart by `is_instructor` and `is_professor`. The listing
 * itself is the shared `listInstructors`; the school's accounts for the "linked account" field
 * are read here. Back-end errors are thrown unchanged for the pages to word.
 */
import type { Backend } from '$lib/accounts/client';
import type { AppUser, Instructor } from '$lib/accounts/rows';
import { rowWrites } from './rowWrites';

/** Every column a form writes: the row without its id, school, creation and deletion stamps. */
export type InstructorValues = Omit<Instructor, 'id' | 'school_id' | 'created_at' | 'deleted_at'>;

export type SchoolAccount = AppUser & { role: { name: string } | null };

export function createInstructorService({ client }: { client: Backend }) {
  const writes = rowWrites<Instructor, InstructorValues>(client, 'instructors');

  /** The school's live accounts with their role names, in the order the back end answers. */
  async function listSchoolAccounts(schoolId: string): Promise<SchoolAccount[]> {
    const { data, error } = await client
      .from('users')
      .select('*, role:roles(name)')
      .eq('school_id', schoolId)
      .is('deleted_at', null);
    if (error) throw error;
    return (data ?? []) as SchoolAccount[];
  }

  return {
    createInstructor: writes.create,
    updateInstructor: writes.update,
    deleteInstructor: writes.remove,
    listSchoolAccounts
  };
}

export type InstructorService = ReturnType<typeof createInstructorService>;
