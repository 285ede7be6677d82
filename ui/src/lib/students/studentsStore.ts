/**
 * The student register kept in memory for the current school: `studentsStore` holds the whole
 * list with the category codes of each student's live enrolments, `paymentStatusStore` a
 * per-student alert for instalments that are overdue or fall due within the next week. The
 * register loads with one request (a second one for the rest of a register beyond the back end's
 * page size), the alerts with one; both serve the answer for five minutes per school.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { supabase, type Backend } from '$lib/accounts/client';
import type { Category, Student } from '$lib/accounts/rows';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { addDays, calendarDayOf, dayNumber, isoOf, localDayOf } from '$lib/shell/dates';
import { toBani } from '$lib/shell/money';
import { foldForSearch } from '$lib/shell/validators';
import { PAGE_SIZE } from '$lib/shell/paging';
import { registerRowsFrom } from './register/registerRows';

export const STUDENTS_CACHE_TTL_MS = 300_000;
export const upcomingWindowDays = 7;

export type StudentEnrollmentCategory = { category: Pick<Category, 'id' | 'code'> | null };

/**
 * A `students` row with the categories of the student's live enrolments. Entries loaded for the
 * register carry only the columns of `STUDENTS_SELECT`; those added or corrected by the forms
 * carry the whole row.
 */
export type StudentEntry = Student & { student_enrollments: StudentEnrollmentCategory[] };

/** What both stores keep beside their rows: whether they are reading, the error, and when and
 *  for which school the rows were read (the cache's key). */
interface CacheState {
  loading: boolean;
  error: string | null;
  lastFetch: number | null;
  schoolId: string | null;
}

const emptyCache = (): CacheState => ({ loading: false, error: null, lastFetch: null, schoolId: null });

export interface StudentsState extends CacheState {
  students: StudentEntry[];
  /** True while the first page is shown and the register's further pages are still coming. */
  loadingMore?: boolean;
}

export interface AlertInstallment {
  installment_number: number;
  amount: number;
  paid_amount: number;
  due_date: string;
  remaining: number;
}

export interface StudentPaymentAlert {
  level: 'overdue' | 'upcoming';
  worstInstallment: AlertInstallment;
  unpaidInstallments: AlertInstallment[];
}

export interface PaymentStatusState extends CacheState {
  alerts: Map<string, StudentPaymentAlert>;
}

/** One unpaid instalment as the alert query returns it. */
export interface AlertScheduleRow {
  id?: string;
  installment_number: number;
  amount: number | string | null;
  paid_amount: number | string | null;
  due_date: string;
  status?: string | null;
  student_invoices: { student_id: string | null } | null;
}

/**
 * The columns the register shows, searches, sorts and tints by: the list keeps no more of a
 * student than that (the student file reads the whole row itself).
 */
export const STUDENTS_SELECT =
  'id, school_id, first_name, last_name, email, cnp, phone, enrollment_number, enrollment_date, status, ' +
  'id_expiry_date, medical_certificate_valid_until, criminal_record_valid_until, created_at, ' +
  'student_enrollments(category:categories(id, code))';

export const ALERT_ROWS_ERROR = 'Plățile restante nu au putut fi citite. Reîncercați.';

/**
 * The instalments as `get_student_payment_alert_rows` answers them (per student, its unpaid
 * instalments as [installment_number, amount, paid_amount, due_date] by due date), made into the
 * rows `buildPaymentAlerts` reads; an answer of another shape is an error, not "no alerts".
 */
export function paymentAlertRowsFrom(value: unknown): AlertScheduleRow[] {
  if (!Array.isArray(value)) throw new Error(ALERT_ROWS_ERROR);
  const rows: AlertScheduleRow[] = [];
  for (const entry of value as unknown[]) {
    if (!Array.isArray(entry) || typeof entry[0] !== 'string' || !Array.isArray(entry[1])) throw new Error(ALERT_ROWS_ERROR);
    const owner = { student_id: entry[0] };
    for (const i of entry[1] as unknown[]) {
      if (!Array.isArray(i) || i.length < 4 || typeof i[3] !== 'string') throw new Error(ALERT_ROWS_ERROR);
      const [installment_number, amount, paid_amount, due_date] = i as [number, number | string | null, number | string | null, string];
      rows.push({ installment_number, amount, paid_amount, due_date, student_invoices: owner });
    }
  }
  return rows;
}

export interface StoreDeps {
  client: Backend;
  /** Milliseconds since the epoch; the cache's clock. */
  now?: () => number;
}

function isFresh(lastFetch: number | null, schoolId: string | null, wanted: string, now: number): boolean {
  return lastFetch !== null && now - lastFetch < STUDENTS_CACHE_TTL_MS && schoolId === wanted;
}

const initialStudents = (): StudentsState => ({ students: [], ...emptyCache() });

export function createStudentsStore({ client, now = Date.now }: StoreDeps) {
  const state = writable<StudentsState>(initialStudents());
  // The school of the most recent load: an answer for another school arriving later is dropped,
  // so that a slow answer cannot put one school's register on another school's page.
  let wantedSchool: string | null = null;
  // The corrections made to the list (an archive, a save) while a load is under way: its answer
  // was read, in part, before them, so they are made again on the rows it brings.
  type Edit = (rows: StudentEntry[]) => StudentEntry[];
  let editsDuringLoad: Edit[] | null = null;

  function edit(change: Edit): void {
    editsDuringLoad?.push(change);
    state.update((s) => ({ ...s, students: change(s.students) }));
  }

  // Newest first. A register beyond one page shows its first page from the REST read, then reads
  // every row after that page's last one in one answer of compact rows (get_student_register_rows):
  // one statement, so a student archived or added meanwhile leaves no other student out or twice,
  // and a long register waits for one answer instead of a page after page.
  async function load(schoolId: string, onFirstPage: (rows: StudentEntry[]) => void): Promise<StudentEntry[]> {
    const first = await client
      .from('students')
      .select(STUDENTS_SELECT)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .is('student_enrollments.deleted_at', null)
      .order('created_at', { ascending: false })
      .order('id', { ascending: true })
      .limit(PAGE_SIZE);
    if (first.error) throw first.error;
    const rows = (Array.isArray(first.data) ? (first.data as unknown[]) : []) as StudentEntry[];
    if (rows.length < PAGE_SIZE) return rows;
    onFirstPage(rows.slice());
    const last = rows[rows.length - 1];
    const later = await client.rpc('get_student_register_rows', {
      p_school_id: schoolId,
      p_after_created_at: last.created_at,
      p_after_id: last.id
    });
    if (later.error) throw later.error;
    for (const row of registerRowsFrom(later.data, schoolId)) rows.push(row);
    return rows;
  }

  const withEnrollmentList = (row: StudentEntry): StudentEntry => ({
    ...row,
    student_enrollments: Array.isArray(row.student_enrollments) ? row.student_enrollments : []
  });

  async function fetch(schoolId: string, force = false): Promise<StudentEntry[]> {
    const current = get(state);
    if (!force && current.students.length > 0 && isFresh(current.lastFetch, current.schoolId, schoolId, now())) {
      logger.log('📦 studentsStore: Using cached data');
      return current.students;
    }
    logger.log('📦 studentsStore: Fetching fresh data from Supabase');
    wantedSchool = schoolId;
    const edits: Edit[] = [];
    editsDuringLoad = edits;
    const withEdits = (rows: StudentEntry[]) => edits.reduce((list, change) => change(list), rows);
    state.update((s) => ({ ...s, loading: true, error: null }));
    try {
      // A long register shows its newest page at once; the rest follows when every page is in.
      const showFirst = (first: StudentEntry[]) => {
        if (wantedSchool !== schoolId) return;
        const students = withEdits(first.map(withEnrollmentList));
        state.set({ students, loading: false, loadingMore: true, error: null, lastFetch: null, schoolId });
      };
      const rows = withEdits((await load(schoolId, showFirst)).map(withEnrollmentList));
      if (editsDuringLoad === edits) editsDuringLoad = null;
      if (wantedSchool === schoolId) {
        state.set({ students: rows, loading: false, error: null, lastFetch: now(), schoolId });
        logger.log(`📦 studentsStore: Loaded ${rows.length} students`);
      }
      return rows;
    } catch (error) {
      const message = getErrorMessage(error, 'Eroare la încărcarea cursanților');
      if (editsDuringLoad === edits) editsDuringLoad = null;
      logger.error('📦 studentsStore: Error fetching students:', error);
      if (wantedSchool === schoolId) state.update((s) => ({ ...s, loading: false, loadingMore: false, error: message }));
      throw error;
    }
  }

  return {
    subscribe: state.subscribe,
    fetch,
    invalidate(): void {
      state.update((s) => ({ ...s, lastFetch: null }));
      logger.log('📦 studentsStore: Cache invalidated');
    },
    clear(): void {
      wantedSchool = null;
      editsDuringLoad = null;
      state.set(initialStudents());
      logger.log('📦 studentsStore: Cleared');
    },
    updateStudent(id: string, changes: Partial<StudentEntry>): void {
      edit((rows) => (rows.some((row) => row.id === id) ? rows.map((row) => (row.id === id ? { ...row, ...changes } : row)) : rows));
    },
    addStudent(student: Student | StudentEntry): void {
      const entry: StudentEntry = {
        ...student,
        student_enrollments: (student as Partial<StudentEntry>).student_enrollments ?? []
      };
      // A load that read the new row already keeps its own copy.
      edit((rows) => (rows.some((row) => row.id === entry.id) ? rows : [entry, ...rows]));
    },
    removeStudent(id: string): void {
      edit((rows) => rows.filter((row) => row.id !== id));
    }
  };
}

export type StudentsStore = ReturnType<typeof createStudentsStore>;

/** The search text as the register compares it: trimmed, single blanks, folded. */
function normaliseSearch(text: string): string {
  return foldForSearch(text.trim().replace(/\s+/g, ' '));
}

type SearchFields = Pick<Student, 'first_name' | 'last_name' | 'cnp' | 'phone' | 'email'>;

// The folded texts a student is searched by, made once per row object and joined into one text
// by line breaks (a search text has none: its blanks are single spaces), so a keystroke in a
// register of thousands makes one substring test per student. A changed student is a new row
// object.
const searchTexts = new WeakMap<object, string>();

function searchTextOf(student: SearchFields): string {
  let text = searchTexts.get(student);
  if (text === undefined) {
    const first = foldForSearch((student.first_name ?? '').trim());
    const last = foldForSearch((student.last_name ?? '').trim());
    const texts = [`${first} ${last}`, `${last} ${first}`];
    for (const value of [student.cnp, student.phone, student.email]) {
      if (typeof value === 'string' && value !== '') texts.push(foldForSearch(value));
    }
    text = texts.join('\n');
    searchTexts.set(student, text);
  }
  return text;
}

/**
 * Folds the students' search texts ahead of the first keystroke (the register does it while the
 * window is idle); a keystroke then only compares.
 */
export function prepareSearchTexts(students: readonly SearchFields[]): void {
  for (const student of students) searchTextOf(student);
}

const matchesNeedle = (student: SearchFields, needle: string): boolean => searchTextOf(student).includes(needle);

/**
 * True when the student's name (first then last, or last then first), CNP, phone or e-mail
 * contains the search text. A substring test after folding case and the Romanian letters'
 * marks on both sides (foldForSearch).
 */
export function matchesStudentSearch(student: SearchFields, search: string): boolean {
  const needle = normaliseSearch(search);
  return needle === '' || matchesNeedle(student, needle);
}

export interface FilteredStudents {
  combined(search: string, status: string): StudentEntry[];
}

/** The rows of the status ("all" for every one) that match the search, in their order. */
export function filterStudents<T extends SearchFields & Pick<Student, 'status'>>(
  rows: readonly T[],
  search: string,
  status: string
): T[] {
  const needle = normaliseSearch(search);
  if (status === 'all' && needle === '') return rows.slice();
  return rows.filter((row) => (status === 'all' || row.status === status) && (needle === '' || matchesNeedle(row, needle)));
}

export function filteredStudentsOf(store: Readable<StudentsState>): Readable<FilteredStudents> {
  return derived(store, ($s) => ({
    combined: (search: string, status: string): StudentEntry[] => filterStudents($s.students, search, status)
  }));
}

/** "1 cursant", "5 cursanți", "20 de cursanți", "101 cursanți". */
export function studentCountLabel(n: number): string {
  if (n === 1) return '1 cursant';
  const rest = n % 100;
  const word = n >= 20 && (rest === 0 || rest >= 20) ? 'de cursanți' : 'cursanți';
  return `${n} ${word}`;
}

/**
 * Groups the unpaid instalments (ordered by due date) into one alert per student: instalments
 * already overdue, or due from today up to `upcomingWindowDays` days ahead. Rows with nothing
 * left to pay, outside the window or without a student are left out.
 */
export function buildPaymentAlerts(
  rows: readonly AlertScheduleRow[],
  today: Date = new Date()
): Map<string, StudentPaymentAlert> {
  const todayNumber = dayNumber(localDayOf(today));
  const limitNumber = dayNumber(addDays(localDayOf(today), upcomingWindowDays));
  const grouped = new Map<string, { installment: AlertInstallment; overdue: boolean }[]>();

  for (const row of rows) {
    const remainingBani = toBani(row.amount) - toBani(row.paid_amount);
    if (remainingBani <= 0) continue;
    const due = calendarDayOf(row.due_date);
    if (!due) continue;
    const dueNumber = dayNumber(due);
    const overdue = dueNumber < todayNumber;
    if (!overdue && dueNumber > limitNumber) continue;
    const studentId = row.student_invoices?.student_id;
    if (!studentId) continue;
    const installment: AlertInstallment = {
      installment_number: row.installment_number,
      amount: Number(row.amount ?? 0),
      paid_amount: Number(row.paid_amount ?? 0),
      due_date: row.due_date,
      remaining: remainingBani / 100
    };
    const list = grouped.get(studentId) ?? [];
    list.push({ installment, overdue });
    grouped.set(studentId, list);
  }

  const alerts = new Map<string, StudentPaymentAlert>();
  for (const [studentId, list] of grouped) {
    const firstOverdue = list.find((item) => item.overdue);
    alerts.set(studentId, {
      level: firstOverdue ? 'overdue' : 'upcoming',
      worstInstallment: (firstOverdue ?? list[0]).installment,
      unpaidInstallments: list.map((item) => item.installment)
    });
  }
  return alerts;
}

const initialPaymentStatus = (): PaymentStatusState => ({ alerts: new Map(), ...emptyCache() });

export function createPaymentStatusStore({ client, now = Date.now }: StoreDeps) {
  const state = writable<PaymentStatusState>(initialPaymentStatus());
  let wantedSchool: string | null = null;

  async function fetch(schoolId: string, force = false): Promise<void> {
    const current = get(state);
    if (!force && isFresh(current.lastFetch, current.schoolId, schoolId, now())) {
      logger.log('paymentStatusStore: Using cached data');
      return;
    }
    logger.log('paymentStatusStore: Fetching payment status from Supabase');
    wantedSchool = schoolId;
    state.update((s) => ({ ...s, loading: true, error: null }));
    try {
      // Instalments falling due after the window can give no alert: the database leaves them out.
      const lastDay = isoOf(addDays(localDayOf(new Date(now())), upcomingWindowDays));
      // One answer (the live, unpaid and uncancelled instalments of live invoices up to that day),
      // not pages of the REST read: on a two-processor computer those pages were still coming
      // when the register was whole and the user opened a file from it.
      const { data, error } = await client.rpc('get_student_payment_alert_rows', { p_school_id: schoolId, p_last_day: lastDay });
      if (error) throw error;
      const alerts = buildPaymentAlerts(paymentAlertRowsFrom(data), new Date(now()));
      if (wantedSchool !== schoolId) return;
      state.set({ alerts, loading: false, error: null, lastFetch: now(), schoolId });
      logger.log(`paymentStatusStore: ${alerts.size} students with payment alerts`);
    } catch (error) {
      const own = (error as { message?: unknown } | null)?.message;
      const message = typeof own === 'string' && own !== '' ? own : 'Eroare la verificarea plăților';
      logger.error('paymentStatusStore: Error fetching payment status:', error);
      if (wantedSchool === schoolId) state.update((s) => ({ ...s, loading: false, error: message }));
    }
  }

  return {
    subscribe: state.subscribe,
    fetch,
    invalidate(): void {
      state.update((s) => ({ ...s, lastFetch: null }));
      logger.log('paymentStatusStore: Cache invalidated');
    },
    clear(): void {
      wantedSchool = null;
      state.set(initialPaymentStatus());
      logger.log('paymentStatusStore: Cleared');
    }
  };
}

export type PaymentStatusStore = ReturnType<typeof createPaymentStatusStore>;

export function paymentAlertLookupOf(
  store: Readable<PaymentStatusState>
): Readable<(studentId: string) => StudentPaymentAlert | null> {
  return derived(store, ($s) => (studentId: string) => $s.alerts.get(studentId) ?? null);
}

export const studentsStore = createStudentsStore({ client: supabase });
export const filteredStudents = filteredStudentsOf(studentsStore);
export const paymentStatusStore = createPaymentStatusStore({ client: supabase });
export const getStudentPaymentAlert = paymentAlertLookupOf(paymentStatusStore);
