// A report page's load: every section read at once for each school the pages show, each answer
// handed to the page.
import { authStore, effectiveSchoolId } from '$lib/accounts';
import { schoolLoad } from '$lib/shell/load.svelte';
import { loadSections, type SectionReads, type SectionResults } from './sections';

export function sectionsLoad<R extends SectionReads>(reads: (schoolId: string) => R, show: (results: SectionResults<R>) => unknown) {
  return schoolLoad({ authStore, effectiveSchoolId }, (id) => loadSections(reads(id)), { answered: (r) => void show(r) });
}
