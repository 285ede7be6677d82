// The student file's first reads begun at the click that opens it ($lib/shell/readAhead).
import { supabase } from '$lib/accounts';
import { aheadPage } from '$lib/shell/readAhead';
import { startStudentReads } from './studentLoad';

export const STUDENT_FILE_ROUTE = '/dashboard/students/[id]';

/** The student's id in the address of a file; null for any other address ("new" is its own page). */
export function fileIdOf(path: string): string | null {
  const id = /^\/dashboard\/students\/([^/]+)$/.exec(path)?.[1];
  return id && id !== 'new' ? id : null;
}

/** What the file's first load is for: the school and the student. */
export const fileKey = (school: string, studentId: string) => `${school}:${studentId}`;

export const studentFileAhead = aheadPage(
  STUDENT_FILE_ROUTE,
  (path, school) => {
    const id = fileIdOf(path);
    return id ? fileKey(school, id) : null;
  },
  (path, school) => startStudentReads(supabase, school, fileIdOf(path) ?? '')
);
