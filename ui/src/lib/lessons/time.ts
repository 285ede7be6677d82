/**
 * Lesson times are the school's: a lesson "at 10:00" is 10:00 in Bucharest whatever the
 * computer's own time zone, and `lesson_date` is the Bucharest day of `starts_at`. These helpers
 * turn a Bucharest day and time into the instant stored in `starts_at` and back.
 */

export const SCHOOL_TIME_ZONE = 'Europe/Bucharest';

const partsFormat = new Intl.DateTimeFormat('en-GB', {
  timeZone: SCHOOL_TIME_ZONE,
  hourCycle: 'h23',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit'
});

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

function wallParts(ms: number): { y: number; mo: number; d: number; h: number; mi: number; s: number } {
  const get: Record<string, number> = {};
  for (const p of partsFormat.formatToParts(new Date(ms))) {
    if (p.type !== 'literal') get[p.type] = Number(p.value);
  }
  return { y: get.year, mo: get.month, d: get.day, h: get.hour, mi: get.minute, s: get.second };
}

/** Minutes the school's clock is ahead of UTC at an instant. */
function offsetMinutes(ms: number): number {
  const w = wallParts(ms);
  return Math.round((Date.UTC(w.y, w.mo - 1, w.d, w.h, w.mi, w.s) - Math.floor(ms / 1000) * 1000) / 60000);
}

const pad = (n: number) => String(n).padStart(2, '0');

export function schoolMomentOf(instant: string | Date): SchoolMoment {
  const ms = typeof instant === 'string' ? Date.parse(instant) : instant.getTime();
  const w = wallParts(ms);
  const weekday = (new Date(Date.UTC(w.y, w.mo - 1, w.d)).getUTCDay() + 6) % 7;
  return {
    date: `${String(w.y).padStart(4, '0')}-${pad(w.mo)}-${pad(w.d)}`,
    time: `${pad(w.h)}:${pad(w.mi)}`,
    minutes: w.h * 60 + w.mi,
    weekday
  };
}

/**
 * The instant of a Bucharest day (yyyy-mm-dd) and time (hh:mm), as an ISO text in UTC. A time
 * the clock skips in spring is taken an hour later; an hour the clock repeats in autumn is
 * taken the first time.
 */
export function instantOfSchoolTime(date: string, time: string): string {
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi] = time.split(':').map(Number);
  const wall = Date.UTC(y, mo - 1, d, h, mi);
  // the two offsets of the day's neighbourhood (the same one on most days)
  const day = 86400000;
  const candidates = [...new Set([offsetMinutes(wall - day), offsetMinutes(wall + day)])].map((o) => wall - o * 60000);
  const wanted = `${date} ${time}`;
  const matching = candidates.filter((ms) => {
    const m = schoolMomentOf(new Date(ms));
    return `${m.date} ${m.time}` === wanted;
  });
  return new Date(matching.length > 0 ? Math.min(...matching) : Math.max(...candidates)).toISOString();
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

/** The day after a yyyy-mm-dd day (or `days` after). */
export function dayAfter(date: string, days = 1): string {
  const [y, mo, d] = date.split('-').map(Number);
  const next = new Date(Date.UTC(y, mo - 1, d + days));
  return `${String(next.getUTCFullYear()).padStart(4, '0')}-${pad(next.getUTCMonth() + 1)}-${pad(next.getUTCDate())}`;
}

/** 0 = Monday … 6 = Sunday of a yyyy-mm-dd day. */
export function weekdayOf(date: string): number {
  const [y, mo, d] = date.split('-').map(Number);
  return (new Date(Date.UTC(y, mo - 1, d)).getUTCDay() + 6) % 7;
}
