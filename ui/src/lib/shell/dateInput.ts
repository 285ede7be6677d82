// Rules of the date field: typing day.month.year, the drop-down calendar with Romanian names,
// the limits and the field's own messages. The field holds its date as yyyy-mm-dd.

import {
  type CalendarDay,
  daysInMonth,
  displayFromParts,
  isExistingDay,
  isoFromParts,
  parseIsoDay
} from './dates';
import { weekdayOf } from './schoolTime';

export const DATE_INPUT_FORMAT = 'dd.MM.yyyy';
// The Romanian form of the field, the same as in the invalid-date message.
export const DATE_INPUT_PLACEHOLDER = 'ZZ.LL.AAAA';
export const outOfRangeMessage = 'Data este în afara intervalului permis';
export const invalidDateMessage = 'Dată invalidă. Folosiți formatul ZZ.LL.AAAA';

export const calendarFirstYear = 1900;
export const calendarLastYear = 2200;

export const romanianMonthNames: readonly string[] = Object.freeze([
  'Ianuarie',
  'Februarie',
  'Martie',
  'Aprilie',
  'Mai',
  'Iunie',
  'Iulie',
  'August',
  'Septembrie',
  'Octombrie',
  'Noiembrie',
  'Decembrie'
]);

/** Weekday names from Sunday. */
export const romanianWeekdayNames: readonly string[] = Object.freeze(['Dum', 'Lun', 'Mar', 'Mie', 'Joi', 'Vin', 'Sâm']);

/** The calendar's header row: the week starts on Monday. */
export const calendarWeekdayHeader: readonly string[] = Object.freeze([
  ...romanianWeekdayNames.slice(1),
  romanianWeekdayNames[0]
]);

export const previousMonthLabel = 'Luna anterioară';
export const nextMonthLabel = 'Luna următoare';

const TYPED_DATE = /^(\d{2})\.(\d{2})\.(\d{4})$/;

/** yyyy-mm-dd of a typed "dd.mm.yyyy" (blanks around allowed) that names an existing day, else null. */
export function parseTypedDate(text: string): string | null {
  const m = TYPED_DATE.exec(text.trim());
  if (!m) return null;
  const day = Number(m[1]);
  const month = Number(m[2]);
  const year = Number(m[3]);
  return isExistingDay(year, month, day) ? isoFromParts(year, month, day) : null;
}

/** The day that the first ten characters of a value name, as yyyy-mm-dd, or null. */
export function dayOfValue(value: string | null | undefined): string | null {
  if (typeof value !== 'string') return null;
  const head = value.slice(0, 10);
  return parseIsoDay(head) ? head : null;
}

/** dd.mm.yyyy of the value's day, or "" when the value names none. */
export function displayOfValue(value: string | null | undefined): string {
  const d = parseIsoDay(dayOfValue(value));
  return d ? displayFromParts(d.year, d.month, d.day) : '';
}

/** True when the day lies before `min` or after `max` (their first ten characters); absent limits do not limit. */
export function isOutsideLimits(iso: string, min?: string | null, max?: string | null): boolean {
  if (min && iso < min.slice(0, 10)) return true;
  if (max && iso > max.slice(0, 10)) return true;
  return false;
}

export type TypedOutcome =
  /** the field was emptied: the value becomes empty */
  | { kind: 'cleared' }
  /** a whole date inside the limits: write it */
  | { kind: 'accepted'; iso: string }
  /** a whole date outside the limits: show the range message, put the held date back */
  | { kind: 'outOfRange'; iso: string }
  /** unfinished, or a day that does not exist: wait */
  | { kind: 'pending' };

/** What a change of the field's text means. */
export function interpretTypedText(text: string, min?: string | null, max?: string | null): TypedOutcome {
  if (text === '') return { kind: 'cleared' };
  const iso = parseTypedDate(text);
  if (iso === null) return { kind: 'pending' };
  return isOutsideLimits(iso, min, max) ? { kind: 'outOfRange', iso } : { kind: 'accepted', iso };
}

/** When the field is left (or Enter pressed): true when its text must be flagged as an invalid date. */
export function isInvalidOnLeave(text: string, ownMessage: string): boolean {
  return text !== '' && ownMessage === '' && parseTypedDate(text) === null;
}

/**
 * After a digit is typed: where a "." is due (after the day, after the month) it is put in
 * before the digit. "123" becomes "12.3", "12.034" becomes "12.03.4".
 */
export function insertDueDot(text: string): string {
  if (/^\d{3}$/.test(text)) return `${text.slice(0, 2)}.${text.slice(2)}`;
  if (/^\d{2}\.\d{3}$/.test(text)) return `${text.slice(0, 5)}.${text.slice(5)}`;
  return text;
}

/** The field's identifier when none is given: the label in lower case with blanks as "-", else "date-" and random characters. */
export function dateFieldId(label: string | null | undefined, random: () => number = Math.random): string {
  if (label) return label.toLowerCase().replace(/\s+/g, '-');
  return `date-${random().toString(36).slice(2, 11)}`;
}

export interface MonthView {
  year: number;
  /** 1 to 12 */
  month: number;
}

/** Keeps a month inside the calendar's range (January 1900 to December 2200). */
export function clampMonthView(view: MonthView): MonthView {
  if (view.year < calendarFirstYear) return { year: calendarFirstYear, month: 1 };
  if (view.year > calendarLastYear) return { year: calendarLastYear, month: 12 };
  return view;
}

/** The month `delta` months away, kept inside the calendar's range. */
export function shiftMonthView(view: MonthView, delta: number): MonthView {
  const index = view.year * 12 + (view.month - 1) + delta;
  return clampMonthView({ year: Math.floor(index / 12), month: (index % 12) + 1 });
}

export function canShiftMonthView(view: MonthView, delta: number): boolean {
  const target = view.year * 12 + (view.month - 1) + delta;
  return target >= calendarFirstYear * 12 && target <= calendarLastYear * 12 + 11;
}

/** The month a calendar opens on: the selected day's month, else today's. */
export function initialMonthView(selectedIso: string | null, today: CalendarDay): MonthView {
  const selected = parseIsoDay(selectedIso);
  const base = selected ?? today;
  return clampMonthView({ year: base.year, month: base.month });
}

export interface CalendarCell {
  iso: string;
  day: number;
}

/** The month's days in weeks of seven from Monday; null stands for a day of another month. */
export function monthGrid(view: MonthView): (CalendarCell | null)[][] {
  const lead = weekdayOf(isoFromParts(view.year, view.month, 1));
  const cells: (CalendarCell | null)[] = Array.from({ length: lead }, () => null);
  const count = daysInMonth(view.year, view.month);
  for (let day = 1; day <= count; day++) {
    cells.push({ iso: isoFromParts(view.year, view.month, day), day });
  }
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (CalendarCell | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

/** The years of the year drop-down. */
export function calendarYears(): number[] {
  return Array.from({ length: calendarLastYear - calendarFirstYear + 1 }, (_, i) => calendarFirstYear + i);
}
