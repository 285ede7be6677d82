/** The interface's single instances of the session and school stores. */
import { isDesktopShell } from '$lib/shell/bridge';
import { analyticsService } from '$lib/shell/analytics';
import { supabase } from './client';
import { createAuthStore } from './authStore';
import { createAdminStore, effectiveSchoolOf } from './adminStore';

/**
 * Where the e-mailed reset link leads. In the desktop window the page's own address cannot be
 * opened from a mail program or a browser, so the link hands over to the application through
 * its deep-link scheme; in a browser it leads back to this origin's reset page.
 */
export function resetRedirect(): string {
  if (isDesktopShell()) return 'tarvelin://reset-password';
  return `${window.location.origin}/reset-password`;
}

export const authStore = createAuthStore({
  client: supabase,
  analytics: analyticsService,
  defaultResetRedirect: resetRedirect
});
authStore.start();

export const adminStore = createAdminStore();
export const effectiveSchoolId = effectiveSchoolOf(adminStore);

export const getAppUserId = (): string | null => authStore.getAppUserId();
