/**
 * What the student file shows about a student, worked out without the page: the status badge,
 * the expiry warning, the header's category line, the overview's composed values and the tabs.
 */
import type { Student } from '$lib/accounts/rows';
import { formatDateRo } from '$lib/shell/format';
import { calendarDayOf, dayNumber, isoOf, localDayOf } from '$lib/shell/dates';

export const FILE_TABS = [
  { value: 'overview', label: 'Prezentare Generală' },
  { value: 'enrollments', label: 'Servicii' },
  { value: 'history', label: 'Istoric Grupe' },
  { value: 'payments', label: 'Plăți' },
  { value: 'documents', label: 'Documente' },
  { value: 'lessons', label: 'Lecții' },
  { value: 'file', label: 'Dosar' },
  { value: 'exams', label: 'Examene' }
] as const;

export type FileTab = (typeof FILE_TABS)[number]['value'];

/** The tab an address names: its `tab` parameter, `overview` when there is none. */
export function tabOfSearch(params: URLSearchParams): string {
  return params.get('tab') ?? 'overview';
}

/** The same address with another tab. */
export function addressWithTab(url: URL, tab: string): string {
  const next = new URL(url.href);
  next.searchParams.set('tab', tab);
  return `${next.pathname}${next.search}${next.hash}`;
}

const STUDENT_STATUS: Record<string, { label: string; classes: string }> = {
  active: { label: 'Activ', classes: 'bg-green-100 text-green-800' },
  completed: { label: 'Finalizat', classes: 'bg-blue-100 text-blue-800' },
  suspended: { label: 'Suspendat', classes: 'bg-yellow-100 text-yellow-800' },
  withdrawn: { label: 'Retras', classes: 'bg-red-100 text-red-800' },
  pending: { label: 'În așteptare', classes: 'bg-gray-100 text-gray-800' }
};

export function studentStatusBadge(status: string | null | undefined): { label: string; classes: string } {
  const known = status ? STUDENT_STATUS[status] : undefined;
  return known ?? { label: status ?? '', classes: 'bg-gray-100 text-gray-800' };
}

export const ID_DOCUMENT_LABELS: Readonly<Record<string, string>> = {
  carte_identitate: 'Carte de Identitate',
  pasaport: 'Pașaport',
  permis_studii: 'Permis unic de studii',
  permis_sedere: 'Permis unic de ședere'
};

export function idDocumentLabel(type: string | null | undefined): string {
  const key = type || 'carte_identitate';
  return ID_DOCUMENT_LABELS[key] ?? key;
}

type DateState = 'expired' | 'soon' | 'ok' | 'none';

function dateState(date: string | null | undefined, today: Date): DateState {
  if (!date) return 'none';
  const day = calendarDayOf(date);
  if (!day) return 'none';
  const days = dayNumber(day) - dayNumber(localDayOf(today));
  if (days < 0) return 'expired';
  if (days <= 30) return 'soon';
  return 'ok';
}

export interface ExpiryWarning {
  tone: 'red' | 'yellow';
  message: string;
}

/**
 * The one warning about the medical certificate and the identity document: red when either
 * has expired (before today), else yellow when either expires within 30 days.
 */
export function expiryWarning(
  medicalValidUntil: string | null | undefined,
  idExpiry: string | null | undefined,
  today: Date = new Date()
): ExpiryWarning | null {
  const medical = dateState(medicalValidUntil, today);
  const id = dateState(idExpiry, today);
  if (medical === 'expired' || id === 'expired') {
    if (medical === 'expired' && id === 'expired') {
      return { tone: 'red', message: 'Certificatul medical și cartea de identitate au expirat' };
    }
    if (medical === 'expired') {
      return { tone: 'red', message: `Certificatul medical a expirat la ${formatDateRo(medicalValidUntil)}` };
    }
    return { tone: 'red', message: `Cartea de identitate a expirat la ${formatDateRo(idExpiry)}` };
  }
  if (medical === 'soon' || id === 'soon') {
    if (medical === 'soon' && id === 'soon') {
      return { tone: 'yellow', message: 'Certificatul medical și cartea de identitate expiră în curând' };
    }
    if (medical === 'soon') {
      return { tone: 'yellow', message: `Certificatul medical expiră în curând (${formatDateRo(medicalValidUntil)})` };
    }
    return { tone: 'yellow', message: `Cartea de identitate expiră în curând (${formatDateRo(idExpiry)})` };
  }
  return null;
}

/** The codes of the active enrolments' categories, first enrolled first, without repeats. */
export function activeCategoryCodes(
  rows: ReadonlyArray<{ category: { code: string | null } | null }>
): string[] {
  const codes: string[] = [];
  for (const row of rows) {
    const code = row.category?.code;
    if (code && !codes.includes(code)) codes.push(code);
  }
  return codes;
}

/** The header's "Categorie:" value, or null when there is nothing to show. */
export function headerCategory(activeCodes: readonly string[], ownCode: string | null | undefined): string | null {
  if (activeCodes.length > 0) return activeCodes.join(', ');
  return ownCode ? ownCode : null;
}

const present = (v: string | null | undefined): v is string => typeof v === 'string' && v.trim() !== '';

/** Street, number, block and flat as one line ("Str. Mare, nr. 3, bl. A, ap. 4"), or "". */
export function streetLine(s: Pick<Student, 'address' | 'address_number' | 'bloc' | 'apartament'>): string {
  const parts: string[] = [];
  if (present(s.address)) parts.push(s.address);
  if (present(s.address_number)) parts.push(`nr. ${s.address_number}`);
  if (present(s.bloc)) parts.push(`bl. ${s.bloc}`);
  if (present(s.apartament)) parts.push(`ap. ${s.apartament}`);
  return parts.join(', ');
}

export function hasAddress(s: Student): boolean {
  return [s.address, s.address_number, s.bloc, s.apartament, s.city, s.county, s.postal_code].some(present);
}

export function hasIdDocument(s: Student): boolean {
  return [s.id_series, s.id_number, s.id_issue_date, s.id_expiry_date, s.id_issued_by].some(present);
}

export function hasMedical(s: Student): boolean {
  return [s.medical_certificate_date, s.medical_certificate_valid_until, s.medical_facility, s.criminal_record_valid_until].some(
    present
  );
}

/** The identity document's number line: its label and value. */
export function idNumberPair(s: Pick<Student, 'id_series' | 'id_number'>): { label: string; value: string } | null {
  const value = [s.id_series, s.id_number].filter(present).join(' ');
  if (!value) return null;
  return { label: present(s.id_series) ? 'Serie și Număr' : 'Număr', value };
}

/** The local calendar day of a stored time stamp ("2025-03-09T22:30:00Z" -> "2025-03-10" in Bucharest). */
export function dayOfTimestamp(ts: string | null | undefined): string {
  const day = ts ? calendarDayOf(ts) : null;
  return day ? isoOf(day) : '';
}

/** The Romanian message for a failed read of the student. */
export function studentLoadErrorMessage(error: unknown, describe: (e: unknown, fallback: string) => string): string {
  const code = (error as { code?: unknown } | null)?.code;
  if (code === 'PGRST116') return 'Cursantul nu a fost găsit sau nu aparține școlii selectate';
  if (code === '22P02') return 'Cursantul nu a fost găsit';
  return describe(error, 'Nu s-a putut încărca cursantul');
}

export function pageTitle(student: Pick<Student, 'first_name' | 'last_name'> | null): string {
  return student ? `${student.first_name} ${student.last_name} - Tarvelin` : 'Cursant - Tarvelin';
}
