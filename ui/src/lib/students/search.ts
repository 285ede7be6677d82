/**
 * The student picker's search, shared by every page that picks a student (a new invoice, a lesson):
 * the school's active students by a literal piece of their name or CNP.
 */
import { supabase, type Backend } from '$lib/accounts';
import type { Student } from '$lib/accounts/rows';
import { foldForSearch } from '$lib/shell/validators';
import { containsPattern, containsText } from '$lib/shell/likePattern';

export const STUDENT_SEARCH_LIMIT = 10;
const WIDENED_SEARCH_LIMIT = 1000;

export function createStudentSearch({ client }: { client: Backend }) {
  /**
   * At most ten active students whose name (either order) or CNP contains the text, case and the
   * Romanian letters' marks folded on both sides (the stored side is students.search_name).
   */
  async function searchStudents(schoolId: string, text: string): Promise<Student[]> {
    const folded = foldForSearch(text);
    // with a "*" the pattern is wider than the text, so more rows are read and then narrowed
    const widened = text.includes('*');
    const { data, error } = await client
      .from('students')
      .select('*')
      .eq('school_id', schoolId)
      .eq('status', 'active')
      .is('deleted_at', null)
      .or(`search_name.ilike.${containsPattern(folded)},cnp.ilike.${containsPattern(text)}`)
      .limit(widened ? WIDENED_SEARCH_LIMIT : STUDENT_SEARCH_LIMIT);
    if (error) throw error;
    const rows = (data ?? []) as Student[];
    if (!widened) return rows;
    return rows
      .filter((s) => containsText([`${s.first_name} ${s.last_name}`, `${s.last_name} ${s.first_name}`, s.cnp], text))
      .slice(0, STUDENT_SEARCH_LIMIT);
  }

  return { searchStudents };
}

export const { searchStudents } = createStudentSearch({ client: supabase });
