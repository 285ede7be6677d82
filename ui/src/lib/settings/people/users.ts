/**
 * The school's staff accounts: `users` rows tied to sign-in identities, each with one of the
 * school's `roles`. Accounts are created only by the server function "create-school-user" (it
 * makes the sign-in identity and the row together and decides who may do so); the page edits
 * names, phone and role, deactivates and reactivates, and asks for password-reset e-mails.
 */
import type { Backend } from '$lib/accounts/client';
import type { AppUser, Role } from '$lib/accounts/rows';
import { nowIso } from '$lib/accounts/backend';
import { networkErrorMessage } from '$lib/shell/errors';

export type SchoolUser = AppUser & { role: { name: string } | null };

/** The body the server function takes; `phone` is left out when empty. */
export interface CreateSchoolUserRequest {
  school_id: string;
  email: string;
  password: string;
  first_name: string;
  last_name: string;
  phone?: string;
  role_id: string;
}

/** The signed-in person's standing: super administrator, and their role in their own school. */
export interface AccountRights {
  is_super_admin: boolean;
  role: { name: string } | null;
}

export type SchoolUserChanges = Partial<Pick<AppUser, 'first_name' | 'last_name' | 'email' | 'phone' | 'role_id'>>;

export const createUserFailedMessage = 'Utilizatorul nu a putut fi creat. Vă rugăm să încercați din nou.';

interface FunctionFailure {
  name?: string;
  context?: { json?: () => Promise<unknown> };
}

/** The text of a failed server-function call: the function's own `error`, the connection text, or the generic one. */
export async function functionFailureText(error: unknown): Promise<string> {
  const failure = (error ?? {}) as FunctionFailure;
  if (failure.name === 'FunctionsFetchError') return networkErrorMessage;
  if (failure.name === 'FunctionsHttpError' && typeof failure.context?.json === 'function') {
    try {
      const body = await failure.context.json();
      const text = (body as { error?: unknown } | null)?.error;
      if (typeof text === 'string' && text.trim() !== '') return text;
    } catch {
      // An answer that is not JSON says nothing we can show.
    }
  }
  return createUserFailedMessage;
}

function hasContent(data: unknown): boolean {
  if (data === null || data === undefined) return false;
  if (typeof data === 'string') return data.trim() !== '';
  return true;
}

export interface UserServiceDeps {
  client: Backend;
  /** Where the reset e-mail's link leads (the interface's reset page). */
  resetRedirect: () => string;
}

export function createUserService({ client, resetRedirect }: UserServiceDeps) {
  /** Every account of the school, deactivated ones included, newest first. */
  async function listSchoolUsers(schoolId: string): Promise<SchoolUser[]> {
    const { data, error } = await client
      .from('users')
      .select('*, role:roles(name)')
      .eq('school_id', schoolId)
      .order('created_at', { ascending: false });
    if (error) throw error;
    return (data ?? []) as SchoolUser[];
  }

  async function listRoles(schoolId: string): Promise<Role[]> {
    const { data, error } = await client
      .from('roles')
      .select('*')
      .eq('school_id', schoolId)
      .order('name', { ascending: true });
    if (error) throw error;
    return (data ?? []) as Role[];
  }

  /** Fails with an Error whose message is the Romanian text to show. */
  async function createSchoolUser(request: CreateSchoolUserRequest): Promise<unknown> {
    let outcome: { data: unknown; error: unknown };
    try {
      outcome = await client.functions.invoke('create-school-user', { body: request });
    } catch (error) {
      throw new Error(await functionFailureText(error));
    }
    if (outcome.error) throw new Error(await functionFailureText(outcome.error));
    if (!hasContent(outcome.data)) throw new Error(createUserFailedMessage);
    return outcome.data;
  }

  async function updateSchoolUser(id: string, changes: SchoolUserChanges): Promise<AppUser> {
    const { data, error } = await client.from('users').update(changes).eq('id', id).select('*').single();
    if (error) throw error;
    return data as AppUser;
  }

  async function setDeletedAt(id: string, deletedAt: string | null): Promise<AppUser> {
    const { data, error } = await client
      .from('users')
      .update({ deleted_at: deletedAt })
      .eq('id', id)
      .select('*')
      .single();
    if (error) throw error;
    return data as AppUser;
  }

  const deactivateSchoolUser = (id: string, now: Date = new Date()) => setDeletedAt(id, nowIso(now));
  const reactivateSchoolUser = (id: string) => setDeletedAt(id, null);

  /**
   * What the signed-in person may do here, from their own live row (not from the listed accounts:
   * a super administrator works on another school's list, where they are not listed).
   */
  async function readAccountRights(userId: string): Promise<AccountRights> {
    const { data, error } = await client
      .from('users')
      .select('is_super_admin, role:roles(name)')
      .eq('id', userId)
      .is('deleted_at', null)
      .maybeSingle();
    if (error) throw error;
    const row = (data ?? null) as { is_super_admin?: unknown; role?: unknown } | null;
    const role = Array.isArray(row?.role) ? row.role[0] : row?.role;
    const name = role && typeof role === 'object' && typeof (role as { name?: unknown }).name === 'string' ? (role as { name: string }).name : null;
    return { is_super_admin: row?.is_super_admin === true, role: name === null ? null : { name } };
  }

  async function sendPasswordReset(email: string): Promise<void> {
    const { error } = await client.auth.resetPasswordForEmail(email, { redirectTo: resetRedirect() });
    if (error) throw error;
  }

  return {
    listSchoolUsers,
    listRoles,
    createSchoolUser,
    updateSchoolUser,
    deactivateSchoolUser,
    reactivateSchoolUser,
    readAccountRights,
    sendPasswordReset
  };
}

export type UserService = ReturnType<typeof createUserService>;
