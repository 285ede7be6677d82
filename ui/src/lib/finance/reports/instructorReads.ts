/**
 * The instructor report's reads: its figures, its two lists and the pass rates over a period. A
 * click on the report's tab begins them at once (`readOnClick`, then `readAhead` as the navigation
 * starts, both from the reports' frame), instead of once the router has waited for a frame, loaded
 * the page's code, left the report before and made this one: on a two-processor office computer
 * that took 40–60 ms, which the back end and the database now spend answering. The page takes
 * them once (`takeReadAhead`), as its first load when they were begun for its school and period;
 * every navigation drops what the one before began, so reads begun for a navigation that went
 * elsewhere are never shown.
 */
import { startRead, type FirstRead } from '$lib/shell/firstRead';
import { knownSchool } from '$lib/accounts/knownSchool';
import { todayIso } from '$lib/shell/dates';
import { reportsService } from './index';
import { loadSections, type SectionResults } from './sections';

export const INSTRUCTORS_REPORT_ROUTE = '/dashboard/reports/instructors';

export const instructorReads = (school: string, from: string, to: string) => ({
  metrics: () => reportsService.getInstructorMetrics(school),
  instructors: () => reportsService.getInstructorStats(school),
  compliance: () => reportsService.getInstructorCompliance(school),
  rates: () => reportsService.getPassRates(school, from, to)
});

export type InstructorResults = SectionResults<ReturnType<typeof instructorReads>>;

/** What a read is begun for: the school and the period of the pass rates. */
export const readKey = (school: string, from: string, to: string) => `${school} ${from} ${to}`;

/** The pass rates' period until one is chosen: this calendar year so far. */
export function defaultPeriod(): { from: string; to: string } {
  const to = todayIso();
  return { from: `${to.slice(0, 4)}-01-01`, to };
}

let ahead: FirstRead<InstructorResults> | undefined;
// Begun by a click on the report's tab, for the navigation that click starts: the router waits
// for the next frame before it starts a navigation, and the reads need not.
let clicked: { read: FirstRead<InstructorResults>; at: number } | undefined;
/** How long a click's reads wait for their navigation. */
const CLICK_WAIT_MS = 1000;

function begin(school: string): FirstRead<InstructorResults> {
  const { from, to } = defaultPeriod();
  return startRead(readKey(school, from, to), () => loadSections(instructorReads(school, from, to)));
}

/** For a plain click on a link to `href`: begins the report's reads at once when it is the report. */
export function readOnClick(href: string, event: MouseEvent, school: string | null = knownSchool()): void {
  const plain = event.button === 0 && !(event.metaKey || event.ctrlKey || event.shiftKey || event.altKey);
  clicked = plain && href === INSTRUCTORS_REPORT_ROUTE && school ? { read: begin(school), at: performance.now() } : undefined;
}

/**
 * For a navigation that starts: begins the report's reads when it goes to the report, or takes
 * those the click that started it began.
 */
export function readAhead(routeId: string | null | undefined, school: string | null = knownSchool()): void {
  const begun = clicked && performance.now() - clicked.at < CLICK_WAIT_MS ? clicked.read : undefined;
  clicked = undefined;
  if (routeId !== INSTRUCTORS_REPORT_ROUTE || !school) {
    ahead = undefined;
    return;
  }
  const { from, to } = defaultPeriod();
  ahead = begun?.key === readKey(school, from, to) ? begun : begin(school);
}

/** The reads begun ahead, taken once. */
export function takeReadAhead(): FirstRead<InstructorResults> | undefined {
  const taken = ahead;
  ahead = undefined;
  return taken;
}
