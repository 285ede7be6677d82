import { describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { createLoad, watchSchool } from './load.svelte';
import { startRead } from './firstRead';

/** A promise the test settles when it chooses: an answer that arrives late. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function schools(initial: string | null, loading = false) {
  return { authStore: writable({ loading }), effectiveSchoolId: writable<string | null>(initial) };
}

describe('a part that reads for the school shown', () => {
  it('shows only the latest school: the late answer, or the late failure, of the school left behind is dropped', async () => {
    for (const lateEnd of ['answer', 'failure'] as const) {
      const answers = { 'school-1': deferred<string>(), 'school-2': deferred<string>() };
      const failed = vi.fn();
      const part = createLoad((id: string) => answers[id as keyof typeof answers].promise, { failed });
      const stores = schools('school-1');
      const stop = watchSchool(stores, part.load);
      expect(part.state, lateEnd).toBe('loading');

      stores.effectiveSchoolId.set('school-2');
      answers['school-2'].resolve('figures of school-2');
      await settle();
      expect([part.state, part.data], lateEnd).toEqual(['ready', 'figures of school-2']);

      if (lateEnd === 'answer') answers['school-1'].resolve('figures of school-1');
      else answers['school-1'].reject(new Error('offline'));
      await settle();
      expect([part.state, part.data], lateEnd).toEqual(['ready', 'figures of school-2']);
      expect(failed, lateEnd).not.toHaveBeenCalled();
      stop();
    }
  });

  it('reads once the signed-in user is known, and not again for the same school', async () => {
    const read = vi.fn(async (id: string) => id);
    const part = createLoad(read);
    const stores = schools('school-1', true);
    const stop = watchSchool(stores, part.load);
    expect(read).not.toHaveBeenCalled();
    stores.authStore.set({ loading: false });
    stores.effectiveSchoolId.set('school-1');
    await settle();
    expect(read.mock.calls).toEqual([['school-1']]);
    expect(part.data).toBe('school-1');
    stop();
  });

  it('a failed read is said with its error; its retry reads the same school anew and says it is under way', async () => {
    const failed = vi.fn();
    const read = vi.fn<(id: string) => Promise<string>>().mockRejectedValueOnce(new Error('offline'));
    const part = createLoad(read, { failed });
    part.retry(); // nothing read yet: nothing to read again
    expect(read).not.toHaveBeenCalled();

    part.load('school-1');
    await settle();
    expect(part.state).toBe('failed');
    expect(part.data).toBeUndefined();
    expect(part.error).toEqual(new Error('offline'));
    expect(failed).toHaveBeenCalledWith(new Error('offline'), 'school-1');

    const again = deferred<string>();
    read.mockReturnValueOnce(again.promise);
    part.retry();
    expect(read).toHaveBeenLastCalledWith('school-1');
    expect([part.state, part.retrying]).toEqual(['loading', true]);
    again.resolve('list');
    await settle();
    expect([part.state, part.retrying, part.data, part.error]).toEqual(['ready', false, 'list', undefined]);

    // a read after a good one is no retry, and keeps the answer shown until its own
    const third = deferred<string>();
    read.mockReturnValueOnce(third.promise);
    part.retry();
    expect([part.state, part.retrying, part.data]).toEqual(['loading', false, 'list']);
    third.reject(new Error('offline'));
    await settle();
    expect(part.state).toBe('failed');
  });

  it('reads by a key of the page\'s own; each load ends true only when its answer was taken, and the page is told the key', async () => {
    type Key = { school: string; invoice: string };
    const answers = new Map<string, ReturnType<typeof deferred<string>>>();
    const read = (key: Key) => {
      const d = deferred<string>();
      answers.set(key.invoice, d);
      return d.promise;
    };
    const begun = vi.fn();
    const answered = vi.fn();
    const failed = vi.fn();
    const part = createLoad(read, { begun, answered, failed, keyOf: (key) => key.invoice });

    const first = part.load({ school: 'school-1', invoice: 'inv-1' });
    const second = part.load({ school: 'school-1', invoice: 'inv-2' });
    answers.get('inv-2')!.resolve('invoice 2');
    answers.get('inv-1')!.resolve('invoice 1');
    expect([await first, await second]).toEqual([false, true]);
    expect([part.data, part.heldKey]).toEqual(['invoice 2', 'inv-2']);
    expect(answered.mock.calls).toEqual([['invoice 2', { school: 'school-1', invoice: 'inv-2' }]]);

    const third = part.load({ school: 'school-1', invoice: 'inv-3' });
    answers.get('inv-3')!.reject(new Error('offline'));
    expect(await third).toBe(false);
    // what is held stays that of the key it was read under
    expect([part.state, part.data, part.heldKey]).toEqual(['failed', 'invoice 2', 'inv-2']);
    expect(failed.mock.calls).toEqual([[new Error('offline'), { school: 'school-1', invoice: 'inv-3' }]]);

    // the retry reads the latest key again
    part.retry();
    expect(part.state).toBe('loading');
    answers.get('inv-3')!.resolve('invoice 3');
    await settle();
    expect([part.state, part.data, part.heldKey]).toEqual(['ready', 'invoice 3', 'inv-3']);
    expect(begun.mock.calls.map(([key]) => key.invoice)).toEqual(['inv-1', 'inv-2', 'inv-3', 'inv-3']);
  });

  it('takes the read begun before it only for the first load of the same key; every later load reads anew', async () => {
    const read = vi.fn(async (id: string) => `fresh ${id}`);
    const cases = [
      { name: 'same school and day', first: 'school-1:day-1', loads: ['school-1', 'school-1'], shown: ['early', 'fresh school-1'] },
      { name: 'another day', first: 'school-1:day-0', loads: ['school-1'], shown: ['fresh school-1'] },
      { name: 'another school', first: 'school-2:day-1', loads: ['school-1', 'school-2'], shown: ['fresh school-1', 'fresh school-2'] }
    ];
    for (const c of cases) {
      const part = createLoad(read, { first: startRead(c.first, async () => 'early'), keyOf: (id) => `${id}:day-1` });
      const shown = [];
      for (const id of c.loads) {
        part.load(id);
        await settle();
        shown.push(part.data);
      }
      expect(shown, c.name).toEqual(c.shown);
    }
  });
});
