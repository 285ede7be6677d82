/**
 * The interface's one connection to the back end. Every page and service uses `supabase` for
 * tables, stored procedures, storage, the server function and authentication.
 */
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { settings, appVersion as packageVersion } from '$lib/shell/settings';
import { logger } from '$lib/shell/logger';
import type { ServiceDeps } from './serviceRequest';
import { withTimeLimit } from './timedFetch';

export const appVersion: string = packageVersion;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Backend = SupabaseClient<any, any, any>;

export const supabase: Backend = createClient(settings.backendUrl, settings.publicClientKey, {
  auth: { persistSession: true, autoRefreshToken: true },
  // Every request has a time limit (see timedFetch.ts).
  global: { headers: { 'x-client-info': `tarvelin-desktop/${appVersion}` }, fetch: withTimeLimit() }
});

/** The signed-in user's access token as the client holds it; null when nobody is signed in. */
export async function currentAccessToken(): Promise<string | null> {
  return (await supabase.auth.getSession()).data.session?.access_token ?? null;
}

/** The back end's own services (serviceRequest.ts), asked as the signed-in user. */
export const signedIn: ServiceDeps = {
  backendUrl: settings.backendUrl,
  publicKey: settings.publicClientKey,
  accessToken: currentAccessToken
};

logger.log('Supabase client initialized successfully', {
  url: `${settings.backendUrl.slice(0, 30)}...`,
  environment: 'production'
});

export default supabase;
