// Money, percent and date formats of the interface (Romanian notation), the payment-method
// labels and the status colours. Numbers are formatted by hand rather than through Intl so that
// every web engine shows the same text: "." between thousands, "," before the decimals.

import { calendarDayOf, displayFromParts } from './dates';

export { daysUntil, isoDateYearsAgo, isoDateYearsAhead, todayIso, toLocalIsoDate } from './dates';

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
