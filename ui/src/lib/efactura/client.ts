/** The e-Factura documents of this window's back end, signed in as the current user. */
import { supabase } from '$lib/accounts/client';
import { settings } from '$lib/shell/settings';
import { createEfacturaDocuments } from './documents';

export const efacturaDocuments = createEfacturaDocuments({
  backendUrl: settings.backendUrl,
  publicKey: settings.publicClientKey,
  accessToken: async () => (await supabase.auth.getSession()).data.session?.access_token ?? null
});
