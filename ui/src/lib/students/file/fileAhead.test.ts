import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

import { fileIdOf, studentFileAhead } from './fileAhead';

describe('the student file read ahead', () => {
  it.each([
    ['/dashboard/students/5b1c', '5b1c'],
    ['/dashboard/students/new', null],
    ['/dashboard/students', null],
    ['/dashboard/students/5b1c/edit', null],
    ['/dashboard/series/5b1c', null]
  ])('takes %s for the file of %s', (path, id) => {
    expect(fileIdOf(path)).toBe(id);
    expect(studentFileAhead.keyOf(path, 's1')).toBe(id && `s1:${id}`);
  });
});
