// Calendar dates. A calendar day travels as a "yyyy-mm-dd" text and is handled here as its
// year, month and day numbers, never through a Date at midnight UTC, so that a day cannot
// move when the local time zone is behind or ahead of UTC.

export interface CalendarDay {
  year: number;
  /** 1 to 12 */
  month: number;
  /** 1 to 31 */
  day: number;
}

const MS_PER_DAY = 86_400_000;
const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

export function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeapYear(year) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** True when the numbers name a day of the calendar (no 30 February, no month 13). */
export function isExistingDay(year: number, month: number, day: number): boolean {
  return (
    Number.isInteger(year) &&
    Number.isInteger(month) &&
    Number.isInteger(day) &&
    month >= 1 &&
    month <= 12 &&
    day >= 1 &&
    day <= daysInMonth(year, month)
  );
}

function pad(n: number, width: number): string {
  return String(n).padStart(width, '0');
}

/** "yyyy-mm-dd" with a four-digit year. */
export function isoFromParts(year: number, month: number, day: number): string {
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

/** "dd.mm.yyyy" with a four-digit year. */
export function displayFromParts(year: number, month: number, day: number): string {
  return `${pad(day, 2)}.${pad(month, 2)}.${pad(year, 4)}`;
}

/** The day an exact "yyyy-mm-dd" text names, or null when it is not such a text or no such day. */
export function parseIsoDay(text: unknown): CalendarDay | null {
  if (typeof text !== 'string') return null;
  const m = ISO_DAY.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  return isExistingDay(year, month, day) ? { year, month, day } : null;
}

/** The local calendar day of an instant. */
export function localDayOf(date: Date): CalendarDay {
  return { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() };
}

/**
 * The calendar day of a date value: an exact "yyyy-mm-dd" text is that day; a date-and-time
 * text or a Date stands for its instant and gives the local day of that instant.
 * Null for anything else.
 */
export function calendarDayOf(value: unknown): CalendarDay | null {
  if (value instanceof Date) {
    return Number.isNaN(value.getTime()) ? null : localDayOf(value);
  }
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '') return null;
  if (ISO_DAY.test(text)) return parseIsoDay(text);
  // A date-and-time text: its own date part must exist (engines differ on 31 February), and
  // the database's "yyyy-mm-dd hh:mm:ss+hh" form is brought to the one every engine reads.
  const head = /^(\d{4})-(\d{2})-(\d{2})[T ]/.exec(text);
  if (!head || !isExistingDay(Number(head[1]), Number(head[2]), Number(head[3]))) return null;
  const normalised = text.replace(' ', 'T').replace(/([+-]\d{2})$/, '$1:00');
  const instant = new Date(normalised);
  return Number.isNaN(instant.getTime()) ? null : localDayOf(instant);
}

/** Day number counted from 1 January 1970, for differences and additions of whole days. */
export function dayNumber(d: CalendarDay): number {
  return Math.round(Date.UTC(d.year, d.month - 1, d.day) / MS_PER_DAY);
}

export function dayFromNumber(n: number): CalendarDay {
  const t = new Date(n * MS_PER_DAY);
  return { year: t.getUTCFullYear(), month: t.getUTCMonth() + 1, day: t.getUTCDate() };
}

export function addDays(d: CalendarDay, days: number): CalendarDay {
  return dayFromNumber(dayNumber(d) + days);
}

export function isoOf(d: CalendarDay): string {
  return isoFromParts(d.year, d.month, d.day);
}

/** yyyy-mm-dd of the local year, month and day of a Date. */
export function toLocalIsoDate(date: Date): string {
  return isoOf(localDayOf(date));
}

/**
 * Today on this computer's own calendar, as yyyy-mm-dd: for a person's own clock only (a date
 * field's "today"). The school's today is `schoolToday` ($lib/shell/schoolTime).
 */
export function computerTodayIso(): string {
  return toLocalIsoDate(new Date());
}

function shiftYears(years: number): string {
  const today = localDayOf(new Date());
  const year = today.year + years;
  if (today.month === 2 && today.day === 29 && !isLeapYear(year)) {
    return isoFromParts(year, 3, 1);
  }
  return isoFromParts(year, today.month, today.day);
}

/** Today's local date moved n years forward; a 29 February missing in that year becomes 1 March. */
export function isoDateYearsAhead(years: number): string {
  return shiftYears(years);
}

/** Today's local date moved n years back; a 29 February missing in that year becomes 1 March. */
export function isoDateYearsAgo(years: number): string {
  return shiftYears(-years);
}

/** Calendar days from today's local date to the given date: 0 today, negative in the past. */
export function daysUntil(date: string): number {
  const target = calendarDayOf(date);
  if (!target) return Number.NaN;
  return dayNumber(target) - dayNumber(localDayOf(new Date()));
}
