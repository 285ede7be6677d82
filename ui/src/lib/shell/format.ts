// Money, percent and date formats of the interface (Romanian notation), the payment-method
// labels and the status colours. Numbers are formatted by hand rather than through Intl so that
// every web engine shows the same text: "." between thousands, "," before the decimals.

import { calendarDayOf, displayFromParts } from './dates';

export { daysUntil, isoDateYearsAgo, isoDateYearsAhead, computerTodayIso, toLocalIsoDate } from './dates';

/** No-break space, written before the per-cent sign. */
export const NBSP = '\u00a0';

interface RoundedDecimal {
  negative: boolean;
  /** integer digits, without leading zeros (at least "0") */
  integer: string;
  /** exactly the requested number of fraction digits */
  fraction: string;
}

/**
 * Rounds a number to a count of decimals, halves away from zero, working on the shortest
 * decimal text that reads back as the same number (so 1.005 and -12.345 round as written).
 */
export function roundDecimal(value: number, decimals: number): RoundedDecimal {
  const m = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(Math.abs(value).toString());
  if (!m) return { negative: false, integer: '0', fraction: '0'.repeat(decimals) };
  const digits = m[1] + (m[2] ?? '');
  const point = m[1].length + Number(m[3] ?? 0);
  let integer: string;
  let fraction: string;
  if (point <= 0) {
    integer = '0';
    fraction = '0'.repeat(-point) + digits;
  } else if (point >= digits.length) {
    integer = digits + '0'.repeat(point - digits.length);
    fraction = '';
  } else {
    integer = digits.slice(0, point);
    fraction = digits.slice(point);
  }
  const kept = (fraction + '0'.repeat(decimals)).slice(0, decimals);
  const next = fraction.charAt(decimals);
  let scaled = BigInt(integer + kept);
  if (next !== '' && next >= '5') scaled += 1n;
  const text = scaled.toString().padStart(decimals + 1, '0');
  const intPart = text.slice(0, text.length - decimals);
  const fracPart = text.slice(text.length - decimals);
  const isZero = scaled === 0n;
  return { negative: value < 0 && !isZero, integer: intPart, fraction: fracPart };
}

function groupThousands(integer: string): string {
  return integer.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

function toFiniteNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

/** 1234.5 → "1.234,50 RON"; two decimals, halves away from zero. An absent amount shows as 0. */
export function formatCurrency(amount: number | string | null | undefined): string {
  const r = roundDecimal(toFiniteNumber(amount), 2);
  return `${r.negative ? '-' : ''}${groupThousands(r.integer)},${r.fraction} RON`;
}

/**
 * 45.5 → "45,5 %" (no-break space before "%"); at most `maxDecimals` decimals (one unless
 * asked), no trailing zeros.
 */
export function formatPercent(percent: number | string | null | undefined, maxDecimals = 1): string {
  const r = roundDecimal(toFiniteNumber(percent), maxDecimals);
  const fraction = r.fraction.replace(/0+$/, '');
  const decimals = fraction === '' ? '' : `,${fraction}`;
  return `${r.negative ? '-' : ''}${groupThousands(r.integer)}${decimals}${NBSP}%`;
}

/**
 * A percentage as stored (a discount, an instalment's share): with its own decimals, up to the
 * two the database keeps, so that 12.25 reads "12,25 %" beside an amount computed from it.
 */
export function formatStoredPercent(percent: number | string | null | undefined): string {
  return formatPercent(percent, 2);
}

/**
 * dd.mm.yyyy of a date: a "yyyy-mm-dd" text is that calendar day; a Date or a date-and-time
 * text shows the local day of its instant. Anything that names no date gives an empty text.
 */
export function formatDate(date: Date | string): string {
  const d = calendarDayOf(date);
  return d ? displayFromParts(d.year, d.month, d.day) : '';
}

/** Like `formatDate`, for optional dates: nothing, an empty text or no date give "". */
export function formatDateRo(date: Date | string | null | undefined): string {
  return date === null || date === undefined ? '' : formatDate(date);
}

/** A count of days: "1 zi", "0 zile", "5 zile", "-1 zi". */
export function dayCount(n: number): string {
  return `${n} ${Math.abs(n) === 1 ? 'zi' : 'zile'}`;
}

const paymentMethodLabels: Readonly<Record<string, string>> = {
  cash: 'Numerar',
  card: 'Card',
  transfer: 'Transfer bancar',
  other: 'Altele'
};

/** Romanian label of a payment method key; an unknown key is returned unchanged. */
export function paymentMethodLabel(key: string): string {
  return Object.hasOwn(paymentMethodLabels, key) ? paymentMethodLabels[key] : key;
}

const badgeClasses: Readonly<Record<string, string>> = {
  paid: 'bg-green-100 text-green-800',
  pending: 'bg-yellow-100 text-yellow-800',
  overdue: 'bg-red-100 text-red-800'
};
const neutralBadgeClasses = 'bg-gray-100 text-gray-800';

/** Background and text colour classes of a status pill; grey for anything but paid/pending/overdue. */
export function statusBadgeClasses(status: string | null | undefined): string {
  return status && Object.hasOwn(badgeClasses, status) ? badgeClasses[status] : neutralBadgeClasses;
}

/**
 * What a number field's text was read as: a number (null for an empty field), or why it cannot
 * be one ("unreadable": not one number; "decimals": more decimals than the field keeps).
 */
export type NumberReading = { ok: true; value: number | null } | { ok: false; fault: 'unreadable' | 'decimals' };

// An integer part with no separators, with "." between groups of three, or with blanks between them.
const PLAIN = /^\d+$/;
const DOT_GROUPS = /^\d{1,3}(?:\.\d{3})+$/;
const BLANK_GROUPS = /^\d{1,3}(?: \d{3})+$/;

/**
 * Reads a number as a Romanian reader reads it, with "," before the decimals and "." (or a
 * blank) between thousands, as `formatCurrency` writes it; the written forms every keyboard
 * gives are read too:
 *   "2.850" and "1.000" are 2850 and 1000 ("." followed by three digits groups thousands);
 *   "2.850,50", "2850,5" and "2 850,50" are 2850.5;
 *   "2850.50" and "2.85" are 2850.5 and 2.85 (a single "." not followed by three digits, or after
 *   four or more digits, stands before the decimals);
 *   "2,850.50", "1.2.3", "12,25%", "30 lei", "3O" and "1,2,3" are no number: refused, never guessed.
 * Decimals are counted as written ("2,850" has three) and more than `decimals` are refused.
 * A leading "-" is kept, so that a field's own lower limit can name the fault.
 */
export function readNumber(text: string | number | null | undefined, decimals = 2): NumberReading {
  if (text === null || text === undefined) return { ok: true, value: null };
  if (typeof text === 'number') {
    if (!Number.isFinite(text)) return { ok: false, fault: 'unreadable' };
    const r = roundDecimal(text, decimals);
    const back = Number(`${r.negative ? '-' : ''}${r.integer}.${r.fraction || '0'}`);
    return back === text ? { ok: true, value: text } : { ok: false, fault: 'decimals' };
  }
  let s = text.replace(/[\u00a0\u202f\u2009]/g, ' ').trim();
  if (s === '') return { ok: true, value: null };
  const sign = s.startsWith('-') ? '-' : '';
  if (sign) s = s.slice(1).trimStart();
  let integer: string;
  let fraction: string | null = null;
  const comma = s.split(',');
  if (comma.length > 2) return { ok: false, fault: 'unreadable' };
  if (comma.length === 2) {
    // "2.850,50", "2 850,50", "2850,5"
    [integer, fraction] = comma;
    if (!(PLAIN.test(integer) || DOT_GROUPS.test(integer) || BLANK_GROUPS.test(integer))) return { ok: false, fault: 'unreadable' };
  } else if (DOT_GROUPS.test(s) && !s.startsWith('0')) {
    // "2.850", "12.500.000": every "." groups thousands
    integer = s;
  } else if (s.includes('.')) {
    // "2850.50", "2.85": a single "." before the decimals
    const dot = s.split('.');
    if (dot.length > 2) return { ok: false, fault: 'unreadable' };
    [integer, fraction] = dot;
    if (!(PLAIN.test(integer) || BLANK_GROUPS.test(integer))) return { ok: false, fault: 'unreadable' };
  } else {
    integer = s;
    if (!(PLAIN.test(integer) || BLANK_GROUPS.test(integer))) return { ok: false, fault: 'unreadable' };
  }
  if (fraction === null) fraction = '';
  else if (!PLAIN.test(fraction)) return { ok: false, fault: 'unreadable' };
  if (fraction.length > decimals) return { ok: false, fault: 'decimals' };
  const value = Number(`${sign}${integer.replace(/[. ]/g, '')}.${fraction || '0'}`);
  return Number.isFinite(value) ? { ok: true, value: value === 0 ? 0 : value } : { ok: false, fault: 'unreadable' };
}

/**
 * The number a field's text holds, read as `readNumber` reads it; null for an empty field and
 * NaN for a text that is no number, so that a caller's check refuses it rather than reading 0.
 */
export function numberOfText(text: string | number | null | undefined, decimals = 2): number | null {
  const r = readNumber(text, decimals);
  return r.ok ? r.value : NaN;
}

/**
 * A limit of a number field as its message names it: "." between thousands, "," before the
 * decimals the limit has (9999999999.99 → "9.999.999.999,99", 0.01 → "0,01", 100 → "100").
 */
export function formatLimit(value: number): string {
  const r = roundDecimal(value, 6);
  const fraction = r.fraction.replace(/0+$/, '');
  return `${r.negative ? '-' : ''}${groupThousands(r.integer)}${fraction === '' ? '' : `,${fraction}`}`;
}

/** The largest amount a money column (numeric(12,2)) holds. */
export const AMOUNT_MAX = 9_999_999_999.99;

/** The largest whole number an integer column holds. */
export const WHOLE_MAX = 2_147_483_647;

/**
 * A number as a field shows it for editing, so that `readNumber` reads it back as itself: no
 * grouping, "," before the decimals, an amount's two decimals kept (2850.5 → "2850,50"), finer
 * decimals as far as the field keeps them (33.333 → "33,333"); 30 → "30"; nothing → "".
 */
export function numberFieldText(value: number | string | null | undefined, decimals = 2): string {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return '';
  if (Number.isInteger(n)) return String(n);
  const r = roundDecimal(n, Math.max(decimals, 0));
  const fraction = r.fraction.length > 2 ? r.fraction.replace(/0+$/, '').padEnd(2, '0') : r.fraction;
  return fraction === '' ? `${r.negative ? '-' : ''}${r.integer}` : `${r.negative ? '-' : ''}${r.integer},${fraction}`;
}
