// CSV export of the report lists: comma-separated, quoted as RFC 4180 says, lines joined by a
// line feed alone, UTF-8 without a byte-order mark. The file is made in memory and handed to the
// web view's download; in the desktop window the host writes it to the Downloads folder and the
// window says where it went (downloadNotices).

import { downloadBlob } from '$lib/shell/download';
import { showToast } from '$lib/shell/toasts';

export type CsvRecord = Record<string, unknown>;

export const CSV_MEDIA_TYPE = 'text/csv;charset=utf-8;';

/** One field: quoted when it holds a comma, a double quote or a line break. */
export function csvField(value: unknown): string {
  if (value === null || value === undefined) return '';
  const s = typeof value === 'string' ? value : String(value);
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/** The CSV text of flat records; the columns are the first record's fields, in their order. */
export function toCsv(records: readonly CsvRecord[]): string {
  if (records.length === 0) return '';
  const columns = Object.keys(records[0]);
  const lines = [columns.join(',')];
  for (const record of records) lines.push(columns.map((c) => csvField(record[c])).join(','));
  return lines.join('\n');
}

/** Writes the records as a CSV file download; with nothing to write it only says so. */
export function exportToCsv(records: readonly CsvRecord[] | null | undefined, filename: string): void {
  if (!records || records.length === 0) {
    showToast('Nu există date de exportat', 'info');
    return;
  }
  downloadBlob(new Blob([toCsv(records)], { type: CSV_MEDIA_TYPE }), filename);
}
