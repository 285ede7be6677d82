/**
 * The dashboard figures (`dashboardStats`): students in total, active students, overdue money and
 * the five newest students of one school. The figures of the school last read stay in memory for
 * five minutes; pages that change students, enrolments or payments call
 * `invalidateDashboardStats` so that the next read goes to the back end.
 *
 * This module is imported by many pages only for `invalidateDashboardStats`, so the back-end
 * client and the services behind the default reader are loaded only when figures are read.
 */
import type { Backend } from '$lib/accounts/client';

export const DASHBOARD_STATS_TTL_MS = 300000;

export interface RecentStudent {
  id: string;
  first_name: string;
  last_name: string;
  enrollment_date: string | null;
  status: string;
}

export interface DashboardStats {
  stats: { totalStudents: number; activeStudents: number; overduePayments: number };
  recentStudents: RecentStudent[];
}

export interface DashboardStatsCacheEntry {
  schoolId: string;
  fetchedAt: number;
  data: DashboardStats;
}

/** Holds at most one entry, under the key of the school it belongs to. */
const cache = new Map<string, DashboardStatsCacheEntry>();

/** Drops the cached figures; makes no request and cannot fail. */
export function invalidateDashboardStats(): void {
  cache.clear();
}

/** The cache the dashboard's reader fills. */
export const dashboardStatsCache = cache;

export interface DashboardStatsDeps {
  client: Backend;
  refreshInstallmentStatuses: (schoolId: string) => Promise<void>;
  /** the school's payment totals; never fails (zeros instead) */
  getSchoolPaymentTotals: (schoolId: string) => Promise<{ overdueOutstanding: number }>;
  /** wall-clock milliseconds */
  now?: () => number;
}

export function createDashboardStats({
  client,
  refreshInstallmentStatuses,
  getSchoolPaymentTotals,
  now = Date.now
}: DashboardStatsDeps) {
  /** Live and active students and the five newest, counted by the back end in one call. */
  type StudentFigures = Pick<DashboardStats['stats'], 'totalStudents' | 'activeStudents'> & {
    recent: RecentStudent[];
  };

  async function students(schoolId: string): Promise<StudentFigures> {
    try {
      const { data, error } = await client.rpc('get_dashboard_students', { p_school_id: schoolId });
      const row = !error && data && typeof data === 'object' ? (data as Record<string, unknown>) : {};
      const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
      return {
        totalStudents: count(row.total_students),
        activeStudents: count(row.active_students),
        recent: Array.isArray(row.recent_students) ? (row.recent_students as RecentStudent[]) : []
      };
    } catch {
      return { totalStudents: 0, activeStudents: 0, recent: [] };
    }
  }

  async function getDashboardStats(schoolId: string): Promise<DashboardStats> {
    const entry = cache.get(schoolId);
    if (entry && now() - entry.fetchedAt < DASHBOARD_STATS_TTL_MS) return entry.data;

    await refreshInstallmentStatuses(schoolId);
    const [people, totals] = await Promise.all([students(schoolId), getSchoolPaymentTotals(schoolId)]);
    const data: DashboardStats = {
      stats: {
        totalStudents: people.totalStudents,
        activeStudents: people.activeStudents,
        overduePayments: totals.overdueOutstanding
      },
      recentStudents: people.recent
    };
    cache.clear();
    cache.set(schoolId, { schoolId, fetchedAt: now(), data });
    return data;
  }

  return { getDashboardStats };
}

let reader: Promise<ReturnType<typeof createDashboardStats>> | null = null;

function defaultReader() {
  reader ??= (async () => {
    const [{ supabase }, { refreshInstallmentStatuses }, { reportsService }] = await Promise.all([
      import('$lib/accounts'),
      import('$lib/finance/payments'),
      import('$lib/finance/reports')
    ]);
    return createDashboardStats({
      client: supabase,
      refreshInstallmentStatuses,
      getSchoolPaymentTotals: reportsService.getSchoolPaymentTotals
    });
  })();
  return reader;
}

/** The effective school's figures, from the cache while it is fresh. */
export async function getDashboardStats(schoolId: string): Promise<DashboardStats> {
  return (await defaultReader()).getDashboardStats(schoolId);
}

export const dashboardStats = { getDashboardStats, invalidateDashboardStats };
