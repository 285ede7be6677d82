import { describe, expect, it } from 'vitest';
import { PAGE_SIZE } from './paging';
import { idBounds, readAllPagesByIdRanges } from './idRanges';

type Row = { id: string };

const hexId = (n: bigint) => {
  const hex = n.toString(16).padStart(32, '0');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
};

/** Ids spread over the whole space (as random ids are), or packed together after `base`. */
function ids(size: number, spread: 'even' | 'packed'): string[] {
  const step = (1n << 128n) / BigInt(size + 1);
  const base = 0x7f00n << 112n;
  return Array.from({ length: size }, (_, i) => hexId(spread === 'even' ? step * BigInt(i + 1) - BigInt(i % 7) : base + BigInt(i * 3)));
}

/** The back end's read: rows with `after < id <= upTo` in id order, at most a page of them. */
function table(all: string[], { count = undefined as number | null | undefined, failAt = -1 } = {}) {
  const rows = all.map((id) => ({ id })).sort((a, b) => (a.id < b.id ? -1 : 1));
  const asked: [string | null, string | null][] = [];
  const page = async (after: string | null, upTo: string | null, withCount: boolean) => {
    const n = asked.push([after, upTo]) - 1;
    await new Promise((r) => setTimeout(r, 1));
    if (n === failAt) return { data: null, error: new Error('pagina nu a putut fi citită') };
    const data = rows.filter((r) => (after === null || r.id > after) && (upTo === null || r.id <= upTo)).slice(0, PAGE_SIZE);
    return { data, error: null, count: withCount ? (count === undefined ? rows.length : count) : null };
  };
  return { rows, page, asked };
}

describe('readAllPagesByIdRanges', () => {
  it.each([
    ['none', 0, 'even', undefined, 1],
    ['under a page', 999, 'even', undefined, 1],
    ['exactly a page', PAGE_SIZE, 'even', undefined, 2],
    ['a large school', 10_000, 'even', undefined, 11],
    ['a large school with exactly ten pages', 10_000, 'even', 10_000, 11],
    ['ids packed into one range', 5_000, 'packed', undefined, 10],
    ['a number too small', 5_000, 'even', 1_500, 1 + 5],
    ['no number', 5_000, 'even', null, 1 + 8]
  ] as const)('reads every row once, in id order: %s', async (_name, size, spread, count, mostRequests) => {
    const t = table(ids(size, spread), { count });
    const got = await readAllPagesByIdRanges<Row>(t.page);
    expect(got.map((r) => r.id)).toEqual(t.rows.map((r) => r.id));
    expect(t.asked.length).toBeLessThanOrEqual(mostRequests);
  });

  it('asks for the ranges side by side and none by an empty range past the last id', async () => {
    const t = table(ids(10_000, 'even'));
    await readAllPagesByIdRanges<Row>(t.page);
    // the first page, then ten ranges each answered short at once
    expect(t.asked).toHaveLength(11);
    expect(t.asked[0]).toEqual([null, null]);
    expect(t.asked.at(-1)![1]).toBeNull();
    // each range starts where the one before ends
    for (let i = 2; i < t.asked.length; i++) expect(t.asked[i][0]).toBe(t.asked[i - 1][1]);
  });

  it('fails the read when a page fails', async () => {
    const t = table(ids(5_000, 'even'), { failAt: 3 });
    await expect(readAllPagesByIdRanges<Row>(t.page)).rejects.toThrow('pagina nu a putut fi citită');
  });

  it('splits the ids after a key into ordered ranges, the last one open', () => {
    const after = hexId(0xffffn << 112n);
    const bounds = idBounds(after, 4);
    expect(bounds).toHaveLength(4);
    expect(bounds.at(-1)).toBeNull();
    const closed = bounds.slice(0, -1) as string[];
    expect([after, ...closed]).toEqual([after, ...closed].sort());
    expect(new Set(closed).size).toBe(3);
    // at the very end of the id space there is nothing to split
    expect(idBounds('ffffffff-ffff-ffff-ffff-fffffffffffe', 4)).toEqual([null]);
  });
});
