/**
 * What the student list shows per row (category codes, document expiry tint, status badge,
 * payment tooltip), its sorting, and the archive action.
 */
import type { Backend } from '$lib/accounts/client';
import type { AuditAction } from '$lib/accounts/backend';
import { addDays, calendarDayOf, dayNumber, localDayOf } from '$lib/shell/dates';
import { formatCurrency, formatDate } from '$lib/shell/format';
import type { StudentEntry, StudentPaymentAlert } from '$lib/students/studentsStore';
import { studentStatusLabels } from './studentSchema';

export type SortColumn = 'name' | 'category' | 'enrollment_date';

/** The codes of the live enrolments' categories, each once, or "-". */
export function enrollmentCategoryCodes(student: Pick<StudentEntry, 'student_enrollments'>): string {
  const codes: string[] = [];
  for (const e of student.student_enrollments ?? []) {
    const code = e.category?.code;
    if (code && !codes.includes(code)) codes.push(code);
  }
  return codes.length === 0 ? '-' : codes.join(', ');
}

export const EXPIRY_WARNING_DAYS = 30;

/** True when the identity card, medical certificate or criminal record runs out within 30 days (or already has). */
export function hasExpiringDocuments(
  student: Pick<StudentEntry, 'id_expiry_date' | 'medical_certificate_valid_until' | 'criminal_record_valid_until'>,
  today: Date = new Date()
): boolean {
  const limit = dayNumber(addDays(localDayOf(today), EXPIRY_WARNING_DAYS));
  return [student.id_expiry_date, student.medical_certificate_valid_until, student.criminal_record_valid_until].some(
    (value) => {
      const d = value ? calendarDayOf(value) : null;
      return d !== null && dayNumber(d) <= limit;
    }
  );
}

const statusBadges: Readonly<Record<string, string>> = {
  active: 'bg-green-100 text-green-800',
  pending: 'bg-gray-100 text-gray-800',
  completed: 'bg-blue-100 text-blue-800',
  suspended: 'bg-yellow-100 text-yellow-800',
  withdrawn: 'bg-red-100 text-red-800'
};

export function studentStatusBadge(status: string | null | undefined): { label: string; classes: string } {
  const s = status ?? '';
  return {
    label: Object.hasOwn(studentStatusLabels, s) ? studentStatusLabels[s] : s,
    classes: Object.hasOwn(statusBadges, s) ? statusBadges[s] : 'bg-gray-100 text-gray-800'
  };
}

const collator = new Intl.Collator('ro', { sensitivity: 'base' });

/** A stable sort by the chosen column; descending reverses the comparison, not the list. */
export function sortStudents(rows: readonly StudentEntry[], column: SortColumn | null, ascending: boolean): StudentEntry[] {
  if (column === null) return [...rows];
  const compare = (a: StudentEntry, b: StudentEntry): number => {
    switch (column) {
      case 'name':
        return (
          collator.compare(a.first_name ?? '', b.first_name ?? '') || collator.compare(a.last_name ?? '', b.last_name ?? '')
        );
      case 'category':
        return collator.compare(enrollmentCategoryCodes(a), enrollmentCategoryCodes(b));
      case 'enrollment_date': {
        const x = a.enrollment_date ?? '';
        const y = b.enrollment_date ?? '';
        return x < y ? -1 : x > y ? 1 : 0;
      }
    }
  };
  return rows
    .map((row, index) => ({ row, index }))
    .sort((p, q) => (ascending ? compare(p.row, q.row) : compare(q.row, p.row)) || p.index - q.index)
    .map((p) => p.row);
}

/** One line per unpaid instalment: "Rata #2: 150,00 RON — scadentă 01.03.2025". */
export function paymentAlertTooltip(alert: StudentPaymentAlert): string {
  return alert.unpaidInstallments
    .map((i) => `Rata #${i.installment_number}: ${formatCurrency(i.remaining)} — scadentă ${formatDate(i.due_date)}`)
    .join('\n');
}

export const ARCHIVE_NO_ROW_MESSAGE = 'Cursantul nu a putut fi arhivat. Reîncărcați pagina și încercați din nou.';

export interface ArchiveDeps {
  client: Backend;
  getCurrentUserId: () => Promise<string>;
  writeAuditLog: (
    schoolId: string,
    userId: string,
    tableName: string,
    recordId: string,
    action: AuditAction,
    oldValues?: Record<string, unknown> | null,
    newValues?: Record<string, unknown> | null
  ) => Promise<void>;
  now?: () => Date;
}

/**
 * Archives a student: soft-deletes the live enrolments (one audit entry each), then the
 * student. Throws on any failure; enrolments already archived stay archived.
 */
export function createArchiveStudent({ client, getCurrentUserId, writeAuditLog, now = () => new Date() }: ArchiveDeps) {
  return async function archiveStudent(schoolId: string, studentId: string): Promise<void> {
    const userId = await getCurrentUserId();
    const stamp = now().toISOString();
    const enrolments = await client
      .from('student_enrollments')
      .update({ deleted_at: stamp, updated_by: userId })
      .eq('student_id', studentId)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .select('id');
    if (enrolments.error) throw enrolments.error;
    for (const row of (enrolments.data ?? []) as { id: string }[]) {
      await writeAuditLog(
        schoolId,
        userId,
        'student_enrollments',
        row.id,
        'delete',
        { deleted_at: null, student_id: studentId },
        { deleted_at: stamp, student_id: studentId }
      );
    }
    const student = await client
      .from('students')
      .update({ deleted_at: stamp, updated_by: userId })
      .eq('id', studentId)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .select('id');
    if (student.error) throw student.error;
    if (!Array.isArray(student.data) || student.data.length === 0) throw new Error(ARCHIVE_NO_ROW_MESSAGE);
  };
}
