/**
 * "Export calendar": the instructor's calendar as the back end writes it (the same calendar its
 * private address serves), read with the signed-in user's session and saved, byte for byte, into
 * Downloads as "Programari_Popescu_Ana.ics". Inside the desktop window the host writes the file
 * (never over one that is there); in a plain browser it is downloaded.
 */
import { SESSION_EXPIRED, ServiceRequestError, serviceRequests, type ServiceDeps } from '$lib/accounts/serviceRequest';
import { inDownloads } from '$lib/documents/opening';
import { hostFailureText, noNetworkReason } from '$lib/shell/hostFailures';
import { namePart } from '../print/weekSheet';

export const EXPORT_FAILED = 'Calendarul nu a putut fi exportat: ';
const SAVED = 'Calendarul a fost salvat';

/** "Programari_Popescu_Ana.ics", the names reduced to ASCII as the documents' names are. */
export function calendarFileName(lastName: string, firstName: string): string {
  const name = [namePart(lastName), namePart(firstName)].filter((p) => p !== '').join('_');
  return `Programari_${name || 'instructor'}.ics`;
}

/** The staff export's route of one instructor's calendar, under /calendar/v1. */
function exportRoute(instructorId: string): string {
  return `/instructors/${encodeURIComponent(instructorId)}.ics`;
}

export interface ExportDeps extends ServiceDeps {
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

/** A calendar the back end could not give, in its own Romanian words when it gave them. */
class Refused extends Error {}

export function createCalendarExporter(deps: ExportDeps) {
  const calendar = serviceRequests('/calendar/v1', deps, {
    signedOut: SESSION_EXPIRED,
    unreachable: noNetworkReason,
    refused: 'Vă rugăm să încercați din nou.',
    log: 'Calendar export'
  });

  async function readCalendar(instructorId: string): Promise<string> {
    let response: Response;
    try {
      response = await calendar.send('GET', exportRoute(instructorId), { headers: { accept: 'text/calendar' } });
    } catch (failure) {
      if (!(failure instanceof ServiceRequestError)) throw failure;
      throw new Refused(failure.status === 401 ? SESSION_EXPIRED : failure.message);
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
