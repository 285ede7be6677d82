/**
 * The dashboard figures, kept per school for five minutes. Pages that change money or
 * enrolments call `invalidateDashboardStats` so that the next read goes to the back end.
 */
export const DASHBOARD_STATS_TTL_MS = 300000;

const cache = new Map<string, { at: number; value: unknown }>();

/** Drops every cached figure; makes no request and cannot fail. */
export function invalidateDashboardStats(): void {
  cache.clear();
}

/** The cache the dashboard's loader reads and fills. */
export const dashboardStatsCache = cache;
