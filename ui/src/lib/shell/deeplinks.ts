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
 *   reset-password  -> /reset-password?token_hash=<token>  (nothing without a token)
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
    case 'reset-password':
      return token
        ? { kind: 'navigate', path: `/reset-password?token_hash=${encodeURIComponent(token)}` }
        : { kind: 'ignore' };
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
