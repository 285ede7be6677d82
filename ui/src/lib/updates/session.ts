/**
 * The session values the update checks need: the school id and the signed-in user's access
 * token. They belong to the accounts store (`authStore`); this small store mirrors them so that
 * the update store and banner depend on nothing but a readable value.
 *
 * Wiring (root layout or the accounts module, once `authStore` exists):
 *
 *   import { authStore } from '$lib/accounts/auth';
 *   import { followSession } from '$lib/updates/session';
 *   followSession(authStore, (a) => ({ schoolId: a.schoolId, accessToken: a.session?.access_token ?? null }));
 *
 * Until that is done no session is known, so automatic checks do nothing and a manual check
 * answers "Sesiune indisponibilă. Reconectați-vă și încercați din nou.".
 */
import { writable, type Readable } from 'svelte/store';

export interface UpdateSession {
  schoolId: string | null;
  accessToken: string | null;
}

export const updateSession = writable<UpdateSession | null>(null);

/** Mirrors `source` into `updateSession`; returns the unsubscribe function. */
export function followSession<T>(source: Readable<T>, pick: (value: T) => UpdateSession | null): () => void {
  return source.subscribe((value) => updateSession.set(pick(value)));
}

/** True when both a school id and an access token are known. */
export function sessionReady(s: UpdateSession | null): boolean {
  return !!s && !!s.schoolId && !!s.accessToken;
}
