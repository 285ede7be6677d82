// Pages load their data once the session is known and again whenever the effective school
// changes (a super administrator switching school).
import { derived, type Readable } from 'svelte/store';

export interface SchoolWatchStores {
  authStore: Readable<{ loading: boolean }>;
  effectiveSchoolId: Readable<string | null | undefined>;
}

/** Calls `load` with each new school; returns the unsubscribe function. */
export function watchSchool({ authStore, effectiveSchoolId }: SchoolWatchStores, load: (schoolId: string) => void) {
  let last: string | null = null;
  return derived([authStore, effectiveSchoolId], ([auth, school]) => (!auth.loading && school ? school : null)).subscribe(
    (school) => {
      if (!school || school === last) return;
      last = school;
      load(school);
    }
  );
}
