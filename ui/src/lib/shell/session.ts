/**
 * The frame's seam to the accounts subsystem (back-end client, session, guard, school switcher).
 *
 * The frame (dashboard layout, sidebar, analytics) does not import the accounts modules
 * directly. Instead the accounts subsystem provides ONE module, `src/lib/accounts/frame.ts`,
 * that exports
 *
 *     export const accounts: AccountsSeam = { supabase, authStore, adminStore,
 *                                             effectiveSchoolId, AuthGuard, SchoolSwitcher };
 *
 * and the frame picks it up by itself (it is loaded lazily, so accounts modules may import
 * the frame's services such as `analytics` and `logger` without an import cycle; they should
 * import only types from this file). Until that module exists the dashboard is shown without
 * a guard, without a user and without a school switcher, and no consent can be read, so no
 * analytics are sent.
 *
 * What the frame relies on:
 * - `supabase`: the one back-end client (`auth.getUser`, `from`, `rpc`).
 * - `authStore`: a readable store of `AuthStateLike`, with `signOut()` which throws the back
 *   end's error. On failure the frame still clears the local session (see `signOutAndLeave`).
 * - `adminStore.initialize(isSuperAdmin, originalSchoolId)` and `effectiveSchoolId`.
 * - `AuthGuard` (one content snippet `children`, no other props) and `SchoolSwitcher` (no props).
 * - optionally `clearLocalSession()`: forget the persisted session without the back end.
 */
import type { Component, Snippet } from 'svelte';
import type { Readable } from 'svelte/store';
import type { SupabaseClient } from '@supabase/supabase-js';
import { logger } from './logger';

export interface AuthUserLike {
  id: string;
  email?: string | null;
  user_metadata?: Record<string, unknown> | null;
}

export interface AuthStateLike {
  user: AuthUserLike | null;
  session: { access_token: string } | null;
  loading: boolean;
  schoolId: string | null;
  appUserId: string | null;
}

// The client's schema types belong to the accounts subsystem; the frame needs none of them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type BackendClient = SupabaseClient<any, any, any>;

export interface AccountsSeam {
  supabase: BackendClient;
  authStore: Readable<AuthStateLike> & { signOut(): Promise<void> };
  adminStore: { initialize(isSuperAdmin: boolean, originalSchoolId: string): void };
  effectiveSchoolId: Readable<string>;
  AuthGuard: Component<{ children: Snippet }>;
  SchoolSwitcher: Component;
  clearLocalSession?: () => void;
}

const providers = import.meta.glob<{ accounts?: AccountsSeam }>('../accounts/frame.ts');

let pending: Promise<AccountsSeam | null> | null = null;

/** The accounts subsystem, or null while it is not part of the build. Never rejects. */
export function loadAccounts(): Promise<AccountsSeam | null> {
  if (!pending) {
    const load = Object.values(providers)[0];
    pending = load
      ? load().then(
          (m) => m.accounts ?? null,
          (error) => {
            logger.error('Accounts module failed to load:', error);
            return null;
          }
        )
      : Promise.resolve(null);
  }
  return pending;
}

// ---------------------------------------------------------------------------------------------
// The dashboard layout's read of the signed-in user's staff row.

export interface StaffProfile {
  isSuperAdmin: boolean;
  userEmail: string | null;
  userName: string | null;
  schoolName: string | null;
  schoolId: string | null;
  userRole: string | null;
}

function joinedName(v: unknown): string | null {
  const one = Array.isArray(v) ? v[0] : v;
  if (one && typeof one === 'object' && 'name' in one) {
    const name = (one as { name: unknown }).name;
    return typeof name === 'string' ? name : null;
  }
  return null;
}

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

/** Turns a `users` row (with the role and school joins) into the layout's state. */
export function staffProfileFromRow(row: Record<string, unknown>): StaffProfile {
  const first = textOrNull(row.first_name);
  const last = textOrNull(row.last_name);
  return {
    isSuperAdmin: row.is_super_admin === true,
    userEmail: textOrNull(row.email),
    userName: `${first ?? ''} ${last ?? ''}`.trim() || null,
    schoolName: joinedName(row.school),
    schoolId: textOrNull(row.school_id),
    userRole: joinedName(row.role)
  };
}

export const STAFF_COLUMNS =
  'is_super_admin, school_id, email, first_name, last_name, role:roles(name), school:schools(name)';

/** The staff row could not be read (no answer, the back end failed): worth trying again. */
export class StaffReadFailed extends Error {
  constructor(readonly failure: unknown) {
    super('the signed-in user\'s details could not be read');
    this.name = 'StaffReadFailed';
  }
}

/**
 * Reads the staff row of the auth user `authId` (exactly one live row). Null when there is no
 * such row or several; throws StaffReadFailed when the read itself failed.
 */
export async function readStaffProfile(client: BackendClient, authId: string): Promise<StaffProfile | null> {
  const { data, error } = await client
    .from('users')
    .select(STAFF_COLUMNS)
    .eq('auth_id', authId)
    .is('deleted_at', null)
    .single();
  if (error && (error as { code?: unknown }).code !== 'PGRST116') throw new StaffReadFailed(error);
  if (error || !data) return null;
  return staffProfileFromRow(data as Record<string, unknown>);
}

/**
 * Whether an answer of the sign-in service says that it could not answer (no connection, no
 * answer in time, a failure of its own: status 0 or 5xx), as against refusing the session.
 */
export function authServiceFailed(error: unknown): boolean {
  if (!error || typeof error !== 'object') return false;
  const status = (error as { status?: unknown }).status;
  return typeof status !== 'number' || status === 0 || status >= 500;
}

/**
 * The signed-in user and their staff row, as the dashboard frame shows them: null when nobody
 * is signed in (the guard takes over); throws StaffReadFailed when the back end could not say.
 */
export async function readSignedInStaff(
  client: BackendClient
): Promise<{ userId: string; profile: StaffProfile | null } | null> {
  const { data, error } = await client.auth.getUser();
  if (error && authServiceFailed(error)) throw new StaffReadFailed(error);
  const user = data?.user;
  if (!user) return null;
  return { userId: user.id, profile: await readStaffProfile(client, user.id) };
}

/** Reads one school's id and name; null when the read fails. */
export async function readSchool(client: BackendClient, schoolId: string): Promise<{ id: string; name: string } | null> {
  const { data, error } = await client.from('schools').select('id, name').eq('id', schoolId).single();
  if (error || !data) return null;
  const row = data as Record<string, unknown>;
  return { id: String(row.id), name: typeof row.name === 'string' ? row.name : '' };
}

// ---------------------------------------------------------------------------------------------
// Sign-out.

/** Local-storage keys that belong to a signed-in session. */
export const SESSION_KEYS = ['schoolId', 'appUserId', 'admin_selected_school'];

/** The back-end client keeps its session under "sb-<project>-auth-token" (and helpers beside it). */
export function isClientSessionKey(key: string): boolean {
  return key.startsWith('sb-') && key.includes('-auth-token');
}

/** Whether this machine keeps a session of the back-end client (it may still need a refresh). */
export function hasKeptSession(storage: Storage | null = safeStorage()): boolean {
  if (!storage) return false;
  try {
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i);
      if (k !== null && isClientSessionKey(k) && !k.endsWith('-code-verifier') && storage.getItem(k)) return true;
    }
  } catch {
    // storage not usable: nothing kept
  }
  return false;
}

/** Forgets the session on this machine without asking the back end. */
export function clearLocalSession(storage: Storage | null = safeStorage()): void {
  if (!storage) return;
  try {
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i);
      if (k !== null && (SESSION_KEYS.includes(k) || isClientSessionKey(k))) keys.push(k);
    }
    for (const k of keys) storage.removeItem(k);
  } catch {
    // storage not usable: nothing to clear
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export interface SignOutDeps {
  accounts: AccountsSeam | null;
  leave: (path: string) => void;
  storage?: Storage | null;
}

/**
 * Signs out and loads a fresh "/login" document. When the back end cannot be reached (or
 * refuses), the error is logged as "Logout error:" and the session is forgotten locally all
 * the same, so signing out always works, also offline.
 */
export async function signOutAndLeave(deps: SignOutDeps): Promise<void> {
  try {
    await deps.accounts?.authStore.signOut();
  } catch (error) {
    logger.error('Logout error:', error);
    try {
      deps.accounts?.clearLocalSession?.();
    } catch {
      // fall through to our own clearing
    }
    clearLocalSession(deps.storage === undefined ? safeStorage() : deps.storage);
  }
  deps.leave('/login');
}

// ---------------------------------------------------------------------------------------------
// Support chat: the commands queued for the chat widget.

export interface ChatUser {
  userId: string | null;
  userEmail: string | null;
  userName: string | null;
  schoolName: string | null;
  userRole: string | null;
}

export type ChatCommand = [string, ...unknown[]];

/**
 * The widget's start commands: quiet mode and a closed chat box, then who is asking, each when
 * known: id, e-mail, name, school and the segments (role, school). The chat is there to answer
 * the signed-in user, so it always learns the e-mail; usage analytics have their own consent.
 */
export function supportChatCommands(user: ChatUser): ChatCommand[] {
  const commands: ChatCommand[] = [
    ['safe', true],
    ['do', 'chat:close']
  ];
  if (user.userId) commands.push(['set', 'user:token_id', user.userId]);
  if (user.userEmail) commands.push(['set', 'user:email', user.userEmail]);
  if (user.userName) commands.push(['set', 'user:nickname', user.userName]);
  if (typeof user.schoolName === 'string' && user.schoolName !== '') {
    commands.push(['set', 'user:company', user.schoolName]);
  }
  const segments = [user.userRole, user.schoolName].filter((v): v is string => !!v);
  if (segments.length > 0) commands.push(['set', 'session:segments', [segments]]);
  return commands;
}
