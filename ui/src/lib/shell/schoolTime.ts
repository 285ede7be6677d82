/**
 * The school's day and time. A lesson "at 10:00" is 10:00 in Bucharest whatever the computer's
 * own time zone, `lesson_date` is the Bucharest day of `starts_at`, and the back end dates
 * payments (and withdrawals) by the Bucharest calendar. Days travel as yyyy-mm-dd texts, times as
 * hh:mm; the time-zone rules (summer time included) are the platform's time-zone data, read
 * through the library or through the same formatter it uses, never offsets guessed here.
 */
import { CalendarDate, CalendarDateTime, startOfWeek, toZoned } from '@internationalized/date';

export const SCHOOL_TIME_ZONE = 'Europe/Bucharest';

/** The school's wall clock at an instant. */
export interface SchoolMoment {
  /** yyyy-mm-dd */
  date: string;
  /** hh:mm */
  time: string;
  /** minutes since midnight */
  minutes: number;
  /** 0 = Monday … 6 = Sunday */
  weekday: number;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

const isoOfDate = (d: { year: number; month: number; day: number }) => `${pad(d.year, 4)}-${pad(d.month)}-${pad(d.day)}`;

/** A yyyy-mm-dd text as the library's day (not checked: callers hand days of the calendar). */
function calendarDate(date: string): CalendarDate {
  const [y, mo, d] = date.split('-').map(Number);
  return new CalendarDate(y, mo, d);
}

/** 0 = Monday … 6 = Sunday of a day of the Gregorian calendar. */
function mondayBasedWeekday(d: { year: number; month: number; day: number }): number {
  return (new Date(Date.UTC(d.year, d.month - 1, d.day)).getUTCDay() + 6) % 7;
}

/**
 * Reads Bucharest's wall clock at an instant. This is the same platform time-zone data the
 * library reads inside `fromAbsolute`, but without building its date objects, which cost
 * several times as much; a list asks twice per row (a lesson's start and end).
 */
let wallClock: Intl.DateTimeFormat | null = null;

export function schoolMomentOf(instant: string | Date): SchoolMoment {
  const ms = typeof instant === 'string' ? Date.parse(instant) : instant.getTime();
  if (Number.isNaN(ms)) throw new RangeError('Invalid time value');
  wallClock ??= new Intl.DateTimeFormat('en-US', {
    timeZone: SCHOOL_TIME_ZONE,
    hourCycle: 'h23',
    era: 'short',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric'
  });
  const z = { year: 0, month: 0, day: 0, hour: 0, minute: 0 };
  let bc = false;
  for (const p of wallClock.formatToParts(ms)) {
    if (p.type === 'era') bc = p.value === 'BC' || p.value === 'B';
    else if (p.type !== 'literal' && p.type in z) z[p.type as keyof typeof z] = Number(p.value);
  }
  if (bc) z.year = 1 - z.year;
  // some engines write midnight as 24 even on a 0–23 clock
  if (z.hour === 24) z.hour = 0;
  return {
    date: isoOfDate(z),
    time: `${pad(z.hour)}:${pad(z.minute)}`,
    minutes: z.hour * 60 + z.minute,
    weekday: mondayBasedWeekday(z)
  };
}

/** The school's clock `hours` after an instant: the end of a lesson of that length. */
export function schoolMomentAfter(instant: string | number, hours: number): SchoolMoment {
  const ms = typeof instant === 'string' ? Date.parse(instant) : instant;
  return schoolMomentOf(new Date(ms + hours * 3600000));
}

/**
 * The instant of a Bucharest day (yyyy-mm-dd) and time (hh:mm), as an ISO text in UTC. A time
 * the clock skips in spring is taken an hour later; an hour the clock repeats in autumn is
 * taken the first time.
 */
export function instantOfSchoolTime(date: string, time: string): string {
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi] = time.split(':').map(Number);
  // 24:00 and day numbers past the month's end carry over, as a day's end is written
  const wall = new Date(Date.UTC(y, mo - 1, d, h, mi));
  if (Number.isNaN(wall.getTime())) throw new RangeError('Invalid time value');
  const local = new CalendarDateTime(
    wall.getUTCFullYear(),
    wall.getUTCMonth() + 1,
    wall.getUTCDate(),
    wall.getUTCHours(),
    wall.getUTCMinutes()
  );
  return toZoned(local, SCHOOL_TIME_ZONE, 'compatible').toDate().toISOString();
}

/** Today on the school's clock, as yyyy-mm-dd. */
export function schoolToday(now: Date = new Date()): string {
  return schoolMomentOf(now).date;
}

/** hh:mm of minutes since midnight. */
export function clockText(minutes: number): string {
  return `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;
}

/** Minutes since midnight of an hh:mm text; null for anything else. */
export function minutesOfClock(text: string | null | undefined): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text ?? '');
  if (!m) return null;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  if (h > 24 || mi > 59 || (h === 24 && mi > 0)) return null;
  return h * 60 + mi;
}

/** The day after a yyyy-mm-dd day (or `days` after; before, when negative). */
export function dayAfter(date: string, days = 1): string {
  return isoOfDate(calendarDate(date).add({ days }));
}

/** 0 = Monday … 6 = Sunday of a yyyy-mm-dd day. */
export function weekdayOf(date: string): number {
  const [y, mo, d] = date.split('-').map(Number);
  return mondayBasedWeekday({ year: y, month: mo, day: d });
}

/** The Monday of the week of a day (a Romanian week begins on Monday). */
export function mondayOf(date: string): string {
  return isoOfDate(startOfWeek(calendarDate(date), 'ro-RO', 'mon'));
}

/** A day plus whole months, as yyyy-mm-dd (the last day of a shorter month where it has none). */
export function addMonths(date: string, months: number): string {
  return isoOfDate(calendarDate(date).add({ months }));
}
