import { describe, expect, it, vi } from 'vitest';
import { ServiceRequestError, serviceRequests } from './serviceRequest';

const texts = { signedOut: 'Autentificați-vă din nou.', unreachable: 'Serviciul nu răspunde.', refused: 'Cererea nu a reușit.' };

function service(answer: () => Promise<Response>, token: string | null = 'tok') {
  const fetch = vi.fn((_url: string, _init?: RequestInit) => answer());
  const requests = serviceRequests(
    '/backup/v1',
    { backendUrl: 'http://127.0.0.1:54321/', publicKey: 'pk', accessToken: async () => token, fetch: fetch as unknown as typeof globalThis.fetch },
    texts
  );
  return { requests, fetch };
}

const json = (status: number, body: unknown) => async () => new Response(JSON.stringify(body), { status });

describe('a request to one of the back end’s own services', () => {
  it('sends the session’s token and the key, a body as JSON, and a token of its own when given one', async () => {
    const { requests, fetch } = service(json(200, { mode: 'local' }));
    expect(await requests.json('GET', '/status')).toEqual({ mode: 'local' });
    await requests.json('PUT', '/settings', { body: { folder: '/media/copii' }, token: 'old' });
    expect(fetch.mock.calls).toEqual([
      ['http://127.0.0.1:54321/backup/v1/status', { headers: { apikey: 'pk', authorization: 'Bearer tok' } }],
      [
        'http://127.0.0.1:54321/backup/v1/settings',
        {
          method: 'PUT',
          headers: { apikey: 'pk', authorization: 'Bearer old', 'content-type': 'application/json' },
          body: '{"folder":"/media/copii"}'
        }
      ]
    ]);
  });

  it.each([
    ['a refusal in the back end’s words', json(403, { error: 'Doar administratorul școlii.' }), 'Doar administratorul școlii.', 403],
    ['a refusal said as a message', json(422, { message: 'Datele lipsesc.', problems: [] }), 'Datele lipsesc.', 422],
    ['a refusal without words', async () => new Response('<html>502</html>', { status: 502 }), texts.refused, 502],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch')), texts.unreachable, 0]
  ] as const)('fails with %s', async (_what, answer, message, status) => {
    const error = (await service(answer).requests.json('POST', '/run', { body: {} }).catch((e) => e)) as ServiceRequestError;
    expect(error).toBeInstanceOf(ServiceRequestError);
    expect([error.message, error.status]).toEqual([message, status]);
  });

  it('sends nothing when nobody is signed in, and answers a body that is not JSON as none', async () => {
    const out = service(json(200, {}), null);
    await expect(out.requests.json('GET', '/status')).rejects.toMatchObject({ message: texts.signedOut, status: 401 });
    expect(out.fetch).not.toHaveBeenCalled();
    expect(await service(async () => new Response('')).requests.json('POST', '/run')).toBeNull();
  });
});
