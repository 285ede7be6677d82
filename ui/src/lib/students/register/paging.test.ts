import { describe, expect, it } from 'vitest';
import { PAGE_SIZE, readAllPagesFromBothEnds, type PageEnd } from './paging';

type Row = { id: string; created_at: string };

// Newest `created_at` first, then `id` ascending: the register's order.
const compare = (a: Row, b: Row) => (a.created_at === b.created_at ? (a.id < b.id ? -1 : a.id > b.id ? 1 : 0) : a.created_at > b.created_at ? -1 : 1);

/**
 * A table read as the back end reads it: the live rows strictly between `after` and `before`, the
 * first `PAGE_SIZE` of them or the last ones backwards. `change(n)` runs before the n-th request
 * (0: the first) is answered; the front's answers take longer than the back's, so the two ends
 * cross in flight. `count` overrides the number the first answer gives.
 */
function table(size: number, { tie = 1, change = (_n: number, _rows: Row[]) => {}, count = undefined as number | null | undefined } = {}) {
  // `tie` rows share each creation time, so keys meet on the id as well.
  let rows: Row[] = Array.from({ length: size }, (_, n) => ({
    id: `s${String((n * 7919) % size).padStart(6, '0')}`,
    created_at: `2025-01-01T00:00:00.${String(999999 - Math.floor(n / tie)).padStart(6, '0')}+00:00`
  }));
  let requests = 0;
  let inFlight = 0;
  let mostInFlight = 0;
  const page = async (end: PageEnd, after: Row | null, before: Row | null, withCount: boolean) => {
    const n = requests++;
    inFlight++;
    mostInFlight = Math.max(mostInFlight, inFlight);
    await new Promise((r) => setTimeout(r, end === 'first' ? 3 : 1));
    change(n, rows);
    const live = rows
      .filter((r) => (!after || compare(r, after) > 0) && (!before || compare(r, before) < 0))
      .sort(compare);
    const data = end === 'first' ? live.slice(0, PAGE_SIZE) : live.slice(-PAGE_SIZE).reverse();
    inFlight--;
    return { data, error: null, count: withCount ? (count === undefined ? rows.length : count) : null };
  };
  return {
    page,
    get rows() {
      return [...rows].sort(compare);
    },
    set rows(next: Row[]) {
      rows = next;
    },
    stats: () => ({ requests, mostInFlight })
  };
}

const ids = (rows: Row[]) => rows.map((r) => r.id);

describe('reading every row by key from both ends', () => {
  it.each([
    // size, rows per creation time, the first answer's number (undefined: the true one), most requests
    [999, 1, undefined, 1],
    [1000, 1, undefined, 2],
    [3500, 1, undefined, 4],
    [10000, 1, undefined, 11],
    [10000, 250, undefined, 11],
    // A number that was wrong by the time the pages came: every row still, once each.
    [3500, 1, 1500, 5],
    [3500, 1, 9000, 6],
    [3500, 1, null, 4]
  ])('%i rows, %i per instant, number %s: all of them in order, once each', async (size, tie, count, most) => {
    const t = table(size, { tie, count });
    const read = await readAllPagesFromBothEnds<Row>(t.page);
    expect(ids(read)).toEqual(ids(t.rows));
    expect(t.stats().requests).toBeLessThanOrEqual(most);
    expect(t.stats().mostInFlight).toBeLessThanOrEqual(2);
  });

  it('a long read asks from both ends side by side and shows its first page at once', async () => {
    const t = table(10000);
    const firsts: number[] = [];
    await readAllPagesFromBothEnds<Row>(t.page, { onFirstPage: (rows) => firsts.push(rows.length) });
    expect(firsts).toEqual([1000]);
    expect(t.stats().mostInFlight).toBe(2);
  });

  it('rows archived or added while the pages come in leave no other row out and none twice', async () => {
    const start = table(6000, { tie: 40 }).rows;
    // Archived while the first answers from both ends are on their way: rows still to come, and
    // later one of the first page's rows, already read; a newer student is added meanwhile.
    const unread = [start[2500].id, start[3001].id, start[4500].id];
    const t = table(6000, {
      tie: 40,
      change: (n, rows) => {
        const gone = n === 1 ? unread : n === 3 ? [start[10].id] : [];
        for (let i = rows.length - 1; i >= 0; i--) if (gone.includes(rows[i].id)) rows.splice(i, 1);
        if (n === 1) rows.push({ id: 'new', created_at: '2026-01-01T00:00:00+00:00' });
      }
    });
    const read = await readAllPagesFromBothEnds<Row>(t.page);
    const readIds = new Set(ids(read));
    expect(readIds.size).toBe(read.length);
    expect([...read].sort(compare)).toEqual(read);
    const kept = start.filter((r) => !unread.includes(r.id) && r.id !== start[10].id);
    expect(kept.filter((r) => !readIds.has(r.id))).toEqual([]);
    expect(unread.filter((id) => readIds.has(id))).toEqual([]);
    expect(read).toHaveLength(kept.length + 1);
  });

  it('a failed page fails the read, and no page is asked for after it', async () => {
    const t = table(10000);
    const failure = { code: 'PGRST000', message: 'boom' };
    let asked = 0;
    const page = async (end: PageEnd, after: Row | null, before: Row | null, withCount: boolean) => {
      if (asked++ === 3) return { data: null, error: failure };
      return t.page(end, after, before, withCount);
    };
    await expect(readAllPagesFromBothEnds<Row>(page)).rejects.toBe(failure);
    const then = asked;
    await new Promise((r) => setTimeout(r, 50));
    expect(asked).toBeLessThanOrEqual(then + 1);
  });
});
