/**
 * Helpers every page uses when it talks to the back end: the acting user's `users` row id,
 * the audit trail, the reference lists, and the school-scoping and soft-deletion rules.
 */
import type { Backend } from './client';

export type AuditAction = 'create' | 'update' | 'delete';

/** Writes one entry of the audit trail (the form services take it in as a dependency). */
export type WriteAuditLog = (
  schoolId: string,
  userId: string,
  tableName: string,
  recordId: string,
  action: AuditAction,
  oldValues?: Record<string, unknown> | null,
  newValues?: Record<string, unknown> | null
) => Promise<void>;

/** The current moment as the back end stores it in `deleted_at` and similar columns. */
export function nowIso(now: Date = new Date()): string {
  return now.toISOString();
}

interface Filterable {
  eq(column: string, value: unknown): unknown;
}

/** Limits a query to one school's live rows: `schoolRows(client.from('x').select('*'), id)`. */
export function schoolRows<Q extends Filterable>(query: Q, schoolId: string): Q {
  const scoped = query.eq('school_id', schoolId) as { is(column: string, value: null): unknown };
  return scoped.is('deleted_at', null) as Q;
}

/** The values a soft deletion writes. */
export function softDeletion(now: Date = new Date()): { deleted_at: string } {
  return { deleted_at: nowIso(now) };
}

/**
 * One column of the signed-in person's live `users` row: null when nobody is signed in, '' when
 * the row is not found or the value is empty.
 */
export async function signedInUserColumn(client: Backend, column: 'id' | 'school_id'): Promise<string | null> {
  const { data } = await client.auth.getUser();
  const user = data?.user;
  if (!user) return null;
  const { data: row, error } = await client.from('users').select(column).eq('auth_id', user.id).is('deleted_at', null).single();
  const value = (row as Record<string, unknown> | null)?.[column];
  return error || typeof value !== 'string' ? '' : value;
}

export interface BackendHelperDeps {
  client: Backend;
  getAppUserId: () => string | null;
}

export function createBackendHelpers({ client, getAppUserId }: BackendHelperDeps) {
  async function getCurrentUserId(): Promise<string> {
    const known = getAppUserId();
    if (known) return known;
    const id = await signedInUserColumn(client, 'id');
    if (id === null) throw new Error('User not authenticated');
    if (id === '') throw new Error('User not found in database');
    return id;
  }

  const writeAuditLog: WriteAuditLog = async (schoolId, userId, tableName, recordId, action, oldValues, newValues) => {
    try {
      const { error } = await client.from('audit_logs').insert({
        school_id: schoolId,
        user_id: userId,
        table_name: tableName,
        record_id: recordId,
        action,
        old_values: oldValues ?? null,
        new_values: newValues ?? null
      });
      if (error) console.error('[audit] failed to write audit log', { tableName, action, error });
    } catch (error) {
      console.error('[audit] failed to write audit log', { tableName, action, error });
    }
  };

  async function listLive<T>(table: string, schoolId: string, orderBy: string): Promise<T[]> {
    const { data, error } = await client
      .from(table)
      .select('*')
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .order(orderBy, { ascending: true });
    if (error) throw error;
    return (data ?? []) as T[];
  }

  return {
    getCurrentUserId,
    writeAuditLog,
    listCategories: <T = Record<string, unknown>>(schoolId: string) => listLive<T>('categories', schoolId, 'code'),
    listInstructors: <T = Record<string, unknown>>(schoolId: string) =>
      listLive<T>('instructors', schoolId, 'last_name'),
    listVehicles: <T = Record<string, unknown>>(schoolId: string) =>
      listLive<T>('vehicles', schoolId, 'registration_number')
  };
}
