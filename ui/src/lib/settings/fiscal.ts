/**
 * The school's fiscal data for its electronic invoices (tab "e-Factura"): whether it pays VAT and
 * at what rate, or why its services carry none; its account; where it is (the county's ISO
 * 3166-2:RO code, București with its sector); whether invoices name the student by the CNP. The
 * form is filled from the `schools` row, checked field by field, and turned into the patch of the
 * school and of the training services whose VAT differs from the school's.
 */
import type { Category, School } from '$lib/accounts/rows';
import { romanianCounties } from '$lib/shell/counties';
import { XML_FORBIDDEN_MESSAGE, hasXmlForbiddenCharacter } from '$lib/shell/validators';

export type ExemptionCategory = 'O' | 'E';
/** A service's VAT: the school's rate, a rate of its own, or exempt. */
export type ServiceVat = 'school' | 'rate' | 'exempt';

export interface FiscalForm {
  vat_payer: boolean;
  /** Percent as typed ("21", "9,5"). */
  vat_rate: string;
  vat_exemption_category: ExemptionCategory;
  vat_exemption_reason: string;
  iban: string;
  bank_name: string;
  city: string;
  county: string;
  /** "1" … "6" for București, else empty. */
  sector: string;
  invoice_buyer_cnp: boolean;
}

export interface ServiceVatForm {
  id: string;
  label: string;
  vat: ServiceVat;
  rate: string;
}

/** The school row with the fiscal columns this tab reads and writes. */
export type FiscalSchool = School & {
  vat_payer?: boolean | null;
  vat_rate?: number | string | null;
  vat_exemption_category?: string | null;
  vat_exemption_reason?: string | null;
  iban?: string | null;
  bank_name?: string | null;
  sector?: number | null;
  invoice_buyer_cnp?: boolean | null;
};

export type FiscalCategory = Category & { vat_category?: string | null; vat_rate?: number | string | null };

export const DEFAULT_VAT_RATE = '21';
/** The format's code for a person whose CNP the invoice does not give. */
export const NO_CNP = '0000000000000';

export const FISCAL_TEXTS = Object.freeze({
  ibanShape: 'Contul IBAN trebuie să înceapă cu RO și să aibă 24 de caractere',
  ibanCheck: 'Contul IBAN nu este valid: cifrele de control nu se potrivesc',
  rate: 'Cota TVA trebuie să fie un număr mai mare ca 0 și mai mic ca 100, cu cel mult două zecimale',
  reasonMissing: 'Scrieți motivul scutirii de TVA',
  reasonTooLong: 'Motivul scutirii de TVA poate avea cel mult 100 de caractere',
  bankTooLong: 'Numele băncii poate avea cel mult 100 de caractere',
  cityTooLong: 'Localitatea școlii poate avea cel mult 60 de caractere',
  sectorMissing: 'Alegeți sectorul școlii',
  saved: 'Datele fiscale au fost salvate cu succes!',
  saveFailed: 'Eroare la salvarea datelor fiscale',
  loadFailed: 'Eroare la încărcarea datelor fiscale'
});

/** ISO 3166-2:RO codes of the counties in the county list's order. */
const COUNTY_CODES: readonly string[] = Object.freeze([
  'AB', 'AR', 'AG', 'BC', 'BH', 'BN', 'BT', 'BR', 'BV', 'B', 'BZ', 'CL', 'CS', 'CJ', 'CT', 'CV', 'DB', 'DJ', 'GL',
  'GR', 'GJ', 'HR', 'HD', 'IL', 'IS', 'IF', 'MM', 'MH', 'MS', 'NT', 'OT', 'PH', 'SJ', 'SM', 'SB', 'SV', 'TR', 'TM',
  'TL', 'VL', 'VS', 'VN'
]);

/** A county name as people type it: lower case, no diacritics, dashes as blanks. */
function foldName(s: string): string {
  return s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[-_,\s]+/g, ' ')
    .trim();
}

/** "RO-CJ" for "Cluj", "RO-B" for "București" (any case, with or without diacritics); null when unknown. */
export function countyCode(county: string | null | undefined): string | null {
  const key = foldName(county ?? '');
  if (key === '') return null;
  const i = romanianCounties.findIndex((name) => foldName(name) === key);
  if (i >= 0) return `RO-${COUNTY_CODES[i]}`;
  if (key.startsWith('bucuresti ') || key === 'municipiul bucuresti') return 'RO-B';
  return null;
}

/** The IBAN as it is stored: without blanks, in capitals. */
export function normalizeIban(iban: string): string {
  return iban.replace(/\s+/g, '').toUpperCase();
}

/** Why an IBAN is refused (empty is allowed: it is asked for before sending), or null. */
export function ibanProblem(iban: string): string | null {
  const s = normalizeIban(iban);
  if (s === '') return null;
  if (!s.startsWith('RO') || s.length !== 24) return FISCAL_TEXTS.ibanShape;
  if (!/^RO[0-9]{2}[A-Z]{4}[0-9A-Z]{16}$/.test(s)) return FISCAL_TEXTS.ibanCheck;
  // ISO 13616: the first four characters moved to the end, letters as 10–35, modulo 97 is 1
  const moved = s.slice(4) + s.slice(0, 4);
  let rest = 0;
  for (const ch of moved) {
    const n = ch >= 'A' ? ch.charCodeAt(0) - 55 : ch.charCodeAt(0) - 48;
    rest = (n >= 10 ? rest * 100 + n : rest * 10 + n) % 97;
  }
  return rest === 1 ? null : FISCAL_TEXTS.ibanCheck;
}

/** A rate typed with a comma or a point, as a number; null when it is not one the format takes. */
export function parseRate(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (!/^[0-9]{1,2}(\.[0-9]{1,2})?$/.test(t)) return null;
  const n = Number(t);
  return n > 0 && n < 100 ? n : null;
}

function rateText(v: number | string | null | undefined, fallback: string): string {
  if (v === null || v === undefined || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? String(n).replace('.', ',') : fallback;
}

export function fiscalFormOf(row: FiscalSchool): FiscalForm {
  return {
    vat_payer: row.vat_payer === true,
    vat_rate: rateText(row.vat_rate, DEFAULT_VAT_RATE),
    vat_exemption_category: row.vat_exemption_category === 'E' ? 'E' : 'O',
    vat_exemption_reason: row.vat_exemption_reason ?? '',
    iban: row.iban ?? '',
    bank_name: row.bank_name ?? '',
    city: row.city ?? '',
    county: row.county ?? '',
    sector: row.sector && row.sector >= 1 && row.sector <= 6 ? String(row.sector) : '',
    invoice_buyer_cnp: row.invoice_buyer_cnp !== false
  };
}

export function serviceVatFormOf(c: FiscalCategory): ServiceVatForm {
  const vat: ServiceVat = c.vat_category === 'E' ? 'exempt' : c.vat_rate !== null && c.vat_rate !== undefined ? 'rate' : 'school';
  return { id: c.id, label: `${c.code} — ${c.name}`, vat, rate: rateText(c.vat_rate, '') };
}

/** Whether some service is exempt, or the school itself pays no VAT: an exemption reason is then asked for. */
function exemptionUsed(form: FiscalForm, services: readonly ServiceVatForm[]): boolean {
  return form.vat_payer ? services.some((s) => s.vat === 'exempt') : form.vat_exemption_category === 'E';
}

export type FiscalField = keyof FiscalForm | `service:${string}`;

/** Every field's problem, by field; empty when the form can be saved. */
export function fiscalProblems(form: FiscalForm, services: readonly ServiceVatForm[] = []): Partial<Record<FiscalField, string>> {
  const out: Partial<Record<FiscalField, string>> = {};
  if (form.vat_payer && parseRate(form.vat_rate) === null) out.vat_rate = FISCAL_TEXTS.rate;
  const reason = form.vat_exemption_reason.trim();
  if (reason.length > 100) out.vat_exemption_reason = FISCAL_TEXTS.reasonTooLong;
  else if (reason === '' && exemptionUsed(form, services)) out.vat_exemption_reason = FISCAL_TEXTS.reasonMissing;
  const iban = ibanProblem(form.iban);
  if (iban) out.iban = iban;
  if (form.bank_name.trim().length > 100) out.bank_name = FISCAL_TEXTS.bankTooLong;
  if (form.city.trim().length > 60) out.city = FISCAL_TEXTS.cityTooLong;
  if (countyCode(form.county) === 'RO-B' && form.sector === '') out.sector = FISCAL_TEXTS.sectorMissing;
  if (form.vat_payer)
    for (const s of services) if (s.vat === 'rate' && parseRate(s.rate) === null) out[`service:${s.id}`] = FISCAL_TEXTS.rate;
  // the texts go into the school's electronic invoices, which cannot carry a control character
  for (const field of ['vat_exemption_reason', 'iban', 'bank_name', 'city'] as const)
    if (hasXmlForbiddenCharacter(form[field])) out[field] = XML_FORBIDDEN_MESSAGE;
  return out;
}

/** The school's columns as the form sets them. */
export function fiscalPatch(form: FiscalForm) {
  const rate = parseRate(form.vat_rate);
  const bucharest = countyCode(form.county) === 'RO-B';
  return {
    vat_payer: form.vat_payer,
    ...(rate !== null ? { vat_rate: rate } : {}),
    vat_exemption_category: form.vat_payer ? null : form.vat_exemption_category,
    vat_exemption_reason: form.vat_exemption_reason.trim() || null,
    iban: normalizeIban(form.iban) || null,
    bank_name: form.bank_name.trim() || null,
    city: form.city.trim() || null,
    county: form.county.trim() || null,
    sector: bucharest && form.sector !== '' ? Number(form.sector) : null,
    invoice_buyer_cnp: form.invoice_buyer_cnp
  };
}

/** The VAT columns of one service as its row of the form sets them. */
export function serviceVatPatch(s: ServiceVatForm): { vat_category: 'S' | 'E' | null; vat_rate: number | null } {
  if (s.vat === 'exempt') return { vat_category: 'E', vat_rate: null };
  if (s.vat === 'rate') return { vat_category: 'S', vat_rate: parseRate(s.rate) };
  return { vat_category: null, vat_rate: null };
}

/** The services whose VAT the form changed, with their patches. */
export function changedServices(before: readonly ServiceVatForm[], after: readonly ServiceVatForm[]) {
  const old = new Map(before.map((s) => [s.id, JSON.stringify(serviceVatPatch(s))]));
  return after
    .map((s) => ({ id: s.id, patch: serviceVatPatch(s) }))
    .filter((s) => old.get(s.id) !== JSON.stringify(s.patch));
}

/** The invoice series: the prefix the invoice numbers are made with ("INV" when none is set). */
export function invoiceSeriesOf(settings: unknown): string {
  const prefix = (settings as { invoice_settings?: { invoice_prefix?: unknown } } | null)?.invoice_settings?.invoice_prefix;
  return typeof prefix === 'string' && prefix.trim() !== '' ? prefix.trim() : 'INV';
}
