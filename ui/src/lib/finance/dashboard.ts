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
  const students = (schoolId: string) =>
    client.from('students').select('id', { count: 'exact', head: true }).eq('school_id', schoolId).is('deleted_at', null);

  async function countOf(query: () => PromiseLike<{ count: number | null; error: unknown }>): Promise<number> {
    try {
      const { count, error } = await query();
      return !error && typeof count === 'number' ? count : 0;
    } catch {
      return 0;
    }
  }

  async function recent(schoolId: string): Promise<RecentStudent[]> {
    try {
      const { data, error } = await client
        .from('students')
        .select('id, first_name, last_name, enrollment_date, status')
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .order('created_at', { ascending: false })
        .limit(5);
      return !error && Array.isArray(data) ? (data as RecentStudent[]) : [];
    } catch {
      return [];
    }
  }

  async function getDashboardStats(schoolId: string): Promise<DashboardStats> {
    const entry = cache.get(schoolId);
    if (entry && now() - entry.fetchedAt < DASHBOARD_STATS_TTL_MS) return entry.data;

    await refreshInstallmentStatuses(schoolId);
    const [totalStudents, activeStudents, recentStudents, totals] = await Promise.all([
      countOf(() => students(schoolId)),
      countOf(() => students(schoolId).eq('status', 'active')),
      recent(schoolId),
      getSchoolPaymentTotals(schoolId)
    ]);
    const data: DashboardStats = {
      stats: { totalStudents, activeStudents, overduePayments: totals.overdueOutstanding },
      recentStudents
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
