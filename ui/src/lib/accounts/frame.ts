/** What the interface frame takes from the accounts subsystem (see $lib/shell/session). */
import type { AccountsSeam } from '$lib/shell/session';
import { clearLocalSession } from '$lib/shell/session';
import { supabase } from './client';
import { authStore, adminStore, effectiveSchoolId } from './stores';
import AuthGuard from './AuthGuard.svelte';
import SchoolSwitcher from './SchoolSwitcher.svelte';

export const accounts: AccountsSeam = {
  supabase,
  authStore,
  adminStore,
  effectiveSchoolId,
  AuthGuard,
  SchoolSwitcher,
  clearLocalSession: () => clearLocalSession()
};
