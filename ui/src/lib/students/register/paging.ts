/**
 * The back end answers at most this many rows per request (as hosted projects do); reads that
 * must see every row ask for pages until a short page arrives.
 */
export const PAGE_SIZE = 1000;

/** How many page requests run at once when the number of rows is not known. */
export const CONCURRENT_PAGES = 4;

export interface PagedReadOptions<T> {
  /** Called with the first page's rows when more pages follow (the rows can be shown meanwhile). */
  onFirstPage?: (rows: T[]) => void;
}

type PageAnswer = { data: unknown; error: unknown; count?: number | null };

/**
 * Every row of a read, page by page until a short page, with the pages asked for side by side.
 * The first page is asked for alone, with the number of matching rows when `withCount` is
 * honoured (a small register costs one request); then every page that number calls for is asked
 * for at once. Should the last of them still come back full (rows were added meanwhile, or no
 * number came), reading goes on `CONCURRENT_PAGES` at a time until a short page. The rows keep
 * the order of the pages.
 */
export async function readAllPagesConcurrently<T>(
  page: (from: number, to: number, withCount: boolean) => PromiseLike<PageAnswer>,
  { onFirstPage }: PagedReadOptions<T> = {}
): Promise<T[]> {
  const rowsOf = (answer: PageAnswer): T[] => {
    if (answer.error) throw answer.error;
    return (Array.isArray(answer.data) ? answer.data : []) as T[];
  };
  const read = async (k: number): Promise<T[]> => rowsOf(await page(k * PAGE_SIZE, (k + 1) * PAGE_SIZE - 1, false));

  const first = await page(0, PAGE_SIZE - 1, true);
  const rows = rowsOf(first);
  if (rows.length < PAGE_SIZE) return rows;
  onFirstPage?.(rows.slice());

  let next = 1;
  const counted = typeof first.count === 'number' ? Math.ceil(first.count / PAGE_SIZE) : 0;
  if (counted > 1) {
    const pages = await Promise.all(Array.from({ length: counted - 1 }, (_, i) => read(1 + i)));
    for (const chunk of pages) {
      rows.push(...chunk);
      if (chunk.length < PAGE_SIZE) return rows;
    }
    next = counted;
  }
  for (; ; next += CONCURRENT_PAGES) {
    const batch = await Promise.all(Array.from({ length: CONCURRENT_PAGES }, (_, i) => read(next + i)));
    for (const chunk of batch) {
      rows.push(...chunk);
      if (chunk.length < PAGE_SIZE) return rows;
    }
  }
}

/** A value inside a filter's logic tree, double-quoted so that , . ( ) and : stay part of it. */
export function logicValue(value: string): string {
  return `"${value.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/**
 * The rows after `last` in the order newest `created_at` first, then `id` ascending: the filter
 * of an `or` that reads the page following the row `last`. It also bounds `created_at` on its
 * own, so that the database starts its scan of the school's index at the key instead of reading
 * and dropping every row before it.
 */
export function afterNewestFirst(last: { created_at: string; id: string }): string {
  const at = logicValue(last.created_at);
  return `and(created_at.lte.${at},or(created_at.lt.${at},and(created_at.eq.${at},id.gt.${logicValue(last.id)})))`;
}

/**
 * The rows before `first` in the order newest `created_at` first, then `id` ascending: the filter
 * of an `or` that bounds a page by the row `first` read from the other end (with `created_at`
 * bounded on its own as well, for the index).
 */
export function beforeNewestFirst(first: { created_at: string; id: string }): string {
  const at = logicValue(first.created_at);
  return `and(created_at.gte.${at},or(created_at.gt.${at},and(created_at.eq.${at},id.lt.${logicValue(first.id)})))`;
}

/**
 * Every row of a read in one fixed order, page after page until a short page. Each later page
 * is asked for by key — the rows after the last row of the page before (`after`), at most
 * `PAGE_SIZE` of them — never by offset, so a row archived or added among those already read
 * while the pages come in moves no row that is still to come out of the read. The order must end
 * on a unique column (an id) so that the key names one place. Pages come one after another.
 */
export async function readAllPagesByKey<T>(
  page: (after: T | null) => PromiseLike<PageAnswer>,
  { onFirstPage }: PagedReadOptions<T> = {}
): Promise<T[]> {
  const rows: T[] = [];
  let last: T | null = null;
  for (;;) {
    const answer = await page(last);
    if (answer.error) throw answer.error;
    const chunk = (Array.isArray(answer.data) ? answer.data : []) as T[];
    rows.push(...chunk);
    if (chunk.length < PAGE_SIZE) return rows;
    if (last === null) onFirstPage?.(rows.slice());
    last = chunk[chunk.length - 1];
  }
}

/** Which end of the rows still to read a page starts from: the first ones, or the last ones backwards. */
export type PageEnd = 'first' | 'last';

/**
 * Every row of a read in one fixed order (ending on the unique `id`), by key from both ends at
 * once. The first page is asked for alone, with the number of matching rows; when more than a
 * page is left, pages go on from the front (`first`: at most `PAGE_SIZE` rows after `after`, in
 * the order) and from the back (`last`: at most `PAGE_SIZE` rows before `before`, last one
 * first), each bounded by the other end's last row read, one request at a time at each end, so
 * a long read waits for half as many answers in a row. A second request goes out only while the
 * number says that more is left than the other end's request can bring.
 *
 * The read ends only when the two ends are known to have met: a short page (nothing more between
 * the ends when it was asked for) or a page holding a row the other end has read already; the
 * number only decides how many requests go out side by side, so a number that was wrong by the
 * time the pages came (rows added or archived meanwhile) loses no row. No row comes twice: the
 * rows of the back that the front has read already are left out. Without a number, the pages come
 * from the front only, one after another.
 */
export async function readAllPagesFromBothEnds<T extends { id: string }>(
  page: (end: PageEnd, after: T | null, before: T | null, withCount: boolean) => PromiseLike<PageAnswer>,
  { onFirstPage }: PagedReadOptions<T> = {}
): Promise<T[]> {
  const rowsOf = (answer: PageAnswer): T[] => {
    if (answer.error) throw answer.error;
    return (Array.isArray(answer.data) ? answer.data : []) as T[];
  };
  const first = await page('first', null, null, true);
  const front = rowsOf(first);
  if (front.length < PAGE_SIZE) return front;
  onFirstPage?.(front.slice());
  const count = typeof first.count === 'number' ? first.count : null;
  // The rows read from the back, the last row first.
  const back: T[] = [];
  const frontIds = new Set(front.map((row) => row.id));
  const backIds = new Set<string>();
  const asking: Record<PageEnd, boolean> = { first: false, last: false };
  let met = false;
  let failed = false;

  return new Promise<T[]>((resolve, reject) => {
    // Rows the number says are still to read beyond what the other end's request brings.
    const left = (other: PageEnd) =>
      count === null ? 0 : count - front.length - back.length - (asking[other] ? PAGE_SIZE : 0);
    const ask = (end: PageEnd) => {
      asking[end] = true;
      const after = front[front.length - 1];
      const before = back.length > 0 ? back[back.length - 1] : null;
      Promise.resolve()
        .then(() => page(end, after, before, false))
        .then((answer) => {
          asking[end] = false;
          if (failed || met) return settle();
          const chunk = rowsOf(answer);
          const [own, ownIds, otherIds] = end === 'first' ? [front, frontIds, backIds] : [back, backIds, frontIds];
          for (const row of chunk) {
            if (otherIds.has(row.id)) met = true;
            own.push(row);
            ownIds.add(row.id);
          }
          if (chunk.length < PAGE_SIZE) met = true;
          settle();
        })
        .catch((error: unknown) => {
          asking[end] = false;
          if (failed) return;
          failed = true;
          reject(error);
        });
    };
    const settle = () => {
      if (failed) return;
      if (met) {
        if (asking.first || asking.last) return;
        const rows = front;
        for (let i = back.length - 1; i >= 0; i--) if (!frontIds.has(back[i].id)) rows.push(back[i]);
        resolve(rows);
        return;
      }
      if (!asking.first && (!asking.last || left('last') > 0)) ask('first');
      if (!asking.last && left('first') > 0) ask('last');
    };
    settle();
  });
}
