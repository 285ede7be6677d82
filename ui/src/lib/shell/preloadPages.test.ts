import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$app/navigation', () => ({ preloadCode: vi.fn() }));

import { IDLE_PAGES, PRELOADED_PAGES, preloadFrequentPages } from './preloadPages';
import { navItems } from './nav';

afterEach(() => vi.useRealTimers());

describe('preloadFrequentPages', () => {
  it('loads the pages after the current task, not at all once the layout is gone, and swallows a failure', async () => {
    vi.useFakeTimers();
    const load = vi.fn((path: string) => (path === PRELOADED_PAGES[0] ? Promise.reject(new Error('offline')) : Promise.resolve()));
    preloadFrequentPages(load);
    expect(load).not.toHaveBeenCalled();
    await vi.runOnlyPendingTimersAsync();
    expect(load.mock.calls.map(([p]) => p)).toEqual(['/dashboard', '/dashboard/students/0']);
    // then the rest of the side bar, one page per idle moment
    await vi.runOnlyPendingTimersAsync();
    expect(load).toHaveBeenCalledTimes(3);
    await vi.runAllTimersAsync();
    expect(load.mock.calls.map(([p]) => p)).toEqual([...PRELOADED_PAGES, ...IDLE_PAGES]);

    const never = vi.fn(() => Promise.resolve());
    preloadFrequentPages(never)();
    await vi.runAllTimersAsync();
    expect(never).not.toHaveBeenCalled();
  });

  it('stops the idle loads once the layout is gone', async () => {
    vi.useFakeTimers();
    const load = vi.fn(() => Promise.resolve());
    const stop = preloadFrequentPages(load);
    await vi.runOnlyPendingTimersAsync();
    await vi.runOnlyPendingTimersAsync();
    stop();
    await vi.runAllTimersAsync();
    expect(load).toHaveBeenCalledTimes(PRELOADED_PAGES.length + 1);
  });

  it('covers every page of the side bar once', () => {
    const all = [...PRELOADED_PAGES, ...IDLE_PAGES];
    for (const item of navItems) expect(all).toContain(item.href);
    expect(new Set(IDLE_PAGES).size).toBe(IDLE_PAGES.length);
  });
});
