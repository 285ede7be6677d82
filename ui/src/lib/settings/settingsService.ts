/**
 * `settingsService`: the settings pages' operations over the one back-end client.
 *
 * - School: `getCurrentSchoolId`, `getSchool`, `updateSchool` (these fail with Romanian texts).
 * - Training services: `listActiveCategoryCodes`, `createCategory`, `updateCategory`,
 *   `deleteCategory` (row failures are the back end's error objects, passed on unchanged;
 *   the one rule of the service fails with its own Romanian text).
 * - Shared helpers of the accounts subsystem, re-exported for the pages: `getCurrentUserId`,
 *   `writeAuditLog`, `listCategories`, `listInstructors`, `listVehicles`.
 *
 * The instructor, vehicle and user operations live in `$lib/settings/people`.
 * The service writes no audit entries; the pages do, after a change succeeded.
 */
import { get } from 'svelte/store';
import type { Category } from '$lib/accounts/rows';
import {
  authStore,
  effectiveSchoolId,
  getCurrentUserId,
  listCategories,
  listInstructors,
  listVehicles,
  supabase,
  writeAuditLog
} from '$lib/accounts';
import { createSettingsService } from './service';

export * from './service';

const bound = createSettingsService({
  client: supabase,
  effectiveSchoolId: () => get(effectiveSchoolId) ?? '',
  sessionSchoolId: () => get(authStore).schoolId ?? null,
  listCategories: (schoolId) => listCategories<Category>(schoolId)
});

/** The interface's one instance, with the shared helpers the settings pages use beside it. */
export const settingsService = {
  ...bound,
  getCurrentUserId,
  writeAuditLog,
  listCategories: (schoolId: string) => listCategories<Category>(schoolId),
  listInstructors,
  listVehicles
};

export const {
  getCurrentSchoolId,
  getSchool,
  upcomingInvoiceNumber,
  canChangeSchoolRules,
  updateSchool,
  replaceSchoolImage,
  listActiveCategoryCodes,
  createCategory,
  updateCategory,
  deleteCategory
} = bound;
