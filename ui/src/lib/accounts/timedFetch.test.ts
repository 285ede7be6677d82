import { afterEach, describe, expect, it, vi } from 'vitest';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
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

/** An answer that sends its status, headers and first bytes, then nothing more. */
function stalledBody(): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('[{"id":'));
    }
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': 'application/json' } });
}

/**
 * A back end on loopback that answers every request's headers at once and then stalls its body
 * (CORS preflights get their whole answer). Counts the requests by path.
 */
async function stallingServer() {
  const seen: string[] = [];
  const server = http.createServer((req, res) => {
    seen.push(new URL(req.url ?? '/', 'http://x').pathname);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' });
    res.write('{"access_token":');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    seen,
    close: () => new Promise<void>((r) => { server.closeAllConnections(); server.close(() => r()); })
  };
}

afterEach(() => vi.useRealTimers());

/** Sends a request through `fetch` (on fake timers): it is still waiting 1 ms before the limit of a
 *  request and fails as a lost connection once the limit has passed. */
async function expectLostAtTheLimit(fetch: typeof globalThis.fetch) {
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
}

describe('withTimeLimit', () => {
  it('a request without an answer fails as a lost connection once its limit has passed, not before', async () => {
    vi.useFakeTimers();
    const { base, seen } = silentBackend();
    await expectLostAtTheLimit(withTimeLimit(base));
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

  it('an answer that stalls its body fails as a lost connection once the limit has passed, not before', async () => {
    vi.useFakeTimers();
    await expectLostAtTheLimit(withTimeLimit((() => Promise.resolve(stalledBody())) as typeof fetch));
  });

  it('an answer that comes in parts within the limit is handed on whole', async () => {
    vi.useFakeTimers();
    const parts = ['[{"id":', '"a"}', ']'];
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        await new Promise((r) => setTimeout(r, REQUEST_TIME_LIMIT_MS / 5));
        const next = parts.shift();
        if (next === undefined) controller.close();
        else controller.enqueue(new TextEncoder().encode(next));
      }
    });
    const answer = new Response(body, { status: 200 });
    const sent = withTimeLimit((() => Promise.resolve(answer)) as typeof fetch)('http://127.0.0.1:1/x');
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    const got = await sent;
    expect(got.status).toBe(200);
    await expect(got.json()).resolves.toEqual([{ id: 'a' }]);
    expect(vi.getTimerCount()).toBe(0);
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
    const { base, seen } = silentBackend();
    const client = createClient('http://127.0.0.1:1', 'key', {
      auth: { persistSession: false, autoRefreshToken: false },
      global: { fetch: withTimeLimit(base, { request: 200, upload: 5000 }) },
      // no socket is opened here; Node 20 has no WebSocket of its own
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      realtime: { transport: class {} as any }
    });
    const [signedIn, rows] = await Promise.all([
      client.auth.signInWithPassword({ email: 'a@b.ro', password: 'secret123' }),
      Promise.resolve(client.from('users').select('id').limit(1))
    ]);
    expect(getErrorMessage(signedIn.error, 'other')).toBe(networkErrorMessage);
    expect(getErrorMessage(rows.error, 'other')).toBe(networkErrorMessage);
    // One attempt each: a request that ran out of time is not sent again (the client repeats a
    // read that failed to connect), so a page waits one limit, not four.
    const paths = seen.map((s) => new URL(s.url).pathname);
    expect(paths.filter((p) => p === '/auth/v1/token')).toHaveLength(1);
    expect(paths.filter((p) => p === '/rest/v1/users')).toHaveLength(1);
  }, 10000);

  it('against a real back end that sends its headers and stalls its body, both end with the connection message', async () => {
    const server = await stallingServer();
    try {
      const client = createClient(server.url, 'key', {
        auth: { persistSession: false, autoRefreshToken: false },
        global: { fetch: withTimeLimit(undefined, { request: 2000, upload: 5000 }) },
        // eslint-disable-next-line @typescript-eslint/no-explicit-any
        realtime: { transport: class {} as any }
      });
      const started = Date.now();
      const [signedIn, rows] = await Promise.all([
        client.auth.signInWithPassword({ email: 'a@b.ro', password: 'secret123' }),
        Promise.resolve(client.from('users').select('id').limit(1))
      ]);
      expect(getErrorMessage(signedIn.error, 'other')).toBe(networkErrorMessage);
      expect(getErrorMessage(rows.error, 'other')).toBe(networkErrorMessage);
      expect(Date.now() - started).toBeLessThan(6000);
      expect(server.seen.filter((p) => p === '/auth/v1/token')).toHaveLength(1);
      expect(server.seen.filter((p) => p === '/rest/v1/users')).toHaveLength(1);
    } finally {
      await server.close();
    }
  }, 20000);
});
