import { afterEach, describe, expect, it, vi } from 'vitest';
import { runWhenIdle } from './idle';

describe('runWhenIdle', () => {
  afterEach(() => vi.useRealTimers());

  it('runs the steps in order, one per task, none at once', async () => {
    vi.useFakeTimers();
    const ran: number[] = [];
    runWhenIdle([1, 2, 3].map((n) => () => ran.push(n)));
    expect(ran).toEqual([]);
    await vi.advanceTimersToNextTimerAsync();
    expect(ran).toEqual([1]);
    await vi.runAllTimersAsync();
    expect(ran).toEqual([1, 2, 3]);
  });

  it('runs no further step once dropped, also between two steps', async () => {
    vi.useFakeTimers();
    const ran: number[] = [];
    const drop = runWhenIdle([1, 2, 3].map((n) => () => ran.push(n)));
    await vi.advanceTimersToNextTimerAsync();
    drop();
    await vi.runAllTimersAsync();
    expect(ran).toEqual([1]);
    const dropAtOnce = runWhenIdle([() => ran.push(9)]);
    dropAtOnce();
    await vi.runAllTimersAsync();
    expect(ran).toEqual([1]);
  });
});
