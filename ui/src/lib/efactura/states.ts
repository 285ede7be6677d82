/**
 * The e-Factura states and texts of the window, apart from the back end: the state of an
 * invoice in words, the answers read into them, the lines of "De urmărit", the files' names.
 */

import { formatDate } from '$lib/shell/format';
import { schoolMomentOf } from '$lib/shell/schoolTime';

export type EfacturaState = 'not_sent' | 'in_progress' | 'incomplete' | 'accepted' | 'refused' | 'overdue';

export const EFACTURA_STATE_LABELS: Readonly<Record<EfacturaState, string>> = Object.freeze({
  not_sent: 'Netransmisă',
  in_progress: 'În curs',
  incomplete: 'Date lipsă',
  accepted: 'Acceptată',
  refused: 'Respinsă',
  overdue: 'Depășit termenul'
});

/** The badge's look of a state (the classes of the list's other badges). */
export const EFACTURA_STATE_TONES: Readonly<Record<EfacturaState, string>> = Object.freeze({
  not_sent: 'bg-gray-100 text-gray-700',
  in_progress: 'bg-blue-100 text-blue-800',
  incomplete: 'bg-amber-100 text-amber-900',
  accepted: 'bg-green-100 text-green-800',
  refused: 'bg-red-100 text-red-800',
  overdue: 'bg-orange-100 text-orange-800'
});

export function isEfacturaState(value: unknown): value is EfacturaState {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(EFACTURA_STATE_LABELS, value);
}

/** The text of a state; an unknown code (a newer back end) reads as not sent, never as accepted. */
export function efacturaStateLabel(state: unknown): string {
  return isEfacturaState(state) ? EFACTURA_STATE_LABELS[state] : EFACTURA_STATE_LABELS.not_sent;
}

export interface EfacturaStates {
  connected: boolean;
  sendFrom: string | null;
  byInvoice: Map<string, EfacturaState>;
  /** the credit note's own state, for the invoices that have one */
  creditNotes: Map<string, EfacturaState>;
  /** the fields an invoice's document lacks ("Stradă, Oraș"), for the invoices that lack any */
  missing: Map<string, string>;
}

export const STATES_LOAD_FAILED = 'Starea e-Factura a facturilor nu a putut fi citită.';

/**
 * `get_efactura_states`' answer: {connected, send_from, states: [ids, codes, credit note codes,
 * missing fields]} (the last two null where there is none).
 */
export function statesFromAnswer(value: unknown): EfacturaStates {
  const v = value as { connected?: unknown; send_from?: unknown; states?: unknown } | null;
  const states = v?.states;
  if (!v || !Array.isArray(states) || states.length < 2 || !states.every((a) => Array.isArray(a)))
    throw new Error(STATES_LOAD_FAILED);
  const [ids, codes, credit = [], missing = []] = states as unknown[][];
  if (ids.length !== codes.length) throw new Error(STATES_LOAD_FAILED);
  const byInvoice = new Map<string, EfacturaState>();
  const creditNotes = new Map<string, EfacturaState>();
  const missingFields = new Map<string, string>();
  ids.forEach((id, i) => {
    const key = String(id);
    byInvoice.set(key, isEfacturaState(codes[i]) ? codes[i] : 'not_sent');
    if (credit[i] != null) creditNotes.set(key, isEfacturaState(credit[i]) ? credit[i] : 'not_sent');
    if (typeof missing[i] === 'string' && missing[i]) missingFields.set(key, missing[i] as string);
  });
  return {
    connected: v.connected === true,
    sendFrom: typeof v.send_from === 'string' ? v.send_from : null,
    byInvoice,
    creditNotes,
    missing: missingFields
  };
}

export interface EfacturaDocument {
  id: string;
  kind: 'invoice' | 'credit_note';
  state: 'queued' | 'sending' | 'uploaded' | 'accepted' | 'refused';
  upload_index: string | null;
  reasons: string[];
  last_error: string | null;
  /** the fields to fill in before it can be sent (a queued document), or null */
  missing?: string | null;
  /** why the last try failed, in Romanian, while it waits to be tried again */
  waiting_reason?: string | null;
  next_try_at?: string | null;
  xml_object: string | null;
  answer_object: string | null;
  answered_at: string | null;
}

/** The file names the window gives the stored files. */
export function storedFileName(invoiceNumber: string, kind: EfacturaDocument['kind'], answer: boolean): string {
  const safe = invoiceNumber.replace(/[^\p{L}\p{N}._-]+/gu, '_') || 'factura';
  const base = kind === 'credit_note' ? `${safe}-storno` : safe;
  return answer ? `${base}-raspuns-ANAF.zip` : `${base}.xml`;
}

export interface DueInvoice {
  invoice_id: string;
  invoice_number: string;
  invoice_date: string;
  /** the invoice's document or its credit note's (an older back end: the invoice's) */
  kind?: 'invoice' | 'credit_note';
  deadline: string;
  state: string;
  missing?: string | null;
  student_name: string | null;
}

export const SENT_INVOICE_KEPT = 'Factura a fost transmisă în e-Factura; corecturile se fac prin factură storno.';

/** When a waiting document is tried again, on the school's clock: "18.12.2026, ora 09:41". */
export function retryText(at: string | null | undefined): string {
  if (!at || Number.isNaN(Date.parse(at))) return '';
  const m = schoolMomentOf(at);
  return `${formatDate(m.date)}, ora ${m.time}`;
}

/** One document's own state in words, with the national system's index where it has one. */
export function documentStateText(
  doc: Pick<EfacturaDocument, 'state' | 'upload_index' | 'last_error' | 'missing' | 'waiting_reason' | 'next_try_at'>
): string {
  const index = doc.upload_index ? ` (index ${doc.upload_index})` : '';
  if (doc.state === 'queued' && doc.missing) return `Nu poate fi transmisă până nu completați: ${doc.missing}.`;
  if (doc.waiting_reason && doc.state !== 'accepted' && doc.state !== 'refused') {
    const when = retryText(doc.next_try_at);
    return `${doc.waiting_reason} Se reîncearcă automat${when ? ` pe ${when}` : ''}.`;
  }
  switch (doc.state) {
    case 'accepted':
      return `Acceptată de sistemul național${index}.`;
    case 'refused':
      return `Respinsă de sistemul național${index}.`;
    case 'uploaded':
      return `Trimisă${index}; se așteaptă răspunsul sistemului național.`;
    case 'sending':
      // An upload whose answer never came: the back end's note says what is known of it.
      return doc.last_error ? `Se verifică la ANAF. ${doc.last_error}` : 'Se trimite.';
    default:
      return doc.last_error ? 'În așteptare; trimiterea se reîncearcă automat.' : 'În așteptare pentru trimitere.';
  }
}

/** Whole days from `from` to `to` (YYYY-MM-DD, calendar days). */
function daysBetween(from: string, to: string): number {
  return Math.round((Date.parse(`${to}T00:00:00Z`) - Date.parse(`${from}T00:00:00Z`)) / 86400000);
}

export interface DueLine {
  key: string;
  href: string;
  what: string;
  when: string;
  tone: 'late' | 'today';
}

/** One line of "De urmărit" for an invoice not yet accepted whose fifth working day is today or past. */
export function dueLine(item: DueInvoice, today: string): DueLine {
  const late = daysBetween(item.deadline, today);
  const who = item.student_name ? ` (${item.student_name})` : '';
  const credit = item.kind === 'credit_note';
  const why =
    item.state === 'refused' ? ', respinsă' : item.state === 'incomplete' && item.missing ? `, lipsesc: ${item.missing}` : '';
  return {
    key: `efactura-${credit ? 'storno-' : ''}${item.invoice_id}`,
    href: `/dashboard/payments/${item.invoice_id}`,
    what: `${credit ? 'Factura storno a facturii' : 'Factura'} ${item.invoice_number}${who} nu este acceptată în e-Factura${why}`,
    when: late <= 0 ? 'termen azi' : late === 1 ? 'termen depășit de o zi' : `termen depășit de ${late} zile`,
    tone: late <= 0 ? 'today' : 'late'
  };
}
