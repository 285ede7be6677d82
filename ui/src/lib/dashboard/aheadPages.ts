// The pages that begin their first read at the click that opens them ($lib/shell/readAhead),
// for the dashboard's frame, which loads this module once the first page is drawn.
import { knownSchool } from '$lib/accounts/knownSchool';
import { schoolPageAhead } from '$lib/settings/schoolAhead';
import { studentFileAhead } from '$lib/students/file/fileAhead';
import { seriesListAhead } from '$lib/students/series/seriesLoad';
import { instructorsReportAhead } from '$lib/reports/instructorReads';
import { readAhead, readForLink, type AheadPage } from '$lib/shell/readAhead';
import { dashboardAhead } from './reads';

export const AHEAD_PAGES: readonly AheadPage<unknown>[] = [dashboardAhead, schoolPageAhead, seriesListAhead, studentFileAhead, instructorsReportAhead];

type Place = { route: { id: string | null }; url: URL } | null | undefined;
const where = (place: Place) => (place ? { route: place.route.id, path: place.url.pathname } : null);

/** For a click on a link to `url` that the window follows. */
export const readOnLinkClick = (url: URL) => readForLink(AHEAD_PAGES, url, knownSchool());

/** For every navigation that starts (the router's `beforeNavigate`). */
export const readForNavigation = (from: Place, to: Place) => readAhead(AHEAD_PAGES, where(from), where(to), knownSchool());
