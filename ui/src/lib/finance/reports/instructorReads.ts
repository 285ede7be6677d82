/**
 * The instructor report's reads: its figures, its two lists and the pass rates over a period. A
 * click on the report's tab begins them as the navigation starts (`readAhead`, from the reports'
 * frame), instead of once the router has loaded the page's code, left the report before and made
 * this one: on a two-processor office computer that took 40–60 ms, which the back end and the
 * database now spend answering. The page takes them once (`takeReadAhead`), as its first load
 * when they were begun for its school and period; every navigation drops what the one before
 * began, so reads begun for a navigation that went elsewhere are never shown.
 */
import { startRead, type FirstRead } from '$lib/shell/firstRead';
import { knownSchool } from '$lib/shell/knownSchool';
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

/** For a navigation that starts: begins the report's reads when it goes to the report. */
export function readAhead(routeId: string | null | undefined, school: string | null = knownSchool()): void {
  if (routeId !== INSTRUCTORS_REPORT_ROUTE || !school) {
    ahead = undefined;
    return;
  }
  const { from, to } = defaultPeriod();
  ahead = startRead(readKey(school, from, to), () => loadSections(instructorReads(school, from, to)));
}

/** The reads begun ahead, taken once. */
export function takeReadAhead(): FirstRead<InstructorResults> | undefined {
  const taken = ahead;
  ahead = undefined;
  return taken;
}
