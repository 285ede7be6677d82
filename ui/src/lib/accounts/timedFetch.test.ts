import { afterEach, describe, expect, it, vi } from 'vitest';
import { createClient } from '@supabase/supabase-js';
import { getErrorMessage, networkErrorMessage } from '$lib/shell/errors';
import { REQUEST_TIME_LIMIT_MS, UPLOAD_TIME_LIMIT_MS, withTimeLimit } from './timedFetch';

/** A back end that takes every request and never answers (until the request is aborted). */
function silentBackend() {
  const seen: { url: string; signal: AbortSignal | null }[] = [];
  const base = ((input: RequestInfo | URL, init?: RequestInit) => {
    const signal = init?.signal ?? null;
    seen.push({ url: String(input), signal });
    return new Promise<Response>((_, reject) => {
      signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
    });
  }) as typeof fetch;
  return { base, seen };
}

afterEach(() => vi.useRealTimers());

describe('withTimeLimit', () => {
  it('a request without an answer fails as a lost connection once its limit has passed, not before', async () => {
    vi.useFakeTimers();
    const { base, seen } = silentBackend();
    const fetch = withTimeLimit(base);
    let outcome: unknown = 'pending';
    fetch('http://127.0.0.1:1/rest/v1/users').then(
      () => (outcome = 'answered'),
      (e) => (outcome = e)
    );
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBeInstanceOf(TypeError);
    expect(getErrorMessage(outcome)).toBe(networkErrorMessage);
    expect(seen[0].signal?.aborted).toBe(true);
  });

  it.each([
    ['a JSON text', '{"a":1}', REQUEST_TIME_LIMIT_MS],
    ['no body', undefined, REQUEST_TIME_LIMIT_MS],
    ['a file', new Blob(['x'.repeat(10)]), UPLOAD_TIME_LIMIT_MS],
    ['form data', new FormData(), UPLOAD_TIME_LIMIT_MS]
  ])('a request with %s gets its limit', async (_name, body, limit) => {
    vi.useFakeTimers();
    const { base } = silentBackend();
    let failed = false;
    withTimeLimit(base)('http://127.0.0.1:1/storage/v1/object/logos/a.png', { method: 'POST', body }).catch(
      () => (failed = true)
    );
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(failed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(failed).toBe(true);
  });

  it('an answer passes through unchanged and its timer is cleared; a caller\'s own abort keeps its reason', async () => {
    vi.useFakeTimers();
    const answer = new Response('[]', { status: 200 });
    const fetch = withTimeLimit((() => Promise.resolve(answer)) as typeof fetch);
    await expect(fetch('http://127.0.0.1:1/x')).resolves.toBe(answer);
    expect(vi.getTimerCount()).toBe(0);

    const { base } = silentBackend();
    const mine = new AbortController();
    const sent = withTimeLimit(base)('http://127.0.0.1:1/x', { signal: mine.signal });
    mine.abort();
    const error = await sent.catch((e) => e);
    expect(error).toBeInstanceOf(DOMException);
    expect((error as DOMException).name).toBe('AbortError');
  });
});

describe('the back-end client with the time limit', () => {
  it('sign-in and a table read against a back end that never answers end with the connection message', async () => {
    const { base } = silentBackend();
    const client = createClient('http://127.0.0.1:1', 'key', {
      auth: { persistSession: false, autoRefreshToken: false },
      global: { fetch: withTimeLimit(base, { request: 200, upload: 5000 }) },
      // no socket is opened here; Node 20 has no WebSocket of its own
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      realtime: { transport: class {} as any }
    });
    const started = Date.now();
    const [signedIn, rows] = await Promise.all([
      client.auth.signInWithPassword({ email: 'a@b.ro', password: 'secret123' }),
      Promise.resolve(client.from('users').select('id').limit(1))
    ]);
    expect(Date.now() - started).toBeLessThan(3000);
    expect(getErrorMessage(signedIn.error, 'other')).toBe(networkErrorMessage);
    expect(getErrorMessage(rows.error, 'other')).toBe(networkErrorMessage);
  }, 10000);
});
