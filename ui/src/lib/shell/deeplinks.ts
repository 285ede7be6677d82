/**
 * Addresses of the application's own scheme ("tarvelin://...") turned into interface paths.
 *
 * The host hands such addresses to the page as the event "deep-link://new-url" with a list of
 * address texts; only the first is acted on. The host keeps the address that started the
 * application until the page subscribes, so subscribing early is enough to receive it.
 *
 * Targets (the address's host, else the first segment of its path; case-sensitive):
 *   students/<id>   -> /dashboard/students/<id>       (nothing without an id)
 *   dashboard       -> /dashboard
 *   reset-password  -> /reset-password?token_hash=<token>, else /reset-password#<fragment> when the
 *                      fragment carries a recovery session or its error (nothing otherwise)
 *   anything else   -> /dashboard, with the warning "Unknown deep link path:"
 * The token is the query parameter "token", else "token_hash". The reset page exchanges
 * `token_hash` for a recovery session (verifyOtp with type "recovery"), which is how a link
 * opened outside the window becomes usable inside it.
 */
import { logger } from './logger';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

export type DeepLinkAction =
  | { kind: 'navigate'; path: string; unknownTarget?: string }
  | { kind: 'ignore' }
  | { kind: 'invalid'; error: unknown };

/** What one address asks for. Never throws. */
export function resolveDeepLink(address: string): DeepLinkAction {
  let url: URL;
  try {
    url = new URL(address);
  } catch (error) {
    return { kind: 'invalid', error };
  }
  const pieces = url.pathname.split('/');
  const target = url.host !== '' ? url.host : (pieces[0] ?? '');
  const params = url.searchParams;
  const token = params.get('token') || params.get('token_hash') || '';

  switch (target) {
    case 'students': {
      const id = pieces[1] ?? '';
      return id ? { kind: 'navigate', path: `/dashboard/students/${id}` } : { kind: 'ignore' };
    }
    case 'dashboard':
      return { kind: 'navigate', path: '/dashboard' };
    case 'reset-password': {
      if (token) return { kind: 'navigate', path: `/reset-password?token_hash=${encodeURIComponent(token)}` };
      // The back end's reset link ends here with the recovery session (or its refusal) in the
      // fragment; the reset page reads it from there.
      const fragment = new URLSearchParams(url.hash.slice(1));
      return fragment.has('access_token') || fragment.has('error_code')
        ? { kind: 'navigate', path: `/reset-password${url.hash}` }
        : { kind: 'ignore' };
    }
    default:
      return { kind: 'navigate', path: '/dashboard', unknownTarget: target };
  }
}

/** The first address of an event's payload, or null when there is none. */
export function firstAddress(payload: unknown): string | null {
  if (!Array.isArray(payload) || payload.length === 0) return null;
  const first = payload[0];
  return typeof first === 'string' ? first : String(first);
}

/**
 * Handles one "deep-link://new-url" payload: logs it silently, works out the target and
 * starts the navigation without awaiting it.
 */
export function handleDeepLinkPayload(payload: unknown, navigate: (path: string) => unknown): void {
  const address = firstAddress(payload);
  if (address === null) return;
  logger.log('Deep link received:', address);
  const action = resolveDeepLink(address);
  if (action.kind === 'invalid') {
    logger.error('Error parsing deep link:', action.error);
    return;
  }
  if (action.kind === 'ignore') return;
  if (action.unknownTarget !== undefined) console.warn('Unknown deep link path:', action.unknownTarget);
  void navigate(action.path);
}

// ---------------------------------------------------------------------------------------------
// Links that arrive while the start route is leaving.
//
// The host hands over the address that started the application as soon as the page
// subscribes, which happens on the start route "/" — a document that is at once replaced by
// "/login" (and, for a signed-in user, by "/dashboard"). A navigation started there would be
// lost, so such a target is kept in the session storage and opened by the first document that
// can show it: a "/dashboard" target once the user is inside the dashboard (after signing in
// when needed), any other target on the next document.

export const PENDING_DEEP_LINK_KEY = 'pending_deep_link';

type SessionStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function sessionStore(): SessionStore | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

// The sign-in page sends a remembered user on to the dashboard as a new document; a link that
// arrives after that has started is held for the dashboard's document, and a link being opened
// keeps the sign-in page from leaving (a reset link must not give way to the remembered account).
let documentLeaving = false;
let openingTarget: string | null = null;

/** Called just before this document is replaced by another (a full navigation). */
export function markDocumentLeaving(): void {
  documentLeaving = true;
}

/** True while a deep link's navigation is under way in this document. */
export function isOpeningDeepLink(): boolean {
  return openingTarget !== null;
}

/** Opens a target in this document, noting it as under way until the navigation has ended. */
export async function openDeepLinkTarget(path: string, navigate: (path: string) => Promise<unknown>): Promise<void> {
  openingTarget = path;
  try {
    await navigate(path);
  } finally {
    if (openingTarget === path) openingTarget = null;
  }
}

/** True while the current document is the start route, or another that is being replaced. */
export function isLeavingDocument(pathname: string): boolean {
  return documentLeaving || pathname === '/';
}

/** Whether a held target can be opened from the document at `pathname`. */
export function canOpenHeldTarget(target: string, pathname: string): boolean {
  if (isLeavingDocument(pathname)) return false;
  if (target === '/dashboard' || target.startsWith('/dashboard/')) {
    return pathname === '/dashboard' || pathname.startsWith('/dashboard/');
  }
  return true;
}

export function holdDeepLinkTarget(path: string, store: SessionStore | null = sessionStore()): void {
  try {
    store?.setItem(PENDING_DEEP_LINK_KEY, path);
  } catch {
    // without storage the link is lost, as it would be anyway
  }
}

/** The held target when it can be opened here (it is then forgotten), else null. */
export function takeHeldDeepLinkTarget(pathname: string, store: SessionStore | null = sessionStore()): string | null {
  try {
    const path = store?.getItem(PENDING_DEEP_LINK_KEY) ?? null;
    if (!path || !path.startsWith('/') || path.startsWith('//')) {
      if (path !== null) store?.removeItem(PENDING_DEEP_LINK_KEY);
      return null;
    }
    if (!canOpenHeldTarget(path, pathname)) return null;
    store?.removeItem(PENDING_DEEP_LINK_KEY);
    return path;
  } catch {
    return null;
  }
}
