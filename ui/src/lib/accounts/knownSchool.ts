// From the accounts' public module, so that tests which stand in for it stand in here too.
import { get } from 'svelte/store';
import { authStore, effectiveSchoolId } from './index';

/** The school the pages show, once the signed-in user is known; null before. */
export function knownSchool(): string | null {
  return get(authStore).loading ? null : get(effectiveSchoolId) || null;
}
