/**
 * A time limit on every request the interface sends the back end.
 *
 * A back end that accepts the connection and never answers would otherwise hold a request (and
 * the page waiting on it: "Se autentifică...", grey placeholders) for as long as the system keeps
 * the connection, minutes on end. The back-end client is given this fetch: a request that has no
 * answer within its limit is aborted and fails as a request that never reached the server does
 * (its text holds "Failed to fetch"), so every page shows the Romanian connection message it
 * shows for a back end that cannot be reached, and can be tried again. The failure is named an
 * abort (which it is): the client sends a read that failed to connect again up to three times,
 * and a back end that takes requests and answers none would otherwise keep a page waiting four
 * limits long.
 *
 * The limit covers the whole answer: its status and headers, and then its body, which is read
 * here in full before the answer is handed on (a back end that sends its headers and then stalls
 * would otherwise keep a page waiting on the body for as long as the connection lasts). Ordinary requests (sign-in,
 * rows, procedures) get 20 s: the local back end answers in milliseconds and a hosted one within
 * a few seconds even on a slow school connection, while a user waiting longer than that takes the
 * application for stuck. A request that sends a file (a logo, a document upload) gets 120 s: a
 * few megabytes over a slow upload line take a minute.
 */

export const REQUEST_TIME_LIMIT_MS = 20_000;
export const UPLOAD_TIME_LIMIT_MS = 120_000;

export interface TimeLimits {
  request: number;
  upload: number;
}

const defaultLimits: TimeLimits = { request: REQUEST_TIME_LIMIT_MS, upload: UPLOAD_TIME_LIMIT_MS };

/** Whether the request carries a file's bytes rather than a JSON text. */
export function sendsFile(init: RequestInit | undefined): boolean {
  const body = init?.body;
  if (body === undefined || body === null || typeof body === 'string') return false;
  if (typeof URLSearchParams !== 'undefined' && body instanceof URLSearchParams) return false;
  return true;
}

/** What a request that ran out of time fails with. */
export class RequestTimedOut extends TypeError {
  override name = 'AbortError';
}

/** The text a request that ran out of time fails with (read as a lost connection). */
export function timedOutText(limitMs: number): string {
  return `Failed to fetch: no answer from the back end within ${limitMs / 1000} s`;
}

/**
 * The answer once its body has arrived in full. A copy of it is read to the end; the answer's own
 * body then holds what arrived and is handed on unread (the caller reads it at once).
 */
async function whole(response: Response): Promise<Response> {
  if (response.body === null || response.bodyUsed) return response;
  await response.clone().arrayBuffer();
  return response;
}

function signalOf(input: RequestInfo | URL, init: RequestInit | undefined): AbortSignal | null {
  if (init?.signal) return init.signal;
  if (typeof Request !== 'undefined' && input instanceof Request) return input.signal;
  return null;
}

/**
 * `base` with the time limits above. A request the caller aborts itself still fails with the
 * caller's reason.
 */
export function withTimeLimit(
  base: typeof fetch = (...args) => fetch(...args),
  limits: TimeLimits = defaultLimits
): typeof fetch {
  return (input: RequestInfo | URL, init?: RequestInit) => {
    const limit = sendsFile(init) ? limits.upload : limits.request;
    const controller = new AbortController();
    const outer = signalOf(input, init);
    const passOn = () => controller.abort(outer?.reason);
    if (outer?.aborted) passOn();
    else outer?.addEventListener('abort', passOn, { once: true });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, limit);
    const done = () => {
      clearTimeout(timer);
      outer?.removeEventListener('abort', passOn);
    };
    let sent: Promise<Response>;
    try {
      sent = base(input, { ...init, signal: controller.signal });
    } catch (error) {
      done();
      return Promise.reject(error);
    }
    // Settles as the limit runs out or the caller aborts, whichever comes first, so that a body
    // that never ends does not hold the answer even where aborting does not stop its reading.
    const cut = new Promise<never>((_, reject) => {
      const stop = () =>
        reject(timedOut ? new RequestTimedOut(timedOutText(limit)) : (outer?.reason ?? new DOMException('The operation was aborted.', 'AbortError')));
      if (controller.signal.aborted) stop();
      else controller.signal.addEventListener('abort', stop, { once: true });
    });
    cut.catch(() => {});
    return Promise.race([sent.then(whole), cut]).then(
      (response) => {
        done();
        return response;
      },
      (error) => {
        done();
        if (timedOut) throw new RequestTimedOut(timedOutText(limit));
        throw error;
      }
    );
  };
}
