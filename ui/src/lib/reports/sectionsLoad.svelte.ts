// A report page's load: every section read at once for each school the pages show, each answer
// handed to the page.
import { authStore, effectiveSchoolId } from '$lib/accounts';
import { schoolLoad, type LoadOptions } from '$lib/shell/load.svelte';
import { loadSections, type SectionReads, type SectionResults } from './sections';

/** `options`: a read begun before the page was made (`first`) and the key it was begun under. */
export function sectionsLoad<R extends SectionReads>(
  reads: (schoolId: string) => R,
  show: (results: SectionResults<R>) => unknown,
  options: Pick<LoadOptions<SectionResults<R>>, 'first' | 'keyOf'> = {}
) {
  return schoolLoad({ authStore, effectiveSchoolId }, (id) => loadSections(reads(id)), { ...options, answered: (r) => void show(r) });
}
