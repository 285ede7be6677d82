/**
 * The instructors' private calendar addresses, as the school's Admin manages them on the
 * instructors page: which instructors have one and since when, and a new address made by the back
 * end (which ends the old one). The back end answers the new address once and keeps only its
 * hash, so the page shows it once and never again. A back end without a public address (the one
 * on this computer) answers no address a phone could reach, and the page says why instead.
 */
import type { Backend } from '$lib/accounts/client';
import { SESSION_EXPIRED, serviceRequests, type ServiceDeps } from '$lib/accounts/serviceRequest';
import { formatDateRo } from '$lib/shell/format';
import { noNetworkReason } from '$lib/shell/hostFailures';
import { logger } from '$lib/shell/logger';
import { readStaffProfile } from '$lib/shell/session';

export const RENEW_FAILED = 'Adresa calendarului nu a putut fi creată: ';
export const SHOWN_ONCE =
  'Adresa este afișată doar acum: copiați-o și adăugați-o în calendarul de pe telefonul instructorului (abonare la calendar după adresă). Dacă o pierdeți, creați una nouă.';

export const NO_PUBLIC_ADDRESS =
  'Calendarul nu poate fi adăugat pe telefon: Tarvelin funcționează acum doar pe acest calculator, iar un telefon nu poate ajunge la el. Adresa de calendar pentru telefoanele instructorilor se poate crea atunci când școala folosește Tarvelin pe un server cu adresă publică (setarea „backendPublicUrl”).';

export interface CalendarAddressDeps extends ServiceDeps {
  client: Backend;
}

const AGAIN = 'Vă rugăm să încercați din nou.';

/** "Adresa actuală, creată la 14.12.2026, nu va mai funcționa…" when one exists; null otherwise. */
export function renewalQuestion(name: string, since: string | null): string | null {
  if (!since) return null;
  return `${name} are deja o adresă de calendar, creată la ${formatDateRo(since)}. Dacă creați una nouă, adresa veche nu va mai funcționa și calendarul trebuie adăugat din nou pe telefon. Continuați?`;
}

export function createCalendarAddresses(deps: CalendarAddressDeps) {
  const calendar = serviceRequests('/calendar/v1', deps, {
    signedOut: SESSION_EXPIRED,
    unreachable: noNetworkReason,
    refused: AGAIN,
    log: 'Calendar address'
  });

  /**
   * Whether the signed-in user is the Admin of `schoolId` (the school shown): only that Admin
   * may make an address, and only for the school's own instructors.
   */
  async function isAdminOf(schoolId: string | null): Promise<boolean> {
    if (!schoolId) return false;
    const { data } = await deps.client.auth.getSession();
    const authId = data.session?.user?.id;
    if (!authId) return false;
    const profile = await readStaffProfile(deps.client, authId);
    return profile?.userRole === 'Admin' && profile.schoolId === schoolId;
  }

  /** Instructor id → when its current address was made. */
  async function listSince(): Promise<Map<string, string>> {
    const { data, error } = await deps.client.rpc('instructor_calendar_addresses');
    if (error) throw error;
    const rows = (data ?? []) as { instructor_id: string; created_at: string }[];
    return new Map(rows.map((r) => [r.instructor_id, r.created_at]));
  }

  /**
   * A new private address of one instructor: the full address, to be shown once; null where the
   * back end has no public address.
   */
  async function renew(instructorId: string): Promise<{ ok: true; url: string | null } | { ok: false; message: string }> {
    let body: { url?: unknown; path?: unknown } | null;
    try {
      body = await calendar.json('POST', `/instructors/${encodeURIComponent(instructorId)}/token`);
    } catch (failure) {
      return { ok: false, message: RENEW_FAILED + (failure as Error).message };
    }
    if (typeof body?.url === 'string' && body.url !== '') return { ok: true, url: body.url };
    if (typeof body?.path === 'string' && body.path !== '') return { ok: true, url: null };
    logger.error('Calendar address answered without one');
    return { ok: false, message: RENEW_FAILED + AGAIN };
  }

  return { isAdminOf, listSince, renew };
}
