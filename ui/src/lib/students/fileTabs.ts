/**
 * What the student file gives the tabs that load their own data (payments, documents): the
 * loaded records and whether the tab is the one shown. A tab stays mounted while another is
 * shown; it loads when it becomes active and its key (school id, ":", student id) differs from
 * the key of the data it holds, so it loads once per student and school (tabLoad.svelte.ts).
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
