/**
 * The `instructors` table as the settings pages keep it: driving instructors and legislation
 * teachers are rows of one table, told apart by `is_instructor` and `is_professor`. The listing
 * itself is the shared `listInstructors`; the school's accounts for the "linked account" field
 * are read here. Back-end errors are thrown unchanged for the pages to word.
 */
import type { Backend } from '$lib/accounts/client';
import type { AppUser, Instructor } from '$lib/accounts/rows';
import { softDeletion } from '$lib/accounts/backend';

/** Every column a form writes: the row without its id, school, creation and deletion stamps. */
export type InstructorValues = Omit<Instructor, 'id' | 'school_id' | 'created_at' | 'deleted_at'>;

export type SchoolAccount = AppUser & { role: { name: string } | null };

/** A write that matched no row the caller may change (missing, or hidden by the row rights). */
export function noRowChanged(): Error & { code: string } {
  return Object.assign(new Error('Înregistrarea nu a fost găsită'), { code: 'PGRST116' });
}

export function createInstructorService({ client }: { client: Backend }) {
  async function createInstructor(row: InstructorValues & { school_id: string }): Promise<Instructor> {
    const { data, error } = await client.from('instructors').insert(row).select('*').single();
    if (error) throw error;
    return data as Instructor;
  }

  async function updateInstructor(id: string, changes: Partial<InstructorValues>): Promise<Instructor> {
    const { data, error } = await client.from('instructors').update(changes).eq('id', id).select('*').single();
    if (error) throw error;
    return data as Instructor;
  }

  async function deleteInstructor(id: string, now: Date = new Date()): Promise<void> {
    const { data, error } = await client.from('instructors').update(softDeletion(now)).eq('id', id).select('id');
    if (error) throw error;
    if (!data || data.length === 0) throw noRowChanged();
  }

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

  return { createInstructor, updateInstructor, deleteInstructor, listSchoolAccounts };
}

export type InstructorService = ReturnType<typeof createInstructorService>;
