// Sorting and export rows of the report tables. Rows sort by their raw values (numbers by value,
// texts by character codes so that yyyy-mm-dd dates sort by time), never by the shown text.

export type TableRow = object;

const field = (row: object, key: string): unknown => (row as Record<string, unknown>)[key];

export interface DataTableColumn<R = TableRow> {
  key: string;
  label: string;
  format?: (value: unknown, row: R) => string;
  sortable?: boolean;
}

export type SortDirection = 'asc' | 'desc';

function comparable(v: unknown): unknown {
  return Array.isArray(v) ? v.join(',') : v;
}

/** Negative, zero or positive as a sorts before, with or after b (ascending). */
export function compareValues(a: unknown, b: unknown): number {
  const x = comparable(a);
  const y = comparable(b);
  if (x === y) return 0;
  if (typeof x === 'number' && typeof y === 'number') return x < y ? -1 : x > y ? 1 : 0;
  // Missing values go last in ascending order.
  if (x === null || x === undefined) return 1;
  if (y === null || y === undefined) return -1;
  const s = String(x);
  const t = String(y);
  return s < t ? -1 : s > t ? 1 : 0;
}

/** A sorted copy, stable; without a key the rows as given. */
export function sortRows<R extends TableRow>(rows: readonly R[], key: string | null, direction: SortDirection): R[] {
  if (!key) return [...rows];
  const sign = direction === 'desc' ? -1 : 1;
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => sign * compareValues(field(a.row, key), field(b.row, key)) || a.i - b.i)
    .map((x) => x.row);
}

/** What a cell shows: the column's format, else the raw value; nothing for a missing value. */
export function cellText<R extends TableRow>(column: DataTableColumn<R>, row: R): string {
  const value = field(row, column.key);
  if (column.format) return column.format(value, row);
  return value === null || value === undefined ? '' : String(value);
}

/** One record per shown row, fields named by the column labels, holding the shown texts. */
export function exportRecords<R extends TableRow>(columns: readonly DataTableColumn<R>[], rows: readonly R[]) {
  return rows.map((row) => {
    const record: Record<string, unknown> = {};
    for (const c of columns) record[c.label] = c.format ? c.format(field(row, c.key), row) : field(row, c.key);
    return record;
  });
}

/** The next sort state after a header click. */
export function nextSort(
  current: { key: string | null; direction: SortDirection },
  clicked: string
): { key: string; direction: SortDirection } {
  if (current.key === clicked) return { key: clicked, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { key: clicked, direction: 'asc' };
}
