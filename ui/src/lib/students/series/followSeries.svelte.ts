// The series pages read their series once for each pair of school in effect and series id, and
// again when either of them changes; nothing is read while there is no school.
import { untrack } from 'svelte';
import { fromStore } from 'svelte/store';
import { effectiveSchoolId } from '$lib/accounts';
import type { SeriesWithGroups } from '$lib/students/series';
import { loadSeriesForPage } from './seriesLoad';

/** For a component's set-up: calls `load` at the first pair and at every new one. */
export function loadForSchoolAndSeries(seriesId: () => string, load: (schoolId: string, seriesId: string) => void): void {
  const school = fromStore(effectiveSchoolId);
  let lastKey = '';
  $effect(() => {
    const schoolId = school.current;
    const id = seriesId();
    untrack(() => {
      if (!schoolId || !id) return;
      const key = `${schoolId}:${id}`;
      if (key === lastKey) return;
      lastKey = key;
      load(schoolId, id);
    });
  });
}

/**
 * A series page's series, read for each pair (see above): `loading` until the read has ended,
 * then the series or the text to show. `then` runs after a read that found the series, before
 * `loading` ends.
 */
export class SeriesOnPage {
  series = $state<SeriesWithGroups | null>(null);
  loading = $state(true);
  error = $state('');
  readonly #logLabel: string;
  readonly #then?: (series: SeriesWithGroups) => Promise<void>;

  constructor(seriesId: () => string, logLabel: string, then?: (series: SeriesWithGroups) => Promise<void>) {
    this.#logLabel = logLabel;
    this.#then = then;
    loadForSchoolAndSeries(seriesId, (school, id) => void this.load(school, id));
  }

  async load(schoolId: string, seriesId: string): Promise<void> {
    this.loading = true;
    this.error = '';
    const result = await loadSeriesForPage(schoolId, seriesId, this.#logLabel);
    if (result.error !== null) {
      this.error = result.error;
    } else {
      this.series = result.series;
      await this.#then?.(result.series);
    }
    this.loading = false;
  }
}
