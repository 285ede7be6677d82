import { describe, expect, it, vi } from 'vitest';
import { firstReader, startRead } from './firstRead';

describe('firstRead', () => {
  it('answers the first load of its key with the read begun early, and reads anew after that', async () => {
    const early = vi.fn(async () => 'early');
    const first = startRead('school-1', early);
    expect(early).toHaveBeenCalledTimes(1);
    const read = firstReader(first);
    const later = vi.fn(async () => 'later');
    await expect(read('school-1', later)).resolves.toBe('early');
    expect(later).not.toHaveBeenCalled();
    // a retry, or the same school again
    await expect(read('school-1', later)).resolves.toBe('later');
    expect(later).toHaveBeenCalledTimes(1);
    expect(early).toHaveBeenCalledTimes(1);
  });

  it('leaves a read of another key unused, also for the loads after it', async () => {
    const read = firstReader(startRead('school-1', async () => 'school-1'));
    await expect(read('school-2', async () => 'school-2')).resolves.toBe('school-2');
    await expect(read('school-1', async () => 'fresh')).resolves.toBe('fresh');
    const none = firstReader<string>(undefined);
    await expect(none('school-1', async () => 'fresh')).resolves.toBe('fresh');
  });

  it('hands a failure to the load that takes it, and reports nothing unhandled meanwhile', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const first = startRead<string>('school-1', () => Promise.reject(new Error('offline')));
      await new Promise((r) => setTimeout(r, 10));
      expect(unhandled).not.toHaveBeenCalled();
      await expect(firstReader(first)('school-1', async () => 'fresh')).rejects.toThrow('offline');
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
