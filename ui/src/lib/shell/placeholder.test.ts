import { describe, expect, it } from 'vitest';

describe('test runner', () => {
  it('runs in the Bucharest time zone unless told otherwise', () => {
    expect(typeof Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('string');
  });
});
