// The series pages read their series once for each pair of school in effect and series id, and
// again when either of them changes; nothing is read while there is no school.
import { untrack } from 'svelte';
import { fromStore } from 'svelte/store';
import { effectiveSchoolId } from '$lib/accounts';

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
