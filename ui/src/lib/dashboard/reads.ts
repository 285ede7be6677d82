/**
 * The dashboard's three reads (its figures, "De urmărit", today's lessons), begun at the click
 * on a link to the dashboard or as a navigation to it starts ($lib/shell/readAhead) instead of
 * when the router has made the page. On a two-processor office computer the router and the page
 * being left keep the main thread busy for 80–220 ms after the click; begun at the click, the
 * reads are answered by the back end and the database on the other processor meanwhile.
 *
 * The page takes the reads once (`takeDashboardReads`), only those begun for its school;
 * otherwise it begins its own. Each part still takes its answer as before: its own failure
 * state, a retry reads anew.
 */
import { supabase } from '$lib/accounts';
import { createDashboardStats } from '$lib/dashboard/figures';
import { startReminders } from '$lib/reminders/RemindersPanel.svelte';
import { startTodayLessons } from '$lib/lessons/TodayLessons.svelte';
import { startRead } from '$lib/shell/firstRead';
import { aheadPage } from '$lib/shell/readAhead';

export const DASHBOARD_ROUTE = '/dashboard';

export interface DashboardReads {
  school: string;
  figures: ReturnType<typeof startFigures>;
  reminders: ReturnType<typeof startReminders>;
  lessons: ReturnType<typeof startTodayLessons>;
}

// The figures' reader on the client at hand (the default one loads the client first, which
// sent the figures' read 20–70 ms after the other two); the same cache as the default one.
const figures = createDashboardStats({ client: supabase });

function startFigures(school: string) {
  return startRead(school, () => figures.getDashboardStats(school));
}

/** The three reads for `school`, begun now. */
export function startDashboardReads(school: string): DashboardReads {
  return { school, figures: startFigures(school), reminders: startReminders(school), lessons: startTodayLessons(school) };
}

/** The dashboard's reads ahead: at its own address, for the school shown. */
export const dashboardAhead = aheadPage(
  DASHBOARD_ROUTE,
  (path, school) => (path === DASHBOARD_ROUTE ? school : null),
  (_path, school) => startDashboardReads(school)
);

/** The reads begun ahead for `school`, taken once; else new ones (none while it is unknown). */
export function takeDashboardReads(school: string | null): DashboardReads | undefined {
  const taken = dashboardAhead.take(school);
  if (!school) return undefined;
  return taken ?? startDashboardReads(school);
}
