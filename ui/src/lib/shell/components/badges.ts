// Texts and colours of the status and expiry pills.

import { dayCount, statusBadgeClasses } from '../format';

export const statusLabels: Readonly<Record<string, string>> = {
  paid: 'Achitat',
  pending: 'În așteptare',
  overdue: 'Întârziat',
  cancelled: 'Anulat',
  active: 'Activ'
};

export function statusBadgeText(status: string, label?: string | null): string {
  if (label) return label;
  return Object.hasOwn(statusLabels, status) ? statusLabels[status] : status;
}

export { statusBadgeClasses };

export type ExpiryTone = 'none' | 'expired' | 'soon' | 'ok';

export interface ExpiryBadgeState {
  tone: ExpiryTone;
  text: string;
}

export const expiryToneClasses: Readonly<Record<ExpiryTone, string>> = {
  none: 'bg-gray-100 text-gray-800',
  expired: 'bg-red-100 text-red-800',
  soon: 'bg-yellow-100 text-yellow-800',
  ok: 'bg-green-100 text-green-800'
};

const MS_PER_DAY = 86_400_000;

/**
 * Days from now to the expiry date's 00:00 UTC, rounded up; null when there is no readable
 * date. A date-and-time text counts by its date part.
 */
export function daysToExpiry(expiryDate: string | null | undefined, now: Date): number | null {
  if (!expiryDate) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(expiryDate);
  if (!m) return null;
  const at = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const days = Math.ceil((at - now.getTime()) / MS_PER_DAY);
  // -0 (the day has begun) is today.
  return days === 0 ? 0 : days;
}

export function expiryBadgeState(
  expiryDate: string | null | undefined,
  warningDays: number,
  now: Date = new Date()
): ExpiryBadgeState {
  const days = daysToExpiry(expiryDate, now);
  if (days === null) return { tone: 'none', text: 'N/A' };
  if (days < 0) return { tone: 'expired', text: `Expirat cu ${dayCount(-days)}` };
  if (days <= warningDays) return { tone: 'soon', text: dayCount(days) };
  return { tone: 'ok', text: dayCount(days) };
}
