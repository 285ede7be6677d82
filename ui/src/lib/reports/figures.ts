// The arithmetic of the reports that needs no back end: month buckets, category labels, the
// fully-paid rule and document expiry marks. Calendar days are handled as yyyy-mm-dd texts.

import { toBani } from '$lib/shell/money';
import { addDays, calendarDayOf, dayNumber, daysInMonth, isoFromParts, parseIsoDay } from '$lib/shell/dates';

/** Both bounds inclusive, yyyy-mm-dd; an empty or missing bound is not applied. */
export interface ReportPeriod {
  from?: string | null;
  to?: string | null;
}

export interface MonthBucket {
  /** yyyy-mm */
  key: string;
  /** "ian. 2026" */
  label: string;
}

export interface ChartPoint {
  label: string;
  value: number;
}

const SHORT_MONTHS = ['ian.', 'feb.', 'mar.', 'apr.', 'mai', 'iun.', 'iul.', 'aug.', 'sept.', 'oct.', 'nov.', 'dec.'];

function yearMonth(text: string): { year: number; month: number } | null {
  const m = /^(\d{4})-(\d{2})/.exec(text);
  if (!m) return null;
  const month = Number(m[2]);
  return month >= 1 && month <= 12 ? { year: Number(m[1]), month } : null;
}

export function monthKey(year: number, month: number): string {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}`;
}

export function monthLabel(year: number, month: number): string {
  return `${SHORT_MONTHS[month - 1]} ${String(year).padStart(4, '0')}`;
}

/** The month of a stored date text: its first seven characters. */
export function monthKeyOf(date: string | null | undefined): string {
  return typeof date === 'string' ? date.slice(0, 7) : '';
}

export interface MonthBuckets {
  buckets: MonthBucket[];
  /** the read range, both inclusive */
  from: string;
  to: string;
}

/**
 * The months of a monthly series. Without a start the series ends `months` months back from
 * today's month; without an end it runs to today's month. The read range follows the period
 * where it is given and covers whole months where it is not (future days of this month too).
 */
export function buildMonthBuckets(months: number, period: ReportPeriod | undefined, today: string): MonthBuckets {
  const now = yearMonth(today) ?? { year: 1970, month: 1 };
  const fromText = period?.from || '';
  const toText = period?.to || '';
  const fromMonth = fromText ? yearMonth(fromText) : null;
  const toMonth = toText ? yearMonth(toText) : null;

  let start: { year: number; month: number };
  if (fromMonth) start = fromMonth;
  else {
    const index = now.year * 12 + (now.month - 1) - (Math.max(1, Math.floor(months)) - 1);
    start = { year: Math.floor(index / 12), month: (index % 12) + 1 };
  }
  const end = toMonth ?? now;

  const count = Math.max(0, (end.year - start.year) * 12 + (end.month - start.month) + 1);
  const buckets: MonthBucket[] = [];
  for (let i = 0; i < count; i++) {
    const index = start.year * 12 + (start.month - 1) + i;
    const year = Math.floor(index / 12);
    const month = (index % 12) + 1;
    buckets.push({ key: monthKey(year, month), label: monthLabel(year, month) });
  }
  return {
    buckets,
    from: fromText || isoFromParts(start.year, start.month, 1),
    to: toText || isoFromParts(end.year, end.month, daysInMonth(end.year, end.month))
  };
}

/** One point per bucket, in bucket order; months without values give 0. */
export function pointsOf(buckets: MonthBucket[], valueOf: (key: string) => number): ChartPoint[] {
  return buckets.map((b) => ({ label: b.label, value: valueOf(b.key) }));
}

/**
 * Labels for category entries: the code alone, or "code (name)" where two entries share a code
 * and the name tells them apart.
 */
export function labelCategories<T extends { code: string; name: string }>(entries: T[]): (T & { label: string })[] {
  const seen = new Map<string, number>();
  for (const e of entries) seen.set(e.code, (seen.get(e.code) ?? 0) + 1);
  return entries.map((e) => ({
    ...e,
    label: (seen.get(e.code) ?? 0) > 1 && e.name && e.name !== e.code ? `${e.code} (${e.name})` : e.code
  }));
}

/** A stable sort, largest first. */
export function byLargest<T>(entries: T[], valueOf: (e: T) => number): T[] {
  return entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => valueOf(b.e) - valueOf(a.e) || a.i - b.i)
    .map((x) => x.e);
}

export interface ScheduleShare {
  paid_amount?: number | string | null;
  status?: string | null;
}

/** Paid when its live instalments' paid amounts reach the total; no live instalment, not paid. */
export function isInvoiceFullyPaid(invoice: {
  total_price?: number | string | null;
  payment_schedule?: ScheduleShare[] | null;
}): boolean {
  const live = (invoice.payment_schedule ?? []).filter((s) => s.status !== 'cancelled');
  if (live.length === 0) return false;
  const paid = live.reduce((sum, s) => sum + toBani(s.paid_amount), 0);
  return paid >= toBani(invoice.total_price);
}

/** Adds amounts in whole bani and gives lei. */
export function sumAmounts(values: Iterable<number | string | null | undefined>): number {
  let bani = 0;
  for (const v of values) bani += toBani(v);
  return bani / 100;
}

export type ExpiryState = 'valid' | 'expiring' | 'expired' | 'not_set';

export interface ExpiryStatus {
  status: ExpiryState;
  expiryDate: string | null;
}

export const EXPIRY_WARNING_DAYS = 90;

/** Calendar days from today to a date (negative when passed); NaN for no date. */
export function calendarDaysBetween(today: string, date: string): number {
  const a = parseIsoDay(today);
  const b = calendarDayOf(date);
  return a && b ? dayNumber(b) - dayNumber(a) : Number.NaN;
}

export function expiryStatusOf(
  date: string | null | undefined,
  today: string,
  thresholdDays = EXPIRY_WARNING_DAYS
): ExpiryStatus {
  if (!date) return { status: 'not_set', expiryDate: null };
  const d = calendarDaysBetween(today, date);
  if (Number.isNaN(d)) return { status: 'not_set', expiryDate: null };
  if (d < 0) return { status: 'expired', expiryDate: date };
  return { status: d <= thresholdDays ? 'expiring' : 'valid', expiryDate: date };
}

/** yyyy-mm-dd n calendar days after a yyyy-mm-dd day. */
export function isoPlusDays(day: string, days: number): string {
  const d = parseIsoDay(day);
  if (!d) return day;
  const r = addDays(d, days);
  return isoFromParts(r.year, r.month, r.day);
}

/** True when a yyyy-mm-dd date text lies within the period (bounds inclusive, empty bound open). */
export function inPeriod(date: string | null | undefined, period: ReportPeriod | undefined): boolean {
  const d = typeof date === 'string' ? date.slice(0, 10) : '';
  if (!d) return !period?.from && !period?.to;
  if (period?.from && d < period.from) return false;
  if (period?.to && d > period.to) return false;
  return true;
}
