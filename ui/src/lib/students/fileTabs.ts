/**
 * What the student file gives the tabs that load their own data (payments, documents): the
 * loaded records and whether the tab is the one shown. A tab stays mounted while another is
 * shown; it loads when it becomes active and its key (school id, ":", student id) differs from
 * the key of the data it holds, so it loads once per student and school.
 */
import type { Category, Group, Instructor, Series, Student } from '$lib/accounts/rows';

export type StudentFileGroup = Group & { series: Series | null; student_count: number };

export interface StudentFileTabProps {
  active: boolean;
  schoolId: string;
  student: Student;
  category: Category | null;
  instructor: Instructor | null;
  professor: Instructor | null;
  group: StudentFileGroup | null;
}

export function tabKey(schoolId: string, studentId: string): string {
  return `${schoolId}:${studentId}`;
}

/** What a tab that reads once per student and school knows when deciding to read. */
export interface TabReadState {
  active: boolean;
  schoolId: string;
  studentId: string;
  loading: boolean;
  /** the key of the data the tab holds ('' for none) */
  loadedKey: string;
  /** the key of the tab's last read, which may have failed */
  askedKey: string;
}

/**
 * Whether the tab reads now: it is shown, has a school and is not reading, and the key is neither
 * that of the data it holds nor that of its last read (a failed read is read again only on request).
 */
export function tabReadDue(tab: TabReadState): boolean {
  if (!tab.active || !tab.schoolId || tab.loading) return false;
  const key = tabKey(tab.schoolId, tab.studentId);
  return key !== tab.loadedKey && key !== tab.askedKey;
}

/** Whether the data a tab holds (under `loadedKey`) is other than this student's of this school. */
export function holdsOther(loadedKey: string, schoolId: string, studentId: string): boolean {
  return loadedKey === '' || loadedKey !== tabKey(schoolId, studentId);
}
