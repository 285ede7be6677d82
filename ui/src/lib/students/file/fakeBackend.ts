/**
 * A stand-in for the back-end client in component tests: every query records its table and
 * filters and is answered by the test's `answer` function.
 */
export interface FakeQuery {
  table: string;
  select?: string;
  filters: Array<[string, string, unknown]>;
  single: boolean;
  update?: unknown;
  insert?: unknown;
}

export type Answer = (q: FakeQuery) => { data: unknown; error: unknown; count?: number } | Promise<{ data: unknown; error: unknown }>;

export function fakeClient(answer: Answer) {
  const queries: FakeQuery[] = [];
  function from(table: string) {
    const q: FakeQuery = { table, filters: [], single: false };
    queries.push(q);
    const builder: Record<string, unknown> = {};
    const chain = (name: string) =>
      (...args: unknown[]) => {
        if (name === 'select' && typeof args[0] === 'string' && q.select === undefined) q.select = args[0];
        else if (name === 'single' || name === 'maybeSingle') q.single = true;
        else if (name === 'update') q.update = args[0];
        else if (name === 'insert') q.insert = args[0];
        else q.filters.push([name, String(args[0]), args[1]]);
        return builder;
      };
    for (const name of ['select', 'eq', 'neq', 'is', 'in', 'not', 'order', 'limit', 'range', 'single', 'maybeSingle', 'update', 'insert', 'gte', 'lte', 'or']) {
      builder[name] = chain(name);
    }
    builder.then = (resolve: (v: unknown) => unknown, reject: (e: unknown) => unknown) =>
      Promise.resolve()
        .then(() => answer(q))
        .then(resolve, reject);
    return builder;
  }
  return { client: { from, rpc: async () => ({ data: null, error: null }) }, queries };
}

/** Lets pending promises and the resulting updates run. */
export async function settle(rounds = 8): Promise<void> {
  const { flushSync } = await import('svelte');
  for (let i = 0; i < rounds; i++) {
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

/** The value of an eq filter of a query. */
export function eqOf(q: FakeQuery, column: string): unknown {
  return q.filters.find(([op, col]) => op === 'eq' && col === column)?.[2];
}
