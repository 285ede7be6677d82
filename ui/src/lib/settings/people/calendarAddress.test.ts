import { describe, expect, it, vi } from 'vitest';
import { createCalendarAddresses, renewalQuestion, type CalendarAddressDeps } from './calendarAddress';

const ID = '7b1f6f3e-3a50-4b53-9d0e-5c6a2f1d9e01';

function deps(
  { role = 'Admin', school = 'school-1', session = true }: { role?: string | null; school?: string; session?: boolean } = {},
  response: () => Response | Promise<Response> = () =>
    new Response(JSON.stringify({ token: 't', path: '/calendar/v1/t.ics', url: 'http://127.0.0.1:54321/calendar/v1/t.ics' }))
) {
  const single = vi.fn(async () => ({
    data: { is_super_admin: false, school_id: school, email: 'a@s.ro', first_name: 'A', last_name: 'B', role: role ? { name: role } : null, school: { name: 'S' } },
    error: null
  }));
  const query = { select: () => query, eq: () => query, is: () => query, single };
  const client = {
    auth: { getSession: async () => ({ data: { session: session ? { user: { id: 'auth-1' } } : null }, error: null }) },
    from: vi.fn(() => query),
    rpc: vi.fn(async () => ({ data: [{ instructor_id: ID, created_at: '2026-12-14T12:00:00Z' }], error: null }))
  };
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => response());
  const d: CalendarAddressDeps = {
    client: client as unknown as CalendarAddressDeps['client'],
    backendUrl: 'http://127.0.0.1:54321',
    publicKey: 'public-key',
    accessToken: async () => (session ? 'session-token' : null),
    fetch: fetch as unknown as typeof globalThis.fetch
  };
  return { d, fetch, client };
}

describe('the instructors’ calendar addresses', () => {
  it.each([
    ['the school’s Admin', {}, 'school-1', true],
    ['a secretary', { role: 'Secretary' }, 'school-1', false],
    ['an Admin looking at another school', {}, 'school-2', false],
    ['nobody signed in', { session: false }, 'school-1', false],
    ['no school shown', {}, null, false]
  ] as const)('%s may make one: %s', async (_who, who, shown, may) => {
    const { d } = deps(who);
    expect(await createCalendarAddresses(d).isAdminOf(shown)).toBe(may);
  });

  it('lists since when each instructor has an address', async () => {
    const { d, client } = deps();
    expect(await createCalendarAddresses(d).listSince()).toEqual(new Map([[ID, '2026-12-14T12:00:00Z']]));
    expect(client.rpc).toHaveBeenCalledWith('instructor_calendar_addresses');
  });

  it('asks the back end for a new address with the session and answers the full address', async () => {
    const { d, fetch } = deps();
    expect(await createCalendarAddresses(d).renew(ID)).toEqual({ ok: true, url: 'http://127.0.0.1:54321/calendar/v1/t.ics' });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`http://127.0.0.1:54321/calendar/v1/instructors/${ID}/token`);
    expect(init).toMatchObject({ method: 'POST', headers: { apikey: 'public-key', authorization: 'Bearer session-token' } });
  });

  it('answers no address where the back end has no public one', async () => {
    const { d } = deps({}, () => new Response(JSON.stringify({ token: 't', path: '/calendar/v1/t.ics' })));
    expect(await createCalendarAddresses(d).renew(ID)).toEqual({ ok: true, url: null });
  });

  it.each([
    ['refused', () => new Response(JSON.stringify({ error: 'Doar administratorul școlii poate reînnoi adresa calendarului.' }), { status: 403 }), 'Doar administratorul școlii poate reînnoi adresa calendarului.'],
    ['answered without an address', () => new Response('{}'), 'Vă rugăm să încercați din nou.'],
    ['unreachable', () => Promise.reject(new TypeError('Failed to fetch')), 'Nu există conexiune la internet sau serverul nu răspunde.']
  ] as const)('says so when the back end is %s', async (_what, response, reason) => {
    const { d } = deps({}, response);
    expect(await createCalendarAddresses(d).renew(ID)).toEqual({ ok: false, message: `Adresa calendarului nu a putut fi creată: ${reason}` });
  });

  it('asks before replacing an address, not before the first', () => {
    expect(renewalQuestion('Ana Pop', null)).toBeNull();
    expect(renewalQuestion('Ana Pop', '2026-12-14T12:00:00Z')).toMatch(/^Ana Pop are deja o adresă de calendar, creată la 14\.12\.2026\. .*adresa veche nu va mai funcționa/);
  });
});
