/**
 * Reading a password-reset link: the recovery session's tokens in the address's fragment
 * (the back end's redirect), a `token_hash` in the query (a deep link handed over by the
 * desktop shell), or the back end's error parameters for a used or expired link.
 */
import { isNetworkFailureMessage, networkErrorMessage } from '$lib/shell/errors';

export const INVALID_LINK_MESSAGE = 'Link-ul de resetare este invalid sau a expirat.';
export const GENERIC_ERROR_MESSAGE = 'A apărut o eroare. Vă rugăm să încercați din nou.';

export type ResetLink =
  | { kind: 'tokens'; accessToken: string; refreshToken: string }
  | { kind: 'tokenHash'; tokenHash: string }
  | { kind: 'error'; code: string }
  | { kind: 'none' };

export function readResetLink(hash: string, search: string): ResetLink {
  const fragment = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  const query = new URLSearchParams(search.startsWith('?') ? search.slice(1) : search);
  const tokenHash = query.get('token_hash') || query.get('token');
  if (tokenHash) return { kind: 'tokenHash', tokenHash };
  const accessToken = fragment.get('access_token');
  if (accessToken) return { kind: 'tokens', accessToken, refreshToken: fragment.get('refresh_token') ?? '' };
  const code =
    fragment.get('error_code') || query.get('error_code') || fragment.get('error') || query.get('error');
  if (code) return { kind: 'error', code };
  return { kind: 'none' };
}

/**
 * What the page says when the link's session could not be opened: the link itself is
 * refused only when the back end refused it; a failed connection or a fault of the back end
 * leaves the link usable for another try.
 */
export function linkFailureText(error: unknown): string {
  const e = (error && typeof error === 'object' ? error : {}) as { status?: unknown; message?: unknown };
  const status = typeof e.status === 'number' ? e.status : null;
  const message = typeof e.message === 'string' ? e.message : '';
  if (status === 0 || (status === null && isNetworkFailureMessage(message.replace(/^TypeError: /, '')))) {
    return networkErrorMessage;
  }
  if (status !== null && status >= 400 && status < 500) return INVALID_LINK_MESSAGE;
  return GENERIC_ERROR_MESSAGE;
}
