/** Texts of the privacy page that depend on data. */

export const NEVER_TEXT = 'Niciodată';

/** "14 decembrie 2026 la 09:05" in local time; "Niciodată" without a (readable) moment. */
export function formatConsentDate(value: string | null | undefined): string {
  if (!value) return NEVER_TEXT;
  const moment = new Date(value);
  if (Number.isNaN(moment.getTime())) return NEVER_TEXT;
  return moment.toLocaleString('ro-RO', {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit'
  });
}
