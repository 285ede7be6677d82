import { PAGE_SIZE, CONCURRENT_PAGES, type PagedReadOptions } from './paging';

type PageAnswer = { data: unknown; error: unknown; count?: number | null };

/** How many rows each range of ids is meant to hold: below a page, so that most ranges take one request. */
export const RANGE_ROWS = 900;

const SPAN = 1n << 128n;

const toNumber = (id: string): bigint => BigInt(`0x${id.replace(/-/g, '')}`);

function toId(n: bigint): string {
  const hex = n.toString(16).padStart(32, '0');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * The ids after `after` split into `parts` ranges of equal width: the upper bound (included) of
 * each, the last one open (null). Random ids spread evenly over them.
 */
export function idBounds(after: string, parts: number): (string | null)[] {
  const from = toNumber(after);
  const width = (SPAN - 1n - from) / BigInt(Math.max(1, parts));
  const bounds: (string | null)[] = [];
  for (let i = 1; i < parts && width > 0n; i++) bounds.push(toId(from + width * BigInt(i)));
  bounds.push(null);
  return bounds;
}

/**
 * Every row of a read in `id` order, with the rows past the first page read side by side and
 * never by offset. The first page (the first `PAGE_SIZE` rows by id) is asked for alone, with
 * the number of matching rows; the ids after its last row are then split into ranges of equal
 * width, about `RANGE_ROWS` rows each by that number (`CONCURRENT_PAGES` ranges without one),
 * all asked for at once. Each range is read by key: `page(after, upTo)` answers at most
 * `PAGE_SIZE` rows with `after < id <= upTo` (`upTo` null: no upper bound), in id order, and a
 * full answer is followed by the rows after its last one, so a range holding more rows than
 * foreseen (ids not spread evenly, rows added meanwhile) loses none. Every page costs the
 * database what the first one costs, wherever it lies. A failed page fails the read.
 */
export async function readAllPagesByIdRanges<T extends { id: string }>(
  page: (after: string | null, upTo: string | null, withCount: boolean) => PromiseLike<PageAnswer>,
  { onFirstPage }: PagedReadOptions<T> = {}
): Promise<T[]> {
  const rowsOf = (answer: PageAnswer): T[] => {
    if (answer.error) throw answer.error;
    return (Array.isArray(answer.data) ? answer.data : []) as T[];
  };
  const first = await page(null, null, true);
  const rows = rowsOf(first);
  if (rows.length < PAGE_SIZE) return rows;
  onFirstPage?.(rows.slice());

  const left = typeof first.count === 'number' ? first.count - rows.length : null;
  const parts = left === null ? CONCURRENT_PAGES : Math.max(1, Math.ceil(left / RANGE_ROWS));
  const start = rows[rows.length - 1].id;
  const bounds = idBounds(start, parts);

  const readRange = async (after: string, upTo: string | null): Promise<T[]> => {
    const found: T[] = [];
    for (let key = after; ; ) {
      const chunk = rowsOf(await page(key, upTo, false));
      found.push(...chunk);
      if (chunk.length < PAGE_SIZE) return found;
      key = chunk[chunk.length - 1].id;
    }
  };
  const ranges = await Promise.all(bounds.map((upTo, i) => readRange(i === 0 ? start : (bounds[i - 1] as string), upTo)));
  for (const chunk of ranges) rows.push(...chunk);
  return rows;
}
