/**
 * The back end answers at most this many rows per request (as hosted projects do); reads that
 * must see every row ask page after page until a short page arrives.
 */
export const PAGE_SIZE = 1000;

export async function readAllPages<T>(
  page: (from: number, to: number) => PromiseLike<{ data: unknown; error: unknown }>
): Promise<T[]> {
  const rows: T[] = [];
  for (let from = 0; ; from += PAGE_SIZE) {
    const { data, error } = await page(from, from + PAGE_SIZE - 1);
    if (error) throw error;
    const chunk = (Array.isArray(data) ? data : []) as T[];
    rows.push(...chunk);
    if (chunk.length < PAGE_SIZE) return rows;
  }
}

/** How many page requests run at once after the first page came back full. */
export const CONCURRENT_PAGES = 4;

/**
 * Every row of a read, as `readAllPages`, with the pages asked for side by side: the first page
 * alone (a small register costs one request), then, while pages come back full, the next
 * `CONCURRENT_PAGES` at once. The rows keep the order of the pages; reading stops at the first
 * short page.
 */
export async function readAllPagesConcurrently<T>(
  page: (from: number, to: number) => PromiseLike<{ data: unknown; error: unknown }>
): Promise<T[]> {
  const rowsOf = async (k: number): Promise<T[]> => {
    const { data, error } = await page(k * PAGE_SIZE, (k + 1) * PAGE_SIZE - 1);
    if (error) throw error;
    return (Array.isArray(data) ? data : []) as T[];
  };
  const rows = await rowsOf(0);
  if (rows.length < PAGE_SIZE) return rows;
  for (let next = 1; ; next += CONCURRENT_PAGES) {
    const batch = await Promise.all(Array.from({ length: CONCURRENT_PAGES }, (_, i) => rowsOf(next + i)));
    for (const chunk of batch) {
      rows.push(...chunk);
      if (chunk.length < PAGE_SIZE) return rows;
    }
  }
}
