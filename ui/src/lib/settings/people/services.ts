/** The people services bound to the application's back-end client and stores. */
import {
  effectiveSchoolId,
  getCurrentUserId,
  listInstructors,
  listVehicles,
  resetRedirect,
  supabase,
  writeAuditLog
} from '$lib/accounts';
import type { Instructor, Vehicle } from '$lib/accounts/rows';
import { settingsService } from '$lib/settings/settingsService';
import { createInstructorService } from './instructors';
import { createUserService } from './users';
import { createVehicleService } from './vehicles';

/** The school a page works on and the licence codes it offers (the settings service's). */
export const schoolScope = {
  getCurrentSchoolId: settingsService.getCurrentSchoolId,
  listActiveCategoryCodes: settingsService.listActiveCategoryCodes
};

export const instructorService = createInstructorService({ client: supabase });
export const vehicleService = createVehicleService({ client: supabase });
export const userService = createUserService({ client: supabase, resetRedirect });

export const shared = {
  getCurrentUserId,
  writeAuditLog,
  listInstructors: (schoolId: string) => listInstructors<Instructor>(schoolId),
  listVehicles: (schoolId: string) => listVehicles<Vehicle>(schoolId)
};

export { effectiveSchoolId };
