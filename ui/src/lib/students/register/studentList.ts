/**
 * What the student list shows per row (category codes, document expiry tint, status badge,
 * payment tooltip), its sorting, and the archive action.
 */
import type { Backend } from '$lib/accounts/client';
import type { WriteAuditLog } from '$lib/accounts/backend';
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

// The Romanian collator's order of the characters names are mostly made of, at the level the
// register compares (case ignored, the Romanian letters their own letters, ş and ș the same): a
// name written only with these gets a key whose plain comparison gives the collator's answer, so
// sorting 10,000 names needs the collator only for names with other characters.
const KEYED_ORDER = [' ', '-', ...'0123456789', ...'aăâbcdefghiîjklmnopqrsștțuvwxyz'];
const keyUnits = new Map<string, string>();
KEYED_ORDER.forEach((c, i) => {
  const unit = String.fromCharCode(0x41 + i);
  keyUnits.set(c, unit);
  keyUnits.set(c.toUpperCase(), unit);
});
for (const [cedilla, comma] of [
  ['ş', 'ș'],
  ['ţ', 'ț']
] as const) {
  keyUnits.set(cedilla, keyUnits.get(comma)!);
  keyUnits.set(cedilla.toUpperCase(), keyUnits.get(comma)!);
}

/** The text's key under the collator's order, or null when it has a character outside the table. */
export function collationKey(text: string): string | null {
  let key = '';
  for (const c of text) {
    const unit = keyUnits.get(c);
    if (unit === undefined) return null;
    key += unit;
  }
  return key;
}

/** The collator's comparison, through the keys where both texts have one. */
export function compareNames(a: string, b: string, keyA = collationKey(a), keyB = collationKey(b)): number {
  if (keyA !== null && keyB !== null) return keyA < keyB ? -1 : keyA > keyB ? 1 : 0;
  return collator.compare(a, b);
}

type Keyed = { row: StudentEntry; index: number; first: string; last: string; firstKey: string | null; lastKey: string | null };

function keyedRows(rows: readonly StudentEntry[], from: number, to: number): Keyed[] {
  const out: Keyed[] = [];
  for (let index = from; index < to; index++) {
    const row = rows[index];
    const first = row.first_name ?? '';
    const last = row.last_name ?? '';
    out.push({ row, index, first, last, firstKey: collationKey(first), lastKey: collationKey(last) });
  }
  return out;
}

/**
 * One list in ascending order by one column (stable), cut into runs of rows that compare equal:
 * the descending order is the runs taken backwards, each in its own order.
 */
interface Ordering {
  rows: StudentEntry[];
  runEnds: number[];
}

function comparisonOf(column: SortColumn): (a: Keyed, b: Keyed) => number {
  switch (column) {
    case 'name':
      return (a, b) => compareNames(a.first, b.first, a.firstKey, b.firstKey) || compareNames(a.last, b.last, a.lastKey, b.lastKey);
    case 'category':
      return (a, b) => collator.compare(enrollmentCategoryCodes(a.row), enrollmentCategoryCodes(b.row));
    case 'enrollment_date':
      return (a, b) => {
        const x = a.row.enrollment_date ?? '';
        const y = b.row.enrollment_date ?? '';
        return x < y ? -1 : x > y ? 1 : 0;
      };
  }
}

/** Rows sorted in one step of an ordering worked out ahead; a merge of two sorted parts is one step as well. */
export const ORDERING_SLICE = 500;

/**
 * The ordering worked out in steps: each slice of rows keyed and sorted on its own, then the
 * sorted parts merged two at a time, then the runs of equal rows found. The list's place breaks
 * every tie, so the order does not depend on how the parts were merged: it is the stable sort's.
 */
function orderingInSteps(rows: readonly StudentEntry[], column: SortColumn): { steps: (() => void)[]; result: () => Ordering } {
  const compare = comparisonOf(column);
  const before = (p: Keyed, q: Keyed) => compare(p, q) || p.index - q.index;
  const parts: Keyed[][] = [];
  const steps: (() => void)[] = [];
  for (let from = 0; from < rows.length; from += ORDERING_SLICE) {
    const to = Math.min(rows.length, from + ORDERING_SLICE);
    steps.push(() => parts.push(keyedRows(rows, from, to).sort(before)));
  }
  // The first two parts merged into one at the end: the parts keep about the same size.
  const merges = steps.length - 1;
  for (let k = 0; k < merges; k++) {
    steps.push(() => {
      const [a, b] = parts.splice(0, 2);
      const out: Keyed[] = new Array(a.length + b.length);
      let i = 0;
      let j = 0;
      let n = 0;
      while (i < a.length && j < b.length) out[n++] = before(b[j], a[i]) < 0 ? b[j++] : a[i++];
      while (i < a.length) out[n++] = a[i++];
      while (j < b.length) out[n++] = b[j++];
      parts.push(out);
    });
  }
  const result = (): Ordering => {
    const keyed = parts[0] ?? [];
    const runEnds: number[] = [];
    for (let i = 1; i <= keyed.length; i++) {
      if (i === keyed.length || compare(keyed[i - 1], keyed[i]) !== 0) runEnds.push(i);
    }
    return { rows: keyed.map((k) => k.row), runEnds };
  };
  return { steps, result };
}

function orderingOf(rows: readonly StudentEntry[], column: SortColumn): Ordering {
  const work = orderingInSteps(rows, column);
  for (const step of work.steps) step();
  return work.result();
}

// Kept per list object and column: the register's list stays the same object until it changes,
// so turning the direction round or sorting again by a column already used costs no comparison.
const orderings = new WeakMap<readonly StudentEntry[], Map<SortColumn, Ordering>>();

function keptOrderings(rows: readonly StudentEntry[]): Map<SortColumn, Ordering> {
  let byColumn = orderings.get(rows);
  if (!byColumn) orderings.set(rows, (byColumn = new Map()));
  return byColumn;
}

function orderingFor(rows: readonly StudentEntry[], column: SortColumn): Ordering {
  const byColumn = keptOrderings(rows);
  let ordering = byColumn.get(column);
  if (!ordering) byColumn.set(column, (ordering = orderingOf(rows, column)));
  return ordering;
}

/**
 * The steps that work out a column's order of the list ahead of its first sort, a slice of rows
 * or one merge at a time, so that a click while the window does them waits for one short step;
 * once the last has run, the order is kept as a sort keeps it. A sort made meanwhile keeps its
 * own, and the steps left do nothing.
 */
export function orderingSteps(rows: readonly StudentEntry[], column: SortColumn): (() => void)[] {
  const work = orderingInSteps(rows, column);
  const known = () => keptOrderings(rows).has(column);
  return [
    ...work.steps.map((step) => () => {
      if (!known()) step();
    }),
    () => {
      if (!known()) keptOrderings(rows).set(column, work.result());
    }
  ];
}

/**
 * A stable sort by the chosen column; descending reverses the comparison, not the list (rows
 * that compare equal keep their order). Filtering the sorted list gives the same rows in the same
 * order as sorting the filtered one.
 */
export function sortStudents(rows: readonly StudentEntry[], column: SortColumn | null, ascending: boolean): StudentEntry[] {
  if (column === null) return [...rows];
  const ordering = orderingFor(rows, column);
  if (ascending) return [...ordering.rows];
  const out: StudentEntry[] = [];
  for (let r = ordering.runEnds.length - 1; r >= 0; r--) {
    const start = r === 0 ? 0 : ordering.runEnds[r - 1];
    for (let i = start; i < ordering.runEnds[r]; i++) out.push(ordering.rows[i]);
  }
  return out;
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
  writeAuditLog: WriteAuditLog;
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
    // the school's live rows of the table whose `column` is the student, marked deleted; their ids
    const softDelete = async (table: 'student_enrollments' | 'students', column: 'student_id' | 'id') => {
      const { data, error } = await client
        .from(table)
        .update({ deleted_at: stamp, updated_by: userId })
        .eq(column, studentId)
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .select('id');
      if (error) throw error;
      return data;
    };
    const enrolments = await softDelete('student_enrollments', 'student_id');
    for (const row of (enrolments ?? []) as { id: string }[]) {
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
    const student = await softDelete('students', 'id');
    if (!Array.isArray(student) || student.length === 0) throw new Error(ARCHIVE_NO_ROW_MESSAGE);
  };
}
