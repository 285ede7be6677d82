import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$app/navigation', () => ({ preloadCode: vi.fn() }));

import { PRELOADED_PAGES, preloadFrequentPages } from './preloadPages';
import { navItems } from './nav';

afterEach(() => vi.useRealTimers());

describe('preloadFrequentPages', () => {
  it('loads the pages after the current task, not at all once the layout is gone, and swallows a failure', async () => {
    vi.useFakeTimers();
    const load = vi.fn((path: string) => (path === PRELOADED_PAGES[0] ? Promise.reject(new Error('offline')) : Promise.resolve()));
    preloadFrequentPages(load);
    expect(load).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(load.mock.calls.map(([p]) => p).slice(0, 2)).toEqual(['/dashboard', '/dashboard/students/0']);
    // then every other page of the side bar, each once
    const loaded = load.mock.calls.map(([p]) => p);
    for (const item of navItems) expect(loaded).toContain(item.href);
    expect(new Set(loaded).size).toBe(loaded.length);

    const never = vi.fn(() => Promise.resolve());
    preloadFrequentPages(never)();
    await vi.runAllTimersAsync();
    expect(never).not.toHaveBeenCalled();
  });
});
