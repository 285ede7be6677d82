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
