/**
 * Requests to the back end's own services beside the hosted protocol (/backup/v1, /calendar/v1,
 * /efactura/v1), sent as the signed-in user with the public key. Tables, procedures, storage and
 * sign-in go through the official client (client.ts); these services speak plain JSON over HTTP.
 *
 * One mapping of what can go wrong, each in the Romanian words of the service that asked:
 * nobody signed in (nothing is sent), no answer (the back end cannot be reached), a refusal (the
 * back end's own Romanian reason, `error` or `message` of its answer, else the service's general
 * text).
 */
import { logger } from '$lib/shell/logger';

/** What the services say when nobody is signed in (the two forms the pages have used). */
export const SESSION_EXPIRED = 'Sesiunea a expirat. Autentificați-vă din nou.';
export const SESSION_INVALID = 'Sesiune invalidă sau expirată. Autentificați-vă din nou.';

export interface ServiceDeps {
  backendUrl: string;
  publicKey: string;
  accessToken: () => Promise<string | null>;
  fetch?: typeof fetch;
}

/** The texts a service says its failures with. */
export interface ServiceTexts {
  signedOut: string;
  unreachable: string;
  refused: string;
  /** The name failures are written to the log under (none without it). */
  log?: string;
}

/** A request that did not get its answer: the sentence to show, the HTTP status (0: no answer, 401: nobody signed in). */
export class ServiceRequestError extends Error {
  constructor(
    message: string,
    readonly status: number,
    /** The refusal's answer, as the back end sent it (null without one). */
    readonly answer: Record<string, unknown> | null = null
  ) {
    super(message);
  }
}

export interface SendOptions {
  body?: unknown;
  headers?: Record<string, string>;
  /** A token other than the session's (the one of before a restart). */
  token?: string;
  /** Give up after this long (the answer counts as none, status 0). */
  timeoutMs?: number;
}

async function jsonOf(response: Response): Promise<unknown> {
  return response.json().catch(() => null);
}

/**
 * The requests of the service under `prefix` (as "/backup/v1"). `send` answers the response as it
 * came when the back end accepted it, `json` its body; both throw `ServiceRequestError`.
 */
export function serviceRequests(prefix: string, deps: ServiceDeps, texts: ServiceTexts) {
  const doFetch = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));
  const base = `${deps.backendUrl.replace(/\/+$/, '')}${prefix}`;

  async function refusal(response: Response): Promise<ServiceRequestError> {
    const body = await jsonOf(response);
    const answer = body && typeof body === 'object' ? (body as Record<string, unknown>) : null;
    const said = [answer?.error, answer?.message].find((s): s is string => typeof s === 'string' && s !== '');
    if (texts.log) logger.error(`${texts.log} refused:`, response.status, said ?? '');
    return new ServiceRequestError(said ?? texts.refused, response.status, answer);
  }

  async function send(method: string, route: string, options: SendOptions = {}): Promise<Response> {
    const token = options.token ?? (await deps.accessToken());
    if (!token) throw new ServiceRequestError(texts.signedOut, 401);
    const headers: Record<string, string> = { apikey: deps.publicKey, authorization: `Bearer ${token}`, ...options.headers };
    const init: RequestInit = method === 'GET' ? { headers } : { method, headers };
    if (options.timeoutMs !== undefined) init.signal = AbortSignal.timeout(options.timeoutMs);
    if (options.body !== undefined) {
      headers['content-type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    let response: Response;
    try {
      response = await doFetch(`${base}${route}`, init);
    } catch (failure) {
      if (texts.log) logger.error(`${texts.log} request failed:`, failure);
      throw new ServiceRequestError(texts.unreachable, 0);
    }
    if (!response.ok) throw await refusal(response);
    return response;
  }

  return {
    send,
    /** The answer's JSON body (null when it has none). */
    async json<T>(method: string, route: string, options: SendOptions = {}): Promise<T> {
      return (await jsonOf(await send(method, route, options))) as T;
    }
  };
}
