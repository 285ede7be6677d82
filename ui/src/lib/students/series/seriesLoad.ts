// Loading one series for the series pages, with the not-found rule they share; the list's read
// begun at the click that opens it ($lib/shell/readAhead).
import { seriesService, type SeriesWithGroups } from '$lib/students/series';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { startRead } from '$lib/shell/firstRead';
import { aheadPage } from '$lib/shell/readAhead';
import { isNotFoundCode, SERIES_NOT_FOUND } from './view';

export type SeriesLoad = { series: SeriesWithGroups; error: null } | { series: null; error: string };

/** The series, or the text to show: "Serie nu a fost găsită" or the Romanian failure. */
export async function loadSeriesForPage(schoolId: string, id: string, logLabel: string): Promise<SeriesLoad> {
  const { data, error } = await seriesService.fetchSeriesById(schoolId, id);
  if (!error && data) return { series: data, error: null };
  const notFound = !error || isNotFoundCode(error);
  const failure = notFound ? new Error(SERIES_NOT_FOUND) : error;
  logger.error(logLabel, failure);
  const text = notFound ? SERIES_NOT_FOUND : getErrorMessage(failure, 'Eroare la încărcarea seriei');
  return { series: null, error: text };
}

export const SERIES_LIST_ROUTE = '/dashboard/series';

/** The list's first read, keyed by the school. */
export const seriesListAhead = aheadPage(
  SERIES_LIST_ROUTE,
  (path, school) => (path === SERIES_LIST_ROUTE ? school : null),
  (_path, school) => startRead(school, () => seriesService.fetchSeries(school))
);
