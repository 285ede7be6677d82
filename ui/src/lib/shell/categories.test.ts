import { describe, expect, it } from 'vitest';
import { categoryCodes, filterCategoryCodes } from './categories';

describe('categoryCodes', () => {
  it('lists the 19 codes in picker order', () => {
    expect(categoryCodes).toEqual([
      'AM', 'A1', 'A2', 'A', 'B1', 'B', 'BE', 'C1', 'C1E', 'C', 'CE',
      'D1', 'D1E', 'D', 'DE', 'D*', 'Tr', 'Tb', 'Tv'
    ]);
  });
});

describe('filterCategoryCodes', () => {
  it.each([
    ['no allowed codes: all, even with extras', [], ['Tr'], true, [...categoryCodes]],
    ['absent allowed codes: all', null, [], false, [...categoryCodes]],
    ['trailer codes bring their base', ['C', 'BE'], [], true, ['B', 'BE', 'C']],
    ['without base codes', ['C', 'BE'], [], false, ['BE', 'C']],
    ['every trailer code with its base', ['C1E', 'CE', 'D1E', 'DE'], [], true, ['C1', 'C1E', 'C', 'CE', 'D1', 'D1E', 'D', 'DE']],
    ['an extra code stays visible', ['B'], ['Tr'], false, ['B', 'Tr']],
    ['empty extra codes add nothing', ['B'], ['', null], false, ['B']],
    ['unknown codes never appear', ['B', 'X', 'BX'], ['Z'], true, ['B']],
    ['codes not ending in E add no base', ['D*', 'Tv', 'AM'], [], true, ['AM', 'D*', 'Tv']],
    ['a one-letter "E" is no trailer code', ['E'], [], true, []]
  ])('%s', (_name, allowed, extra, includeBase, result) => {
    expect(filterCategoryCodes(categoryCodes, allowed, extra, includeBase)).toEqual(result);
  });

  it('defaults to no extras and no base codes', () => {
    expect(filterCategoryCodes(categoryCodes, ['BE'])).toEqual(['BE']);
  });

  it('does not hand out the shared list itself', () => {
    const all = filterCategoryCodes(categoryCodes, []);
    all.push('X');
    expect(categoryCodes).toHaveLength(19);
  });
});
