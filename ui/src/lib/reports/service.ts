/**
 * Every figure, series and list of the report pages and the school's payment totals of the
 * dashboard. Reads only, always limited to one school. Sums and counts are made by the back end's
 * figures procedures (exact numeric money), so no row travels only to be added up; lists that
 * are shown are read in pages of 1000 rows in a fixed order, so that the back end's row cap
 * never drops a row. The instalments still owing (nearly every instalment of a school once they
 * fall due) come as one value from a procedure that joins their students in the database.
 */
import type { Backend } from '$lib/accounts/client';
import { toBani } from '$lib/shell/money';
import { foldForSearch } from '$lib/shell/validators';
import { containsText, likeContains } from '$lib/shell/likePattern';
import { instantOfSchoolTime, schoolToday } from '$lib/shell/schoolTime';
import { PAGE_SIZE } from '$lib/shell/paging';
import { readAllPagesByIdRanges } from '$lib/shell/idRanges';
import {
  buildMonthBuckets,
  byLargest,
  expiryStatusOf,
  isoPlusDays,
  labelCategories,
  pointsOf,
  sumAmounts,
  EXPIRY_WARNING_DAYS,
  type ChartPoint,
  type ExpiryStatus,
  type ReportPeriod
} from './figures';

export interface StudentReportFilters {
  dateFrom?: string;
  dateTo?: string;
  status?: string;
  category?: string;
  search?: string;
}

export interface OverviewMetrics {
  totalStudents: number;
  studentsTrend: number;
  activeStudents: number;
  totalRevenue: number;
  invoicedThisYear: number;
  revenueInPeriod: number;
  invoicedInPeriod: number;
  completionRate: number;
}

export interface SchoolPaymentTotals {
  outstanding: number;
  overdueOutstanding: number;
  paid: number;
  pending: number;
  overdue: number;
}

export interface CategoryCount {
  id: string;
  code: string;
  name: string;
  count: number;
  label: string;
}

export interface CategoryRevenue {
  id: string;
  code: string;
  name: string;
  revenue: number;
  label: string;
}

export interface InstallmentDue {
  id: string;
  studentName: string;
  amount: number;
  paidAmount: number;
  remainingAmount: number;
  dueDate: string;
  daysOverdue?: number;
}

export interface RecentPayment {
  id: string;
  studentName: string;
  amount: number;
  paymentDate: string;
  paymentMethod: string;
}

export interface StudentProgressRow {
  id: string;
  name: string;
  category: string;
  categoryId: string | null;
  categoryName: string;
  enrollmentDate: string;
  status: string;
  theoryProgress: number;
  practicalProgress: number;
  theoryHours: string;
  practicalHours: string;
  totalInvoiced: number;
  totalPaid: number;
}

export interface InstructorStatsRow {
  id: string;
  name: string;
  role: string;
  categories: string[];
  activeStudents: number;
  completedStudents: number;
  practicalStudents: number;
  theoryStudents: number;
  /** hours of the held lessons this calendar month that the person taught (a group's session once) */
  heldHoursThisMonth: number;
}

/** First practical attempts in a period and how many of them were "Admis". */
export interface PassTally {
  attempts: number;
  passed: number;
}

export interface PassRates {
  school: PassTally;
  /** by instructors.id; only instructors with a first attempt in the period */
  byInstructor: Map<string, PassTally>;
}

/** The rate in percent, null when there was no attempt. */
export function passRate(t: PassTally | undefined): number | null {
  return t && t.attempts > 0 ? (t.passed / t.attempts) * 100 : null;
}

export interface InstructorCompliance {
  id: string;
  name: string;
  license: ExpiryStatus;
  certificate: ExpiryStatus;
  medical: ExpiryStatus;
  psychological: ExpiryStatus;
  criminalRecord: ExpiryStatus;
}

export interface InstructorMetrics {
  activeInstructors: number;
  assignedStudents: number;
  docAlertCount: number;
}

export interface ReportsServiceDeps {
  client: Backend;
  /** the current moment; today is its local calendar day */
  now?: () => Date;
}

type Row = Record<string, unknown>;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Query = any;

/** The instructors report's answer: each live, active instructor with their figures, and the school's count. */
interface InstructorReport {
  /** in the report's order (last name, first name) */
  people: Row[];
  /** students in training with an instructor or a legislation teacher */
  assignedStudents: number;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};
const one = (v: unknown): Row | null => {
  if (Array.isArray(v)) return (v[0] as Row | undefined) ?? null;
  return v && typeof v === 'object' ? (v as Row) : null;
};
const many = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);

function personName(person: Row | null): string {
  return person ? `${text(person.first_name)} ${text(person.last_name)}` : 'N/A';
}

/** Number plainly written: 3, 1.5. */
function plain(n: number): string {
  return String(Math.round(n * 100) / 100);
}

export const STUDENT_REPORT_ROWS_ERROR = 'Raportul cursanților nu a putut fi citit în întregime. Reîncercați.';

/** A report row with the name's two parts, which the search by name checks. */
export interface ReportRow {
  id: string;
  firstName: string;
  lastName: string;
  row: StudentProgressRow;
}

/**
 * One call of `get_student_report_rows`: its rows (one array per student with the report's
 * columns in a fixed order and the sums made by the database, made into the report's rows), in
 * its order, and the number of students in the report when it was asked for. An answer of another
 * shape is an error, not an empty report.
 */
export function studentReportRowsFrom(value: unknown): { data: ReportRow[]; error: null; count: number | null } {
  const answer = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  const list = answer?.rows;
  const total = answer?.total;
  if (!Array.isArray(list) || !(total === null || total === undefined || typeof total === 'number')) {
    throw new Error(STUDENT_REPORT_ROWS_ERROR);
  }
  const data: ReportRow[] = new Array(list.length);
  for (let i = 0; i < list.length; i++) {
    const r = list[i] as unknown;
    if (!Array.isArray(r) || r.length !== 14 || typeof r[0] !== 'string' || r[0] === '') {
      throw new Error(STUDENT_REPORT_ROWS_ERROR);
    }
    const [id, first, last, categoryId, code, name, date, status, theory, practical, heldTheory, heldPractical, invoiced, paid] = r;
    const requiredTheory = num(theory);
    const requiredPractical = num(practical);
    const doneTheory = toBani(num(heldTheory)) / 100;
    const donePractical = toBani(num(heldPractical)) / 100;
    const categoryCode = text(code);
    data[i] = {
      id,
      firstName: text(first),
      lastName: text(last),
      row: {
        id,
        name: `${text(first)} ${text(last)}`,
        category: categoryCode || 'N/A',
        categoryId: categoryId ? text(categoryId) : null,
        categoryName: text(name) || categoryCode || 'N/A',
        enrollmentDate: text(date),
        status: text(status) || 'N/A',
        theoryProgress: requiredTheory === 0 ? 0 : (doneTheory / requiredTheory) * 100,
        practicalProgress: requiredPractical === 0 ? 0 : (donePractical / requiredPractical) * 100,
        theoryHours: `${plain(doneTheory)}/${plain(requiredTheory)}`,
        practicalHours: `${plain(donePractical)}/${plain(requiredPractical)}`,
        totalInvoiced: sumAmounts([invoiced as number]),
        totalPaid: toBani(paid) / 100
      }
    };
  }
  return { data, error: null, count: typeof total === 'number' ? total : null };
}

export function createReportsService({ client, now = () => new Date() }: ReportsServiceDeps) {
  // the school's day and month, whatever the computer's clock is set to
  const today = () => schoolToday(now());

  function table(name: string, columns: string, schoolId: string): Query {
    return client.from(name).select(columns).eq('school_id', schoolId).is('deleted_at', null);
  }

  async function rows(query: Query): Promise<Row[]> {
    const { data, error } = await query;
    if (error) throw error;
    return (data ?? []) as Row[];
  }

  /** The rows a figures procedure answers; a failure fails the read. */
  async function call(fn: string, args: Record<string, unknown>): Promise<Row[]> {
    const { data, error } = await client.rpc(fn, args);
    if (error) throw error;
    return Array.isArray(data) ? (data as Row[]) : data && typeof data === 'object' ? [data as Row] : [];
  }

  /** A period's bounds as procedure arguments; an empty bound is open (null). */
  const range = (period: ReportPeriod | undefined) => ({ p_from: period?.from || null, p_to: period?.to || null });

  function withRange(query: Query, column: string, period: ReportPeriod | undefined): Query {
    let q = query;
    if (period?.from) q = q.gte(column, period.from);
    if (period?.to) q = q.lte(column, period.to);
    return q;
  }

  async function getOverviewMetrics(schoolId: string, period?: ReportPeriod): Promise<OverviewMetrics> {
    const day = today();
    const firstOfMonth = `${day.slice(0, 8)}01`;
    const firstOfYear = `${day.slice(0, 4)}-01-01`;
    // Students that existed when the month began: created before the school's midnight that
    // opened it, sent as an instant so the back end's own time zone does not move the day.
    const monthStart = instantOfSchoolTime(firstOfMonth, '00:00');
    const p = range(period ?? { from: firstOfMonth, to: day });
    const [r = {}] = await call('get_overview_figures', {
      p_school_id: schoolId,
      p_month_start: monthStart,
      p_year_from: firstOfYear,
      p_year_to: day,
      ...p
    });
    const total = num(r.total_students);
    const before = num(r.students_before);
    const invoices = num(r.invoice_count);
    return {
      totalStudents: total,
      studentsTrend: before === 0 ? 0 : ((total - before) / before) * 100,
      activeStudents: num(r.active_students),
      totalRevenue: sumAmounts([r.received_in_year as number]),
      invoicedThisYear: sumAmounts([r.invoiced_in_year as number]),
      revenueInPeriod: sumAmounts([r.received_in_period as number]),
      invoicedInPeriod: sumAmounts([r.invoiced_in_period as number]),
      completionRate: invoices === 0 ? 0 : (num(r.paid_invoice_count) / invoices) * 100
    };
  }

  async function getMonthlyEnrollments(schoolId: string, months = 6, period?: ReportPeriod): Promise<ChartPoint[]> {
    const buckets = buildMonthBuckets(months, period, today());
    if (buckets.buckets.length === 0) return [];
    const found = await call('get_monthly_enrollment_counts', { p_school_id: schoolId, p_from: buckets.from, p_to: buckets.to });
    const counts = new Map(found.map((r) => [text(r.month), num(r.enrollment_count)]));
    return pointsOf(buckets.buckets, (key) => counts.get(key) ?? 0);
  }

  async function getMonthlyRevenue(schoolId: string, months = 12, period?: ReportPeriod): Promise<ChartPoint[]> {
    const buckets = buildMonthBuckets(months, period, today());
    if (buckets.buckets.length === 0) return [];
    const found = await call('get_monthly_payment_totals', { p_school_id: schoolId, p_from: buckets.from, p_to: buckets.to });
    const bani = new Map(found.map((r) => [text(r.month), toBani(r.amount as number)]));
    return pointsOf(buckets.buckets, (key) => (bani.get(key) ?? 0) / 100);
  }

  async function getSchoolPaymentTotals(schoolId: string): Promise<SchoolPaymentTotals> {
    const zero = { outstanding: 0, overdueOutstanding: 0, paid: 0, pending: 0, overdue: 0 };
    try {
      const { data, error } = await client
        .rpc('get_school_payment_totals', { p_school_id: schoolId, p_today: today() })
        .single();
      const row = one(data);
      if (error || !row) return zero;
      return {
        outstanding: num(row.outstanding),
        overdueOutstanding: num(row.overdue_outstanding),
        paid: num(row.paid_count),
        pending: num(row.pending_count),
        overdue: num(row.overdue_count)
      };
    } catch {
      return zero;
    }
  }

  async function getPaymentStatusDistribution(schoolId: string) {
    const { paid, pending, overdue } = await getSchoolPaymentTotals(schoolId);
    return { paid, pending, overdue };
  }

  async function getStudentsByCategory(schoolId: string): Promise<CategoryCount[]> {
    const found = await call('get_enrollment_category_counts', { p_school_id: schoolId });
    const groups = found.map((r) => {
      const code = text(r.code);
      return { id: text(r.category_id), code, name: text(r.name) || code, count: num(r.enrollment_count) };
    });
    // the back end answers them largest first already; the sort keeps that order
    return byLargest(labelCategories(groups), (e) => e.count);
  }

  async function getRevenueByCategory(schoolId: string, period: ReportPeriod = {}): Promise<CategoryRevenue[]> {
    const found = await call('get_invoiced_category_totals', { p_school_id: schoolId, ...range(period) });
    const groups = found.map((r) => {
      if (!r.category_id) return { id: 'unknown', code: 'N/A', name: 'N/A', bani: toBani(r.amount as number) };
      const code = text(r.code);
      return { id: text(r.category_id), code, name: text(r.name) || code, bani: toBani(r.amount as number) };
    });
    const known = labelCategories(groups.filter((g) => g.id !== 'unknown'));
    const labelled = groups.map((g) => (g.id === 'unknown' ? { ...g, label: 'N/A' } : known.find((k) => k.id === g.id)!));
    return byLargest(
      labelled.map(({ bani, ...rest }) => ({ ...rest, revenue: bani / 100 })),
      (e) => e.revenue
    );
  }

  async function getRevenueByPaymentMethod(
    schoolId: string,
    period: ReportPeriod = {}
  ): Promise<{ method: string; amount: number }[]> {
    const found = await call('get_payment_method_totals', { p_school_id: schoolId, ...range(period) });
    return found.map((r) => ({ method: text(r.payment_method), amount: toBani(r.amount as number) / 100 }));
  }

  async function getRecentPayments(schoolId: string, limit = 20, period: ReportPeriod = {}): Promise<RecentPayment[]> {
    const found = await rows(
      withRange(
        table(
          'payments',
          'id, amount, payment_date, payment_method, student:students!payments_student_id_fkey(first_name, last_name)',
          schoolId
        ).is('voided_at', null),
        'payment_date',
        period
      )
        .order('payment_date', { ascending: false })
        .limit(limit)
    );
    return found.map((r) => ({
      id: text(r.id),
      studentName: personName(one(r.student)),
      amount: num(r.amount),
      paymentDate: text(r.payment_date),
      paymentMethod: text(r.payment_method)
    }));
  }

  /**
   * Live instalments still owing in a due-date window (bounds inclusive, an empty one open),
   * earliest first, as the back end lists them for today: one value, however many there are.
   */
  async function owingInstallments(schoolId: string, from: string | null, to: string, withDays: boolean) {
    const { data, error } = await client.rpc('get_owing_installments', {
      p_school_id: schoolId,
      p_from: from,
      p_to: to,
      p_today: today()
    });
    if (error) throw error;
    // each row: [id, student name, amount, paid amount, left to pay, due date, days overdue]
    return many(data).map((r): InstallmentDue => {
      const v = Array.isArray(r) ? (r as unknown[]) : [];
      const due: InstallmentDue = {
        id: text(v[0]),
        studentName: text(v[1]),
        amount: num(v[2]),
        paidAmount: num(v[3]),
        remainingAmount: num(v[4]),
        dueDate: text(v[5])
      };
      if (withDays) due.daysOverdue = num(v[6]);
      return due;
    });
  }

  async function getUpcomingInstallments(schoolId: string, days = 30): Promise<InstallmentDue[]> {
    const t = today();
    return owingInstallments(schoolId, t, isoPlusDays(t, days), false);
  }

  async function getOverdueInstallments(schoolId: string): Promise<InstallmentDue[]> {
    // due before today: up to and with yesterday
    return owingInstallments(schoolId, null, isoPlusDays(today(), -1), true);
  }

  async function getStudentProgressReport(
    schoolId: string,
    filters: StudentReportFilters = {}
  ): Promise<StudentProgressRow[]> {
    const search = filters.search?.trim() ?? '';
    // The report's own rows with their figures summed by the database (held lessons only; live
    // invoices; payments neither deleted nor voided), a range of students by id per call, the
    // ranges read side by side, each page by key, so that a page far into the school costs
    // what the first one does.
    const args = {
      p_school_id: schoolId,
      p_limit: PAGE_SIZE,
      p_date_from: filters.dateFrom || null,
      p_date_to: filters.dateTo || null,
      p_status: filters.status || null,
      p_category_id: filters.category || null,
      // the stored side is folded in students.search_name (both name orders)
      p_search: search ? likeContains(foldForSearch(search)) : null
    };
    const found = await readAllPagesByIdRanges<ReportRow>(async (after, upTo, withCount) => {
      const { data, error } = await client.rpc('get_student_report_rows', {
        ...args,
        p_after: after,
        p_up_to: upTo,
        p_with_count: withCount
      });
      if (error) return { data: null, error };
      return studentReportRowsFrom(data);
    });
    // "*" is one character to the back end; keep only the names that really contain the text
    const kept = search.includes('*')
      ? found.filter((r) => containsText([`${r.firstName} ${r.lastName}`, `${r.lastName} ${r.firstName}`], search))
      : found;
    return kept.map((r) => r.row);
  }

  // The figures, the table and the documents of the instructors report come from one procedure
  // answer (the students counted, this month's held hours summed by the database): the three
  // sections, asked for together, share one call while it is under way (a later load calls again).
  const instructorReads = new Map<string, Promise<InstructorReport>>();
  function instructorReport(schoolId: string): Promise<InstructorReport> {
    let read = instructorReads.get(schoolId);
    if (!read) {
      // this calendar month of the school: its first day and the next month's first
      const t = today();
      const year = Number(t.slice(0, 4));
      const month = Number(t.slice(5, 7));
      const first = `${t.slice(0, 8)}01`;
      const next = month === 12 ? `${year + 1}-01-01` : `${t.slice(0, 5)}${String(month + 1).padStart(2, '0')}-01`;
      const args = { p_school_id: schoolId, p_month_start: first, p_next_month: next };
      read = call('get_instructor_report_rows', args).then((found) => ({
        people: found.filter((r) => r.is_school !== true),
        assignedStudents: num(found.find((r) => r.is_school === true)?.active_students)
      }));
      instructorReads.set(schoolId, read);
      const done = () => {
        if (instructorReads.get(schoolId) === read) instructorReads.delete(schoolId);
      };
      read.then(done, done);
    }
    return read;
  }

  async function getInstructorStats(schoolId: string): Promise<InstructorStatsRow[]> {
    const { people } = await instructorReport(schoolId);
    return people.map((p) => {
      const roles = [p.is_instructor ? 'Instructor' : '', p.is_professor ? 'Profesor' : ''].filter(Boolean);
      return {
        id: text(p.id),
        name: `${text(p.last_name)} ${text(p.first_name)}`,
        role: roles.length ? roles.join(' / ') : 'N/A',
        categories: Array.isArray(p.categories) ? (p.categories as unknown[]).map(text) : [],
        // students, not enrolment roles: one person who is both a student's instructor and their
        // legislation teacher counts that student once among the active (or completed) ones
        activeStudents: num(p.active_students),
        completedStudents: num(p.completed_students),
        practicalStudents: num(p.practical_students),
        theoryStudents: num(p.theory_students),
        // the held lessons of this calendar month that the person taught, a group's session once
        heldHoursThisMonth: num(p.held_hundredths) / 100
      };
    });
  }

  /** The first-attempt pass rates at the practical test, for the days from..to (both included). */
  async function getPassRates(schoolId: string, from: string, to: string): Promise<PassRates> {
    const { data, error } = await client.rpc('get_first_attempt_pass_rates', { p_school_id: schoolId, p_from: from, p_to: to });
    if (error) throw error;
    const out: PassRates = { school: { attempts: 0, passed: 0 }, byInstructor: new Map() };
    for (const r of (data ?? []) as Row[]) {
      const tally = { attempts: Number(r.first_attempts) || 0, passed: Number(r.passed) || 0 };
      if (r.is_school) out.school = tally;
      else if (r.instructor_id) out.byInstructor.set(text(r.instructor_id), tally);
    }
    return out;
  }

  const EXPIRY_COLUMNS = [
    'license_expiry_date',
    'certificate_expiry_date',
    'medical_file_expiry_date',
    'psychological_test_expiry_date',
    'criminal_record_expiry_date'
  ];

  async function getInstructorCompliance(schoolId: string): Promise<InstructorCompliance[]> {
    const { people } = await instructorReport(schoolId);
    const t = today();
    return people.map((p) => ({
      id: text(p.id),
      name: `${text(p.last_name)} ${text(p.first_name)}`,
      license: expiryStatusOf(text(p.license_expiry_date), t),
      certificate: expiryStatusOf(text(p.certificate_expiry_date), t),
      medical: expiryStatusOf(text(p.medical_file_expiry_date), t),
      psychological: expiryStatusOf(text(p.psychological_test_expiry_date), t),
      criminalRecord: expiryStatusOf(text(p.criminal_record_expiry_date), t)
    }));
  }

  async function getInstructorMetrics(schoolId: string): Promise<InstructorMetrics> {
    const { people, assignedStudents } = await instructorReport(schoolId);
    const t = today();
    const limit = isoPlusDays(t, EXPIRY_WARNING_DAYS);
    const alerts = people.filter((p) =>
      EXPIRY_COLUMNS.some((c) => {
        const d = text(p[c]).slice(0, 10);
        return d !== '' && d <= limit;
      })
    ).length;
    return {
      // a legislation-only teacher is no instructor
      activeInstructors: people.filter((p) => p.is_instructor === true).length,
      assignedStudents,
      docAlertCount: alerts
    };
  }

  return {
    getOverviewMetrics,
    getMonthlyEnrollments,
    getMonthlyRevenue,
    getSchoolPaymentTotals,
    getPaymentStatusDistribution,
    getStudentsByCategory,
    getStudentProgressReport,
    getUpcomingInstallments,
    getOverdueInstallments,
    getRevenueByCategory,
    getRevenueByPaymentMethod,
    getRecentPayments,
    getInstructorStats,
    getInstructorCompliance,
    getInstructorMetrics,
    getPassRates
  };
}

export type ReportsService = ReturnType<typeof createReportsService>;
