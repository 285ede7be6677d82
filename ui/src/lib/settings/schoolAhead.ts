// The school's settings page: what its load reads, and that read begun at the click that opens
// the page ($lib/shell/readAhead).
import type { Category } from '$lib/accounts/rows';
import { getCurrentUserId, listCategories, writeAuditLog } from '$lib/accounts';
import { startRead } from '$lib/shell/firstRead';
import { aheadPage } from '$lib/shell/readAhead';
import { canChangeSchoolRules, getSchool, upcomingInvoiceNumber, updateSchool } from './settingsService';
import { loadSchoolPage, type SchoolPageDeps } from './schoolProfile';

export const SCHOOL_SETTINGS_ROUTE = '/dashboard/settings';

export const schoolPageDeps: SchoolPageDeps = {
  getSchool,
  updateSchool,
  upcomingInvoiceNumber,
  canChangeSchoolRules,
  getCurrentUserId,
  listCategories: (id: string) => listCategories<Category>(id),
  writeAuditLog
};

/** The page's first load, keyed by the school. */
export const schoolPageAhead = aheadPage(
  SCHOOL_SETTINGS_ROUTE,
  (path, school) => (path === SCHOOL_SETTINGS_ROUTE ? school : null),
  (_path, school) => startRead(school, () => loadSchoolPage(schoolPageDeps, school))
);
