/**
 * The instructor report's reads: its figures, its two lists and the pass rates over a period. A
 * click on the report's tab begins them at once, or a navigation to the report as it starts
 * ($lib/shell/readAhead), instead of once the router has loaded the page's code, left the report
 * before and made this one: on a two-processor office computer that took 40–60 ms, which the back
 * end and the database now spend answering. The page takes them once (`takeReadAhead`), as its
 * first load when they were begun for its school and period.
 */
import { startRead, type FirstRead } from '$lib/shell/firstRead';
import { aheadPage } from '$lib/shell/readAhead';
import { knownSchool } from '$lib/accounts/knownSchool';
import { schoolToday } from '$lib/shell/schoolTime';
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

/** The pass rates' period until one is chosen: this calendar year of the school so far. */
export function defaultPeriod(): { from: string; to: string } {
  const to = schoolToday();
  return { from: `${to.slice(0, 4)}-01-01`, to };
}

function begin(school: string): FirstRead<InstructorResults> {
  const { from, to } = defaultPeriod();
  return startRead(readKey(school, from, to), () => loadSections(instructorReads(school, from, to)));
}

/** The report's reads ahead: at its address, for the school shown and the default period. */
export const instructorsReportAhead = aheadPage(
  INSTRUCTORS_REPORT_ROUTE,
  (path, school) => {
    if (path !== INSTRUCTORS_REPORT_ROUTE) return null;
    const { from, to } = defaultPeriod();
    return readKey(school, from, to);
  },
  (_path, school) => begin(school)
);

/** The reads begun ahead for `school` and the default period, taken once. */
export function takeReadAhead(school: string | null = knownSchool()): FirstRead<InstructorResults> | undefined {
  const { from, to } = defaultPeriod();
  return instructorsReportAhead.take(school && readKey(school, from, to));
}
