import { get } from 'svelte/store';
import { authStore, effectiveSchoolId } from './stores';

/** The school the pages show, once the signed-in user is known; null before. */
export function knownSchool(): string | null {
  return get(authStore).loading ? null : get(effectiveSchoolId) || null;
}
