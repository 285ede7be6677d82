/**
 * The dashboard figures (`dashboardStats`): students in total, active students, overdue money and
 * the five newest students of one school. The figures of the school last read stay in memory for
 * five minutes (a failed read is not kept); pages that change students, enrolments or payments call
 * `invalidateDashboardStats` so that the next read goes to the back end.
 *
 * This module is imported by many pages only for `invalidateDashboardStats`, so the back-end
 * client behind the default reader is loaded only when figures are read.
 */
import type { Backend } from '$lib/accounts/client';
import { schoolToday } from '$lib/shell/schoolTime';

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
  /** wall-clock milliseconds */
  now?: () => number;
}

/**
 * One call to the back end answers every figure: it brings the instalments' statuses up to
 * today, counts the students, lists the five newest and sums the money overdue (what is left to
 * pay of instalments due before the school's today).
 */
export function createDashboardStats({ client, now = Date.now }: DashboardStatsDeps) {
  /** Fails when the back end does not answer the figures: a failure is never shown as zeros. */
  async function read(schoolId: string): Promise<DashboardStats> {
    const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    const { data, error } = await client.rpc('get_dashboard_figures', {
      p_school_id: schoolId,
      p_today: schoolToday()
    });
    if (error) throw error;
    if (!data || typeof data !== 'object') throw new Error('dashboard figures: empty answer');
    const row = data as Record<string, unknown>;
    return {
      stats: {
        totalStudents: count(row.total_students),
        activeStudents: count(row.active_students),
        overduePayments: count(row.overdue_outstanding)
      },
      recentStudents: Array.isArray(row.recent_students) ? (row.recent_students as RecentStudent[]) : []
    };
  }

  async function getDashboardStats(schoolId: string): Promise<DashboardStats> {
    const entry = cache.get(schoolId);
    if (entry && now() - entry.fetchedAt < DASHBOARD_STATS_TTL_MS) return entry.data;

    // A failed read rejects and leaves the cache as it was: only figures read are kept.
    const data = await read(schoolId);
    cache.clear();
    cache.set(schoolId, { schoolId, fetchedAt: now(), data });
    return data;
  }

  return { getDashboardStats };
}

let reader: Promise<ReturnType<typeof createDashboardStats>> | null = null;

function defaultReader() {
  reader ??= import('$lib/accounts').then(({ supabase }) => createDashboardStats({ client: supabase }));
  return reader;
}

/** The effective school's figures, from the cache while it is fresh. */
export async function getDashboardStats(schoolId: string): Promise<DashboardStats> {
  return (await defaultReader()).getDashboardStats(schoolId);
}

export const dashboardStats = { getDashboardStats, invalidateDashboardStats };
