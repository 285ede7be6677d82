/**
 * "Export calendar": the instructor's calendar as the back end writes it (the same calendar its
 * private address serves), read with the signed-in user's session and saved, byte for byte, into
 * Downloads as "Programari_Popescu_Ana.ics". Inside the desktop window the host writes the file
 * (never over one that is there); in a plain browser it is downloaded.
 */
import { inDownloads } from '$lib/documents/opening';
import { hostFailureText, noNetworkReason } from '$lib/shell/hostFailures';
import { logger } from '$lib/shell/logger';
import { namePart } from '../print/weekSheet';

export const EXPORT_FAILED = 'Calendarul nu a putut fi exportat: ';
export const SESSION_EXPIRED = 'Sesiunea a expirat. Autentificați-vă din nou.';
const SAVED = 'Calendarul a fost salvat';

/** "Programari_Popescu_Ana.ics", the names reduced to ASCII as the documents' names are. */
export function calendarFileName(lastName: string, firstName: string): string {
  const name = [namePart(lastName), namePart(firstName)].filter((p) => p !== '').join('_');
  return `Programari_${name || 'instructor'}.ics`;
}

/** The staff export's address of one instructor's calendar. */
export function exportAddress(backendUrl: string, instructorId: string): string {
  return `${backendUrl.replace(/\/+$/, '')}/calendar/v1/instructors/${encodeURIComponent(instructorId)}.ics`;
}

export interface ExportDeps {
  backendUrl: string;
  publicKey: string;
  accessToken: () => Promise<string | null>;
  fetch?: typeof fetch;
  isDesktopApp: () => boolean;
  invoke: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  download: (blob: Blob, fileName: string) => void;
}

export interface ExportRequest {
  instructorId: string;
  lastName: string;
  firstName: string;
}

export interface ExportOutcome {
  ok: boolean;
  message: string;
}

/** A refusal of the back end, in its own Romanian words when it gave them. */
class Refused extends Error {}

export function createCalendarExporter(deps: ExportDeps) {
  const doFetch = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));

  async function readCalendar(instructorId: string): Promise<string> {
    const token = await deps.accessToken();
    if (!token) throw new Refused(SESSION_EXPIRED);
    let response: Response;
    try {
      response = await doFetch(exportAddress(deps.backendUrl, instructorId), {
        headers: { apikey: deps.publicKey, authorization: `Bearer ${token}`, accept: 'text/calendar' }
      });
    } catch (failure) {
      logger.error('Calendar export request failed:', failure);
      throw new Refused(noNetworkReason);
    }
    if (!response.ok) {
      let said = '';
      try {
        const body = (await response.json()) as { error?: unknown };
        if (typeof body?.error === 'string') said = body.error;
      } catch {
        // no JSON answer: the status says enough
      }
      logger.error('Calendar export refused:', response.status, said);
      if (response.status === 401) throw new Refused(SESSION_EXPIRED);
      throw new Refused(said || 'Vă rugăm să încercați din nou.');
    }
    const text = await response.text();
    if (!text.startsWith('BEGIN:VCALENDAR')) throw new Refused('Serverul nu a trimis un calendar. Vă rugăm să încercați din nou.');
    return text;
  }

  async function exportCalendar(request: ExportRequest): Promise<ExportOutcome> {
    const fileName = calendarFileName(request.lastName, request.firstName);
    let text: string;
    try {
      text = await readCalendar(request.instructorId);
    } catch (failure) {
      if (failure instanceof Refused) return { ok: false, message: EXPORT_FAILED + failure.message };
      return { ok: false, message: hostFailureText(EXPORT_FAILED, failure) };
    }
    if (!deps.isDesktopApp()) {
      deps.download(new Blob([text], { type: 'text/calendar;charset=utf-8' }), fileName);
      return { ok: true, message: `${SAVED}: ${fileName}` };
    }
    try {
      const written = await deps.invoke<string>('save_calendar_file', { fileName, content: text });
      const name = written.slice(Math.max(written.lastIndexOf('/'), written.lastIndexOf('\\')) + 1) || fileName;
      return { ok: true, message: `${SAVED} ${inDownloads(name)}` };
    } catch (failure) {
      return { ok: false, message: hostFailureText(EXPORT_FAILED, failure) };
    }
  }

  return { exportCalendar };
}
