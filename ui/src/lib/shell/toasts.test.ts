import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

// A fresh module per test: the counter starts at 1 for each page life.
async function freshToasts() {
  vi.resetModules();
  return import('./toasts');
}

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('numbers toasts from 1 in order of creation and defaults to info', async () => {
    const { showToast, toasts } = await freshToasts();
    expect([showToast('a'), showToast('b', 'success'), showToast('c', 'error')]).toEqual([1, 2, 3]);
    expect(get(toasts)).toEqual([
      { id: 1, kind: 'info', message: 'a' },
      { id: 2, kind: 'success', message: 'b' },
      { id: 3, kind: 'error', message: 'c' }
    ]);
  });

  it('removes info and success toasts after 4 s but keeps error toasts until 8 s', async () => {
    const { showToast, toasts } = await freshToasts();
    showToast('info');
    showToast('ok', 'success');
    showToast('bad', 'error');
    vi.advanceTimersByTime(3999);
    expect(get(toasts).map((t) => t.id)).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(1);
    expect(get(toasts).map((t) => t.id)).toEqual([3]);
    vi.advanceTimersByTime(3999);
    expect(get(toasts).map((t) => t.id)).toEqual([3]);
    vi.advanceTimersByTime(1);
    expect(get(toasts)).toEqual([]);
  });

  it('a toast closed by hand whose timer later fires leaves the other toasts alone', async () => {
    const { showToast, dismissToast, toasts } = await freshToasts();
    showToast('first');
    vi.advanceTimersByTime(2000);
    showToast('second');
    dismissToast(1);
    vi.advanceTimersByTime(2000); // first's timer fires now
    expect(get(toasts).map((t) => t.id)).toEqual([2]);
    dismissToast(99);
    expect(get(toasts).map((t) => t.id)).toEqual([2]);
  });

  it('never reuses an id after toasts are gone', async () => {
    const { showToast } = await freshToasts();
    showToast('x');
    vi.advanceTimersByTime(10_000);
    expect(showToast('y')).toBe(2);
  });
});
