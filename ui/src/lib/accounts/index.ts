/** The accounts subsystem: the back-end client, the session, the effective school and helpers. */
import { supabase } from './client';
import { authStore, getAppUserId } from './stores';
import { createBackendHelpers } from './backend';

export { supabase, appVersion } from './client';
export type { Backend } from './client';
export { authStore, adminStore, effectiveSchoolId, getAppUserId, resetRedirect } from './stores';
export type { AuthState, SchoolInput, AdminInput, SignUpResult } from './authStore';
export type { AdminState } from './adminStore';
export { getEffectiveSchoolId } from './adminStore';
export { nowIso, schoolRows, softDeletion } from './backend';
export type { AuditAction, WriteAuditLog } from './backend';
export { default as AuthGuard } from './AuthGuard.svelte';
export { default as SchoolSwitcher } from './SchoolSwitcher.svelte';

export const { getCurrentUserId, writeAuditLog, listCategories, listInstructors, listVehicles } =
  createBackendHelpers({ client: supabase, getAppUserId });
