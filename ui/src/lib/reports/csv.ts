// CSV export of the report lists: comma-separated, quoted as RFC 4180 says, lines joined by a
// line feed alone, UTF-8 with a byte-order mark (so spreadsheet programs read the Romanian
// letters as such). A text that a spreadsheet would take for a formula is written with a leading
// apostrophe. The file is made in memory and handed to the web view's download; in the desktop
// window the host writes it to the Downloads folder and the window says where it went
// (downloadNotices).

import { downloadBlob } from '$lib/shell/download';
import { showToast } from '$lib/shell/toasts';

export type CsvRecord = Record<string, unknown>;

export const CSV_MEDIA_TYPE = 'text/csv;charset=utf-8;';

export const UTF8_BOM = '\uFEFF';

/** Texts that a spreadsheet program would run as a formula: those starting with = + - @ (or a tab or carriage return before one). */
const FORMULA_START = /^[=+\-@\t\r]/;

/**
 * One field: a text that starts like a formula gets a leading apostrophe, so it shows as the
 * text it is; then quoted when it holds a comma, a double quote or a line break. Numbers are
 * written as they are (a negative amount stays a number).
 */
export function csvField(value: unknown): string {
  if (value === null || value === undefined) return '';
  let s = typeof value === 'string' ? value : String(value);
  if (typeof value === 'string' && FORMULA_START.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/** The CSV text of flat records; the columns are the first record's fields, in their order. */
export function toCsv(records: readonly CsvRecord[]): string {
  if (records.length === 0) return '';
  const columns = Object.keys(records[0]);
  const lines = [columns.map(csvField).join(',')];
  for (const record of records) lines.push(columns.map((c) => csvField(record[c])).join(','));
  return lines.join('\n');
}

/** Writes the records as a CSV file download; with nothing to write it only says so. */
export function exportToCsv(records: readonly CsvRecord[] | null | undefined, filename: string): void {
  if (!records || records.length === 0) {
    showToast('Nu există date de exportat', 'info');
    return;
  }
  downloadBlob(new Blob([UTF8_BOM + toCsv(records)], { type: CSV_MEDIA_TYPE }), filename);
}
