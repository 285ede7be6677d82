/**
 * e-Factura in the window: the state of each invoice as the list and the detail show it, the
 * detail's documents with the national system's reasons and the stored files, "Trimite" and
 * "Retrimite", and the connection of the school.
 * The back end sends by itself; the window only reads, asks and shows.
 */
import { signedIn, supabase } from '$lib/accounts/client';
import { SESSION_EXPIRED, ServiceRequestError, serviceRequests } from '$lib/accounts/serviceRequest';
import { downloadBlob } from '$lib/shell/download';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { readStaffProfile } from '$lib/shell/session';
import {
  STATES_LOAD_FAILED,
  statesFromAnswer,
  type DueInvoice,
  type EfacturaDocument,
  type EfacturaState,
  type EfacturaStates
} from './states';

export * from './states';

export async function loadEfacturaStates(schoolId: string, today: string): Promise<EfacturaStates> {
  const { data, error } = await supabase.rpc('get_efactura_states', { p_school_id: schoolId, p_today: today });
  if (error) {
    logger.error('e-Factura states failed:', error);
    throw new Error(STATES_LOAD_FAILED);
  }
  return statesFromAnswer(data);
}

/** The credit note's own state, day and deadline, beside its invoice's. */
export interface EfacturaCreditNote {
  state: EfacturaState;
  issue_date: string | null;
  deadline: string | null;
  can_resend: boolean;
}

export interface EfacturaDetail {
  state: EfacturaState;
  deadline: string;
  connected: boolean;
  send_from: string | null;
  /** an invoice of 0 RON: not sent to e-Factura */
  zero_total?: boolean;
  can_send: boolean;
  can_resend: boolean;
  credit_note?: EfacturaCreditNote | null;
  documents: EfacturaDocument[];
}

export async function loadEfacturaDetail(invoiceId: string, today: string): Promise<EfacturaDetail | null> {
  const { data, error } = await supabase.rpc('get_efactura_invoice', { p_invoice_id: invoiceId, p_today: today });
  if (error) {
    logger.error('e-Factura detail failed:', error);
    throw new Error('Starea e-Factura a facturii nu a putut fi citită.');
  }
  return (data as EfacturaDetail | null) ?? null;
}

/** Calls to the back end's /efactura/v1 as the signed-in user; the Romanian refusal on failure. */
const service = serviceRequests('/efactura/v1', signedIn, {
  signedOut: SESSION_EXPIRED,
  unreachable: 'Serverul nu poate fi contactat. Verificați conexiunea și încercați din nou.',
  refused: 'Cererea nu a reușit. Încercați din nou.',
  log: 'e-Factura'
});
const call = (method: 'GET' | 'POST', route: string, body?: unknown) => service.json<unknown>(method, route, { body });

/**
 * "Trimite" / "Retrimite" of the invoice or of its credit note: queued in the database (the
 * refusal's reasons put aside at once), then the sending loop is woken without waiting for it.
 */
export async function sendInvoice(invoiceId: string, kind: EfacturaDocument['kind'] = 'invoice'): Promise<void> {
  const { error } = await supabase.rpc('efactura_send_invoice', { p_invoice_id: invoiceId, p_kind: kind });
  if (error) throw new Error(getErrorMessage(error));
  void call('POST', '/send', {}).catch((failure) => logger.warn('e-Factura wake failed:', failure));
}

/** A refusal of one field of a form: the field's name and the sentence shown under it. */
export class FieldRefusal extends Error {
  constructor(
    message: string,
    readonly field: string
  ) {
    super(message);
  }
}

/** The authorisation page's address for connecting `schoolId` (its Admin's, or a super administrator's). */
export async function startConnection(sendFrom: string, schoolId: string): Promise<string> {
  let answer: { url?: unknown };
  try {
    answer = (await call('POST', '/connect', { send_from: sendFrom, school_id: schoolId })) as { url?: unknown };
  } catch (failure) {
    const field = failure instanceof ServiceRequestError ? failure.answer?.field : null;
    if (typeof field === 'string' && failure instanceof Error) throw new FieldRefusal(failure.message, field);
    throw failure;
  }
  if (typeof answer?.url !== 'string') throw new Error('Serverul nu a dat adresa de autorizare.');
  return answer.url;
}

/** "Deconectează" of `schoolId` (by its Admin, or a super administrator): its tokens removed on the server, nothing more sent. */
export async function disconnect(schoolId: string): Promise<void> {
  await call('POST', '/disconnect', { school_id: schoolId });
}

export interface EfacturaConnection {
  send_from: string;
  connected_at: string;
  last_error: string | null;
}

export async function loadConnection(schoolId: string): Promise<EfacturaConnection | null> {
  const { data, error } = await supabase
    .from('efactura_connections')
    .select('send_from, connected_at, last_error')
    .eq('school_id', schoolId)
    .maybeSingle();
  if (error) throw new Error('Conexiunea e-Factura nu a putut fi citită.');
  return (data as EfacturaConnection | null) ?? null;
}

/** A stored file ("Descarcă XML", "Descarcă răspunsul ANAF") into Downloads. */
export async function downloadStored(object: string, fileName: string): Promise<void> {
  const { data, error } = await supabase.storage.from('efactura').download(object);
  if (error || !data) throw new Error('Fișierul nu a putut fi descărcat.');
  downloadBlob(data, fileName);
}

export async function loadDueInvoices(schoolId: string, today: string): Promise<DueInvoice[]> {
  const { data, error } = await supabase.rpc('get_efactura_due', { p_school_id: schoolId, p_today: today });
  if (error) throw new Error('Facturile de transmis în e-Factura nu au putut fi citite.');
  return Array.isArray(data) ? (data as DueInvoice[]) : [];
}

/** Whether the signed-in user is the Admin of `schoolId` (read from their live users row). */
export async function isAdminOf(schoolId: string): Promise<boolean> {
  const authId = (await supabase.auth.getSession()).data.session?.user?.id;
  if (!authId || !schoolId) return false;
  const profile = await readStaffProfile(supabase, authId).catch(() => null);
  return profile?.userRole === 'Admin' && profile.schoolId === schoolId;
}

