// Expiry marks of the settings lists: a document date counts from 00:00 UTC of its day.

export const EXPIRY_WARNING_MS = 2_592_000_000; // 30 days

/** 00:00 UTC of a "yyyy-mm-dd" day, in milliseconds; null for an empty or unreadable date. */
export function utcMidnight(date: string | null | undefined): number | null {
  if (!date) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

/** True when the date has passed: its 00:00 UTC lies before the moment (so today's UTC date counts). */
export function isExpired(date: string | null | undefined, now: Date): boolean {
  const at = utcMidnight(date);
  return at !== null && at < now.getTime();
}

/** True when any of the dates falls within the next 30 days or has already passed. */
export function expiresSoon(dates: readonly (string | null | undefined)[], now: Date): boolean {
  const limit = now.getTime() + EXPIRY_WARNING_MS;
  return dates.some((d) => {
    const at = utcMidnight(d);
    return at !== null && at < limit;
  });
}

/** Case-insensitive "contains" over a few text fields; an empty search keeps everything. */
export function matchesSearch(search: string, fields: readonly (string | null | undefined)[]): boolean {
  const needle = search.toLowerCase();
  if (needle === '') return true;
  return fields.some((f) => (f ?? '').toLowerCase().includes(needle));
}
