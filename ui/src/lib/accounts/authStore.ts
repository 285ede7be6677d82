/**
 * Who is signed in, which school they belong to and which `users` row stands for them.
 *
 * The school a user works on comes from their live `users` row. The user metadata's
 * `school_id` and the remembered "schoolId" are only a first guess shown until that row has
 * been read; access itself is decided by the database.
 */
import { get, writable, type Readable } from 'svelte/store';
import { isAuthRetryableFetchError, type AuthChangeEvent, type Session, type User } from '@supabase/supabase-js';
import { getErrorMessage, readsAsEnglish } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import type { Backend } from './client';

export interface AuthState {
  user: User | null;
  session: Session | null;
  loading: boolean;
  schoolId: string | null;
  appUserId: string | null;
  /**
   * Why the kept session could not be restored at start: the back end could not answer its
   * refresh (no connection, no answer in time, a failure of its own). The session stays stored
   * and nobody is signed out; the window says so with a retry instead of asking for a password
   * the back end cannot check. Null otherwise.
   */
  unavailable: unknown;
}

export const SCHOOL_ID_KEY = 'schoolId';
export const APP_USER_ID_KEY = 'appUserId';
export const ADMIN_SELECTED_SCHOOL_KEY = 'admin_selected_school';
export const USER_INFO_TIMEOUT_MS = 5000;

export interface SchoolInput {
  name: string;
  cui?: string;
  reg_com?: string;
  address: string;
  city: string;
  county: string;
  phone: string;
  email: string;
}

export interface AdminInput {
  first_name: string;
  last_name: string;
  email: string;
  password: string;
  phone?: string;
}

export interface SignUpResult {
  school: { id: string };
  user: User;
}

/** The answer of the `users` lookup; `found` is false when the lookup could not answer. */
export interface UserInfo {
  found: boolean;
  schoolId: string | null;
  appUserId: string | null;
}

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface AuthAnalytics {
  trackAnalyticsEvent(name: string, props?: Record<string, unknown>): Promise<void> | void;
  loadAnalyticsConsent(schoolId: string): Promise<void> | void;
}

export interface AuthStoreDeps {
  client: Backend;
  storage?: KeyValueStorage | null;
  analytics?: AuthAnalytics;
  timeoutMs?: number;
  /** The reset link's target when the caller gives none. */
  defaultResetRedirect?: () => string;
}

export const initialAuthState: Readonly<AuthState> = Object.freeze({
  user: null,
  session: null,
  loading: true,
  schoolId: null,
  appUserId: null,
  unavailable: null
});

function text(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

/** The first guess of the school: the remembered one (only with a user), else the metadata's. */
export function hintedSchoolId(session: Session | null, storage: KeyValueStorage | null): string | null {
  const user = session?.user;
  if (!user) return null;
  let stored: string | null = null;
  try {
    stored = text(storage?.getItem(SCHOOL_ID_KEY));
  } catch {
    stored = null;
  }
  return stored ?? text(user.user_metadata?.school_id);
}

/** Reads the live `users` row of an auth user, racing it against a timer. */
export async function fetchUserInfo(
  client: Backend,
  authUserId: string,
  timeoutMs: number = USER_INFO_TIMEOUT_MS
): Promise<UserInfo> {
  const none: UserInfo = { found: false, schoolId: null, appUserId: null };
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const query = Promise.resolve(
      client.from('users').select('id, school_id').eq('auth_id', authUserId).is('deleted_at', null).maybeSingle()
    ).then(({ data, error }): UserInfo => {
      if (error) return none;
      const row = (data ?? null) as { id?: unknown; school_id?: unknown } | null;
      return { found: true, schoolId: text(row?.school_id), appUserId: text(row?.id) };
    });
    const timeout = new Promise<UserInfo>((resolve) => {
      timer = setTimeout(() => resolve(none), timeoutMs);
    });
    return await Promise.race([query, timeout]);
  } catch {
    return none;
  } finally {
    if (timer !== undefined) clearTimeout(timer);
  }
}

export function isRateLimitMessage(message: string): boolean {
  return message.includes('request this after') || message.includes('rate limit');
}

/**
 * What the sign-in page and the password-reset dialog say when the back end refuses for too many
 * attempts (HTTP 429), or null for any other failure.
 */
export function rateLimitText(error: unknown): string | null {
  if (!error || typeof error !== 'object') return null;
  const e = error as { status?: unknown; code?: unknown; message?: unknown };
  const limited =
    e.status === 429 ||
    e.code === 'over_request_rate_limit' ||
    e.code === 'over_email_send_rate_limit' ||
    isRateLimitMessage(typeof e.message === 'string' ? e.message : '');
  return limited
    ? 'Prea multe încercări de autentificare. Vă rugăm să așteptați un minut înainte de a încerca din nou.'
    : null;
}

function isAlreadyRegistered(error: { code?: string; message?: string }): boolean {
  return error.code === 'user_already_exists' || /already (been )?registered/i.test(error.message ?? '');
}

export function createAuthStore(deps: AuthStoreDeps) {
  const { client } = deps;
  const storage = deps.storage === undefined ? browserStorage() : deps.storage;
  const timeoutMs = deps.timeoutMs ?? USER_INFO_TIMEOUT_MS;
  const state = writable<AuthState>({ ...initialAuthState });

  // The auth user the store's `appUserId` was found for; a lookup for anyone else is dropped.
  let currentUserId: string | null = null;
  let appUserIdOwner: string | null = null;
  let lookupSeq = 0;
  let appliedSeq = 0;

  function write(key: string, value: string | null): void {
    try {
      if (value === null) storage?.removeItem(key);
      else storage?.setItem(key, value);
    } catch {
      // a blocked storage only loses the remembered value
    }
  }

  function startLookup(userId: string, chosen: string | null): void {
    const seq = ++lookupSeq;
    void fetchUserInfo(client, userId, timeoutMs)
      .then((info) => {
        if (!info.found || userId !== currentUserId || seq < appliedSeq) return;
        appliedSeq = seq;
        const patch: Partial<AuthState> = {};
        // The row decides; a row without a school (or no live row) leaves no school.
        if (info.schoolId !== get(state).schoolId || info.schoolId !== chosen) {
          patch.schoolId = info.schoolId;
          write(SCHOOL_ID_KEY, info.schoolId);
        }
        if (info.appUserId !== get(state).appUserId) {
          patch.appUserId = info.appUserId;
          write(APP_USER_ID_KEY, info.appUserId);
        }
        appUserIdOwner = info.appUserId ? userId : null;
        if (Object.keys(patch).length > 0) state.update((s) => ({ ...s, ...patch }));
      })
      .catch((error) => logger.warn('Background user info fetch failed:', error));
  }

  /**
   * Follows who is signed in. The remembered "appUserId" is taken for the first user this start
   * sees (as on the last run); an id found for another auth user than the one now signed in is
   * forgotten.
   */
  let userSeen = false;
  function followUser(userId: string | null): void {
    if (!userSeen) {
      userSeen = true;
      currentUserId = userId;
      let stored: string | null = null;
      try {
        stored = text(storage?.getItem(APP_USER_ID_KEY));
      } catch {
        stored = null;
      }
      if (userId && stored) appUserIdOwner = userId;
      else if (stored) write(APP_USER_ID_KEY, null);
      return;
    }
    if (userId === currentUserId) return;
    currentUserId = userId;
    if (appUserIdOwner !== userId) {
      appUserIdOwner = null;
      write(APP_USER_ID_KEY, null);
      state.update((s) => (s.appUserId === null ? s : { ...s, appUserId: null }));
    }
  }

  async function handleEvent(event: AuthChangeEvent, session: Session | null): Promise<void> {
    try {
      if (event === 'SIGNED_IN') await deps.analytics?.trackAnalyticsEvent('user_login', { auth_method: 'password' });
      else if (event === 'SIGNED_OUT') await deps.analytics?.trackAnalyticsEvent('user_logout');
    } catch {
      // analytics never stop the session from being followed
    }
    // The start's own reading of the session decides what "no session" at start means: a kept one
    // the back end could not refresh stays, with its remembered keys (see applyRestored).
    if (event === 'INITIAL_SESSION' && !session) return;
    const user = session?.user ?? null;
    const chosen = hintedSchoolId(session, storage);
    followUser(user?.id ?? null);
    if (user) startLookup(user.id, chosen);
    write(SCHOOL_ID_KEY, chosen);
    const settled = user !== null || event === 'SIGNED_OUT';
    state.update((s) => ({ ...s, session, user, schoolId: chosen, ...(settled ? { unavailable: null } : {}) }));
  }

  /** The session the client restored (or not) at start or on a retry, with its failure. */
  function applyRestored(session: Session | null, error: unknown): void {
    // The client keeps the stored session exactly when its refresh failed this way (a refresh
    // token the back end refused drops it, and the sign-in form follows).
    if (!session && isAuthRetryableFetchError(error)) {
      logger.warn('The kept session could not be refreshed:', error);
      state.update((s) => ({ ...s, loading: false, unavailable: error }));
      return;
    }
    const user = session?.user ?? null;
    const chosen = hintedSchoolId(session, storage);
    followUser(user?.id ?? null);
    if (user) startLookup(user.id, chosen);
    if (chosen || !session) write(SCHOOL_ID_KEY, chosen);
    state.update((s) => ({ ...s, session, user, loading: false, schoolId: chosen, unavailable: null }));
  }

  let retrying: Promise<void> | null = null;
  /**
   * Tries again to restore the kept session after `unavailable` (the user's "Reîncearcă"). The
   * client answers a refresh that failed less than a minute ago with the same failure without
   * asking the back end; the user asking again makes it ask.
   */
  function retrySession(): Promise<void> {
    retrying ??= (async () => {
      const auth = client.auth as unknown as { lastRefreshFailure?: unknown };
      if ('lastRefreshFailure' in auth) auth.lastRefreshFailure = null;
      try {
        const { data, error } = await client.auth.getSession();
        applyRestored(data?.session ?? null, error);
      } catch (error) {
        applyRestored(null, error);
      }
    })().finally(() => (retrying = null));
    return retrying;
  }

  let started = false;
  function start(): void {
    if (started) return;
    started = true;
    const reading = client.auth.getSession();
    client.auth.onAuthStateChange((event, session) => {
      // Not awaited by the client: the store must not hold up its other listeners.
      void handleEvent(event, session);
    });
    void Promise.resolve(reading)
      .then(({ data, error }) => applyRestored(data?.session ?? null, error))
      .catch((error) => {
        logger.warn('Auth session initialization failed:', error);
        state.update((s) => ({ ...s, loading: false }));
      });
  }

  async function signIn(email: string, password: string) {
    const { data, error } = await client.auth.signInWithPassword({ email, password });
    if (error) throw error;
    const hinted = text(data.user?.user_metadata?.school_id);
    if (hinted) {
      try {
        await deps.analytics?.loadAnalyticsConsent(hinted);
      } catch {
        // consent stays off
      }
    }
    return data;
  }

  async function signOut(): Promise<void> {
    const { error } = await client.auth.signOut();
    if (error) throw error;
    for (const key of [SCHOOL_ID_KEY, APP_USER_ID_KEY, ADMIN_SELECTED_SCHOOL_KEY]) write(key, null);
    currentUserId = null;
    appUserIdOwner = null;
    userSeen = true;
    state.set({ ...initialAuthState });
  }

  /**
   * A sign-up that stopped after its account was made (the school step failed, the window
   * closed) is finished by the next attempt with the same address and password: the account is
   * signed into and the school is created for it. Answers the account, or null when the
   * address belongs to someone else or to an account that already has its school.
   */
  async function resumeSignUp(email: string, password: string): Promise<User | null> {
    const { data, error } = await client.auth.signInWithPassword({ email, password });
    if (error || !data.user) return null;
    const { data: rows, error: rowError } = await client.from('users').select('id').eq('auth_id', data.user.id);
    if (!rowError && Array.isArray(rows) && rows.length === 0) return data.user;
    await client.auth.signOut({ scope: 'local' });
    return null;
  }

  async function signUp(school: SchoolInput, admin: AdminInput): Promise<SignUpResult> {
    const { data, error } = await client.auth.signUp({
      email: admin.email,
      password: admin.password,
      options: { data: { first_name: admin.first_name, last_name: admin.last_name } }
    });
    let user: User | null = data?.user ?? null;
    if (error) {
      const message = error.message ?? '';
      if (isRateLimitMessage(message)) throw error;
      user = isAlreadyRegistered(error) ? await resumeSignUp(admin.email, admin.password) : null;
      if (!user) {
        // The sign-in service answers in English: its known codes read in Romanian, the rest as
        // the general text (the detail goes to the log).
        logger.error('Account step of the sign-up failed:', error);
        throw new Error(`Eroare la crearea contului: ${getErrorMessage(error)}`);
      }
    }
    if (!user) throw new Error('Utilizatorul nu a fost creat');

    const { data: answer, error: rpcError } = await client.rpc('signup_school_and_admin', {
      school_name: school.name,
      school_cui: school.cui ? school.cui : null,
      school_reg_com: school.reg_com ? school.reg_com : null,
      school_address: school.address,
      school_city: school.city,
      school_county: school.county,
      school_phone: school.phone,
      school_email: school.email,
      admin_auth_id: user.id,
      admin_email: admin.email,
      admin_first_name: admin.first_name,
      admin_last_name: admin.last_name,
      admin_phone: admin.phone ? admin.phone : null
    });
    const result = (answer ?? null) as { success?: unknown; school_id?: unknown; error?: unknown } | null;
    let failure: string | null = null;
    if (rpcError) {
      const own = typeof rpcError.message === 'string' && rpcError.message !== '' && !readsAsEnglish(rpcError.message);
      if (!own) logger.error('School step of the sign-up failed:', rpcError);
      failure = `Eroare la crearea școlii: ${own ? rpcError.message : getErrorMessage(rpcError, 'Eroare necunoscută')}`;
    }
    else if (!result || result.success !== true)
      failure = `Eroare la crearea școlii: ${text(result?.error) ?? 'Eroare necunoscută'}`;
    if (failure) {
      // The half-made account stays for the next attempt, but the window is not left signed
      // in to it (a dashboard without a school).
      await client.auth.signOut({ scope: 'local' });
      throw new Error(failure);
    }
    const schoolId = String(result!.school_id);
    // Only a hint for the next start; the users row is what counts.
    await client.auth.updateUser({
      data: { school_id: schoolId, first_name: admin.first_name, last_name: admin.last_name }
    });
    return { school: { id: schoolId }, user };
  }

  async function resetPasswordForEmail(email: string, redirectTo?: string): Promise<void> {
    const target = redirectTo ?? deps.defaultResetRedirect?.() ?? `${window.location.origin}/reset-password`;
    const { error } = await client.auth.resetPasswordForEmail(email, { redirectTo: target });
    if (error) throw error;
  }

  async function updatePassword(password: string): Promise<void> {
    const { error } = await client.auth.updateUser({ password });
    if (error) throw error;
  }

  /** The `users` row id of whoever is signed in, or null while it is not known. */
  function getAppUserId(): string | null {
    const s = get(state);
    if (s.appUserId) return s.appUserId;
    if (!s.user || appUserIdOwner !== s.user.id) return null;
    try {
      return text(storage?.getItem(APP_USER_ID_KEY));
    } catch {
      return null;
    }
  }

  const store: Readable<AuthState> = { subscribe: state.subscribe };
  return {
    ...store,
    start,
    retrySession,
    signIn,
    signOut,
    signUp,
    resetPasswordForEmail,
    updatePassword,
    getAppUserId
  };
}

export type AuthStore = ReturnType<typeof createAuthStore>;

function browserStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
