import { describe, expect, it, vi } from 'vitest';
import { calendarFileName, createCalendarExporter, type ExportDeps } from './service';

const ICS = 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Programări Popescu Ana\r\nEND:VCALENDAR\r\n';

function deps(extra: Partial<ExportDeps> = {}, response: () => Response | Promise<Response> = () => new Response(ICS, { status: 200 })) {
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => response());
  const d: ExportDeps = {
    backendUrl: 'http://127.0.0.1:54321/',
    publicKey: 'public-key',
    accessToken: async () => 'session-token',
    fetch: fetch as unknown as typeof globalThis.fetch,
    isDesktopApp: () => true,
    invoke: vi.fn(async () => '/home/u/Downloads/Programari_Popescu_Ana (2).ics') as unknown as ExportDeps['invoke'],
    download: vi.fn(),
    ...extra
  };
  return { d, fetch };
}

const ana = { instructorId: '7b1f6f3e-3a50-4b53-9d0e-5c6a2f1d9e01', lastName: 'Popescu', firstName: 'Ana' };

describe('the calendar export', () => {
  it.each([
    ['Popescu', 'Ana', 'Programari_Popescu_Ana.ics'],
    ['Ștefănescu', 'Țuțu Ionuț', 'Programari_Stefanescu_Tutu_Ionut.ics'],
    ['Câmpeanu-Îliescu', '', 'Programari_Campeanu_Iliescu.ics'],
    ['', '', 'Programari_instructor.ics']
  ])('names the file of %s %s "%s"', (last, first, name) => {
    expect(calendarFileName(last, first)).toBe(name);
  });

  it('reads the instructor’s calendar with the session and has the host save those bytes in Downloads', async () => {
    const { d, fetch } = deps();
    const outcome = await createCalendarExporter(d).exportCalendar(ana);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`http://127.0.0.1:54321/calendar/v1/instructors/${ana.instructorId}.ics`);
    expect(init?.headers).toMatchObject({ apikey: 'public-key', authorization: 'Bearer session-token' });
    expect(d.invoke).toHaveBeenCalledWith('save_calendar_file', { fileName: 'Programari_Popescu_Ana.ics', content: ICS });
    expect(outcome).toEqual({ ok: true, message: 'Calendarul a fost salvat în folderul Descărcări: Programari_Popescu_Ana (2).ics' });
  });

  it('downloads the same bytes in a plain browser', async () => {
    const { d } = deps({ isDesktopApp: () => false });
    const outcome = await createCalendarExporter(d).exportCalendar(ana);
    expect(d.invoke).not.toHaveBeenCalled();
    const [blob, name] = (d.download as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(name).toBe('Programari_Popescu_Ana.ics');
    expect(await (blob as Blob).text()).toBe(ICS);
    expect(outcome.ok).toBe(true);
  });

  it.each([
    ['an expired session', {}, () => new Response(JSON.stringify({ error: 'Sesiune invalidă' }), { status: 401 }), 'Calendarul nu a putut fi exportat: Sesiunea a expirat. Autentificați-vă din nou.'],
    ['no session at all', { accessToken: async () => null }, () => new Response(ICS), 'Calendarul nu a putut fi exportat: Sesiunea a expirat. Autentificați-vă din nou.'],
    ['an unknown instructor', {}, () => new Response(JSON.stringify({ error: 'Instructorul nu a fost găsit.' }), { status: 404 }), 'Calendarul nu a putut fi exportat: Instructorul nu a fost găsit.'],
    ['a server error without words', {}, () => new Response('oops', { status: 502 }), 'Calendarul nu a putut fi exportat: Vă rugăm să încercați din nou.'],
    ['no network', {}, () => Promise.reject(new TypeError('Failed to fetch')), 'Calendarul nu a putut fi exportat: Nu există conexiune la internet sau serverul nu răspunde.'],
    ['a page that is not a calendar', {}, () => new Response('<html>proxy</html>'), 'Calendarul nu a putut fi exportat: Serverul nu a trimis un calendar. Vă rugăm să încercați din nou.'],
    ['the host refusing to write', { invoke: vi.fn(async () => { throw 'Could not find Downloads folder'; }) }, () => new Response(ICS), 'Calendarul nu a putut fi exportat: Vă rugăm să încercați din nou.']
  ] as const)('says so in Romanian on %s and saves nothing else', async (_what, extra, response, message) => {
    const { d } = deps(extra as Partial<ExportDeps>, response);
    const outcome = await createCalendarExporter(d).exportCalendar(ana);
    expect(outcome).toEqual({ ok: false, message });
    expect(d.download).not.toHaveBeenCalled();
  });
});
