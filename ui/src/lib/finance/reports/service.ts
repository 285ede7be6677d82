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
import { containsPattern, containsText } from '$lib/shell/likePattern';
import { toLocalIsoDate } from '$lib/shell/dates';
import { PAGE_SIZE, readAllPagesConcurrently } from '$lib/students/register/paging';
import { readAllPagesByIdRanges } from '$lib/students/register/idRanges';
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

export function createReportsService({ client, now = () => new Date() }: ReportsServiceDeps) {
  const today = () => toLocalIsoDate(now());

  function table(name: string, columns: string, schoolId: string): Query {
    return client.from(name).select(columns).eq('school_id', schoolId).is('deleted_at', null);
  }

  async function rows(query: Query): Promise<Row[]> {
    const { data, error } = await query;
    if (error) throw error;
    return (data ?? []) as Row[];
  }

  /** Every row of a query, page by page in id order (pages read side by side); a failed page fails the read. */
  function allPages(build: () => Query): Promise<Row[]> {
    return readAllPagesConcurrently<Row>((from, to) => build().order('id', { ascending: true }).range(from, to));
  }

  async function count(query: Query): Promise<number> {
    const { count: n, error } = await query;
    if (error) throw error;
    return typeof n === 'number' ? n : 0;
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
    const moment = now();
    const todayIso = toLocalIsoDate(moment);
    const firstOfMonth = `${todayIso.slice(0, 8)}01`;
    const firstOfYear = `${todayIso.slice(0, 4)}-01-01`;
    // Students that existed when the month began: created before the local midnight that
    // opened it, sent as an instant so the back end's own time zone does not move the day.
    const monthStart = new Date(moment.getFullYear(), moment.getMonth(), 1).toISOString();
    const p = range(period ?? { from: firstOfMonth, to: todayIso });
    const [r = {}] = await call('get_overview_figures', {
      p_school_id: schoolId,
      p_month_start: monthStart,
      p_year_from: firstOfYear,
      p_year_to: todayIso,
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
    const build = (withCount: boolean) => {
      let q = client
        .from('students')
        .select(
          'id, first_name, last_name, student_invoices(total_price), student_enrollments!inner(enrollment_date, status, category_id, categories(code, name, theory_hours, practical_hours))',
          withCount ? { count: 'exact' } : undefined
        )
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .is('student_invoices.deleted_at', null)
        .is('student_enrollments.deleted_at', null);
      if (filters.dateFrom) q = q.gte('student_enrollments.enrollment_date', filters.dateFrom);
      if (filters.dateTo) q = q.lte('student_enrollments.enrollment_date', filters.dateTo);
      if (filters.status) q = q.eq('student_enrollments.status', filters.status);
      if (filters.category) q = q.eq('student_enrollments.category_id', filters.category);
      const search = filters.search?.trim();
      if (search) {
        // the stored side is folded in students.search_name (both name orders)
        q = q.or(`search_name.ilike.${containsPattern(foldForSearch(search))}`);
      }
      return q;
    };
    const search = filters.search?.trim() ?? '';
    // "*" is one character to the back end; keep only the names that really contain the text
    const keep = (s: Row) =>
      !search.includes('*') ||
      containsText([`${text(s.first_name)} ${text(s.last_name)}`, `${text(s.last_name)} ${text(s.first_name)}`], search);
    // The money received and the held hours (only lessons that took place count; planned, missed
    // and cancelled ones do not) of each page's students, summed by the database and asked for
    // as soon as the page arrives, while the other pages are still on their way. The ids travel
    // in the request's body; a page's worth of students per call keeps every answer within the
    // back end's row cap. The students themselves come in ranges of ids read side by side, each
    // page by key, so that a page far into the school costs what the first one does.
    const paidCalls: Promise<Row[]>[] = [];
    const heldCalls: Promise<Row[]>[] = [];
    const sumsOf = (page: unknown) => {
      const ids = (Array.isArray(page) ? (page as Row[]) : []).filter(keep).map((s) => text(s.id));
      if (ids.length === 0) return;
      for (const [fn, calls] of [['get_student_payment_totals', paidCalls], ['get_student_lesson_hours', heldCalls]] as const) {
        const answer = call(fn, { p_school_id: schoolId, p_student_ids: ids });
        answer.catch(() => undefined); // awaited below, unless a page of students failed first
        calls.push(answer);
      }
    };
    const students = (
      await readAllPagesByIdRanges<Row & { id: string }>((after, upTo, withCount) => {
        let q = build(withCount);
        if (after) q = q.gt('id', after);
        if (upTo) q = q.lte('id', upTo);
        return q
          .order('id', { ascending: true })
          .limit(PAGE_SIZE)
          .then((answer: { data: unknown; error: unknown; count?: number | null }) => {
            if (!answer.error) sumsOf(answer.data);
            return answer;
          });
      })
    ).filter(keep);
    if (students.length === 0) return [];
    const [paid, sums] = await Promise.all([Promise.all(paidCalls), Promise.all(heldCalls)]).then(([p, h]) => [p.flat(), h.flat()]);
    const paidBani = new Map(paid.map((p) => [text(p.student_id), toBani(p.amount as number)]));
    const held = new Map(sums.map((h) => [text(h.student_id), h]));

    return students.map((s) => {
      const enrolment = many(s.student_enrollments)[0] ?? null;
      const cat = enrolment ? one(enrolment.categories) : null;
      const requiredTheory = num(cat?.theory_hours);
      const requiredPractical = num(cat?.practical_hours);
      const hours = held.get(text(s.id));
      const doneTheory = toBani(num(hours?.theory_hours)) / 100;
      const donePractical = toBani(num(hours?.practical_hours)) / 100;
      const code = text(cat?.code);
      return {
        id: text(s.id),
        name: `${text(s.first_name)} ${text(s.last_name)}`,
        category: code || 'N/A',
        categoryId: enrolment && enrolment.category_id ? text(enrolment.category_id) : null,
        categoryName: text(cat?.name) || code || 'N/A',
        enrollmentDate: text(enrolment?.enrollment_date),
        status: text(enrolment?.status) || 'N/A',
        theoryProgress: requiredTheory === 0 ? 0 : (doneTheory / requiredTheory) * 100,
        practicalProgress: requiredPractical === 0 ? 0 : (donePractical / requiredPractical) * 100,
        theoryHours: `${plain(doneTheory)}/${plain(requiredTheory)}`,
        practicalHours: `${plain(donePractical)}/${plain(requiredPractical)}`,
        totalInvoiced: sumAmounts(many(s.student_invoices).map((i) => i.total_price as number)),
        totalPaid: (paidBani.get(text(s.id)) ?? 0) / 100
      };
    });
  }

  const activeInstructors = (schoolId: string, columns: string) =>
    table('instructors', columns, schoolId).eq('is_active', true).order('last_name', { ascending: true });

  async function getInstructorStats(schoolId: string): Promise<InstructorStatsRow[]> {
    const people = await rows(
      activeInstructors(schoolId, 'id, first_name, last_name, is_instructor, is_professor, categories, is_active')
    );
    if (people.length === 0) return [];
    let enrolments: Row[] = [];
    try {
      enrolments = await allPages(() =>
        table('student_enrollments', 'student_id, instructor_id, professor_id, status', schoolId)
      );
    } catch {
      enrolments = [];
    }
    // Students, not enrolment roles: one person who is both a student's instructor and their
    // legislation teacher counts that student once among the active (or completed) ones.
    type Tally = { active: Set<string>; completed: Set<string>; practical: Set<string>; theory: Set<string> };
    const tally = new Map<string, Tally>();
    const of = (id: string) => {
      let t = tally.get(id);
      if (!t) tally.set(id, (t = { active: new Set(), completed: new Set(), practical: new Set(), theory: new Set() }));
      return t;
    };
    for (const e of enrolments) {
      const active = e.status === 'active' || e.status === 'enrolled';
      const completed = e.status === 'completed';
      if (!active && !completed) continue;
      const student = text(e.student_id);
      for (const [person, role] of [
        [e.instructor_id, 'practical'],
        [e.professor_id, 'theory']
      ] as const) {
        if (!person) continue;
        const t = of(text(person));
        (active ? t.active : t.completed).add(student);
        if (active) t[role].add(student);
      }
    }
    const hours = await heldHoursThisMonth(schoolId);
    return people.map((p) => {
      const t = tally.get(text(p.id));
      const roles = [p.is_instructor ? 'Instructor' : '', p.is_professor ? 'Profesor' : ''].filter(Boolean);
      return {
        id: text(p.id),
        name: `${text(p.last_name)} ${text(p.first_name)}`,
        role: roles.length ? roles.join(' / ') : 'N/A',
        categories: Array.isArray(p.categories) ? (p.categories as unknown[]).map(text) : [],
        activeStudents: t?.active.size ?? 0,
        completedStudents: t?.completed.size ?? 0,
        practicalStudents: t?.practical.size ?? 0,
        theoryStudents: t?.theory.size ?? 0,
        heldHoursThisMonth: (hours.get(text(p.id)) ?? 0) / 100
      };
    });
  }

  /**
   * Held hours this month per teacher (instructors.id), in hundredths: each held lesson once,
   * and a group's theory session once however many students were present.
   */
  async function heldHoursThisMonth(schoolId: string): Promise<Map<string, number>> {
    const t = today();
    const year = Number(t.slice(0, 4));
    const month = Number(t.slice(5, 7));
    const first = `${t.slice(0, 8)}01`;
    const next = month === 12 ? `${year + 1}-01-01` : `${t.slice(0, 5)}${String(month + 1).padStart(2, '0')}-01`;
    const lessons = await allPages(() =>
      table('lessons', 'id, teacher_id, duration_hours, session_id', schoolId)
        .eq('status', 'held')
        .gte('lesson_date', first)
        .lt('lesson_date', next)
        .not('teacher_id', 'is', null)
    );
    const sessions = new Set<string>();
    const out = new Map<string, number>();
    for (const l of lessons) {
      if (l.session_id) {
        if (sessions.has(text(l.session_id))) continue;
        sessions.add(text(l.session_id));
      }
      const who = text(l.teacher_id);
      out.set(who, (out.get(who) ?? 0) + toBani(l.duration_hours as number));
    }
    return out;
  }

  const EXPIRY_COLUMNS =
    'license_expiry_date, certificate_expiry_date, medical_file_expiry_date, psychological_test_expiry_date, criminal_record_expiry_date';

  async function getInstructorCompliance(schoolId: string): Promise<InstructorCompliance[]> {
    const people = await rows(activeInstructors(schoolId, `id, first_name, last_name, is_active, ${EXPIRY_COLUMNS}`));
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
    const active = await count(
      client
        .from('instructors')
        .select('id', { count: 'exact', head: true })
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .eq('is_active', true)
        // a legislation-only teacher is no instructor
        .eq('is_instructor', true)
    );
    const enrolments = await allPages(() =>
      table('student_enrollments', 'student_id, instructor_id, professor_id, status', schoolId).in('status', [
        'active',
        'enrolled'
      ])
    );
    const assigned = new Set(
      enrolments.filter((e) => e.instructor_id || e.professor_id).map((e) => text(e.student_id))
    );
    const people = await rows(activeInstructors(schoolId, `id, ${EXPIRY_COLUMNS}`));
    const t = today();
    const limit = isoPlusDays(t, EXPIRY_WARNING_DAYS);
    const alerts = people.filter((p) =>
      EXPIRY_COLUMNS.split(', ').some((c) => {
        const d = text(p[c]).slice(0, 10);
        return d !== '' && d <= limit;
      })
    ).length;
    return { activeInstructors: active, assignedStudents: assigned.size, docAlertCount: alerts };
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
    getInstructorMetrics
  };
}

export type ReportsService = ReturnType<typeof createReportsService>;
