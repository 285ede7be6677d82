/** The backup service of this window's back end, signed in as the current user. */
import { supabase } from '$lib/accounts/client';
import { settings } from '$lib/shell/settings';
import { createBackupService } from './backups';

export const backupService = createBackupService({
  backendUrl: settings.backendUrl,
  publicKey: settings.publicClientKey,
  accessToken: async () => (await supabase.auth.getSession()).data.session?.access_token ?? null
});

export async function currentAccessToken(): Promise<string | null> {
  return (await supabase.auth.getSession()).data.session?.access_token ?? null;
}
