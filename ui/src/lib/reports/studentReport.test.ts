import { describe, expect, it } from 'vitest';
import { meanCompletion, popularCategory, progressText } from './studentReport';
import type { StudentProgressRow } from './service';

const row = (categoryId: string | null, category: string, categoryName: string, theory = 0, practical = 0) =>
  ({ categoryId, category, categoryName, theoryProgress: theory, practicalProgress: practical }) as StudentProgressRow;

describe('student report figures', () => {
  it.each([
    ['the largest group', [row('b1', 'B', 'Standard'), row('c', 'C', 'Camion'), row('c', 'C', 'Camion')], [{ code: 'B' }, { code: 'C' }], 'C'],
    ['the first met among equals', [row('c', 'C', 'Camion'), row('b1', 'B', 'Standard')], [{ code: 'B' }], 'C'],
    ['a shared code with the group\'s name', [row('b2', 'B', 'Automat'), row('b2', 'B', 'Automat'), row('b1', 'B', 'Standard')], [{ code: 'B' }, { code: 'B' }], 'B (Automat)'],
    ['rows without a category as one group', [row(null, 'N/A', 'N/A'), row(null, 'N/A', 'N/A'), row('b1', 'B', 'Standard')], [], 'N/A'],
    ['no rows', [], [{ code: 'B' }], 'N/A']
  ])('popular category: %s', (_, rows, active, expected) => {
    expect(popularCategory(rows, active)).toBe(expected);
  });

  it('averages theory and practical progress over the rows, uncapped', () => {
    expect(meanCompletion([row('b', 'B', 'B', 50, 100), row('b', 'B', 'B', 150, 0)])).toBe(75);
    expect(meanCompletion([])).toBe(0);
    expect(progressText('12/24', 49.6)).toBe('12/24 (50\u00a0%)');
  });
});
