// The period presets of the report pages, from today's local calendar day.
import { daysInMonth, isoFromParts, parseIsoDay } from '$lib/shell/dates';
import { schoolToday } from '$lib/shell/schoolTime';
import type { ReportPeriod } from './figures';

export interface PeriodBounds {
  from: string;
  to: string;
}

function monthsBack(year: number, month: number, back: number) {
  const index = year * 12 + (month - 1) - back;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

function parts(today: string) {
  return parseIsoDay(today) ?? parseIsoDay(schoolToday())!;
}

export function currentMonth(today: string = schoolToday()): PeriodBounds {
  const t = parts(today);
  return { from: isoFromParts(t.year, t.month, 1), to: today };
}

export function previousMonth(today: string = schoolToday()): PeriodBounds {
  const t = parts(today);
  const p = monthsBack(t.year, t.month, 1);
  return { from: isoFromParts(p.year, p.month, 1), to: isoFromParts(p.year, p.month, daysInMonth(p.year, p.month)) };
}

export function lastThreeMonths(today: string = schoolToday()): PeriodBounds {
  const t = parts(today);
  const p = monthsBack(t.year, t.month, 3);
  return { from: isoFromParts(p.year, p.month, 1), to: today };
}

export function currentYear(today: string = schoolToday()): PeriodBounds {
  const t = parts(today);
  return { from: isoFromParts(t.year, 1, 1), to: today };
}

export const PERIOD_PRESETS: { label: string; bounds: (today?: string) => PeriodBounds }[] = [
  { label: 'Luna aceasta', bounds: currentMonth },
  { label: 'Luna trecută', bounds: previousMonth },
  { label: 'Ultimele 3 luni', bounds: lastThreeMonths },
  { label: 'Anul acesta', bounds: currentYear }
];

export const PERIOD_ORDER_MESSAGE = 'Data de început trebuie să fie înainte de data de sfârșit';

/** True when both bounds are set and the start comes after the end. */
export function isPeriodReversed(period: ReportPeriod): boolean {
  return Boolean(period.from && period.to && period.from > period.to);
}
