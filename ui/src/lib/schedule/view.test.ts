import { describe, expect, it } from 'vitest';
import { addressQuery, parseAddress } from './view';

const TODAY = '2026-03-25';
const parse = (query: string) => parseAddress(new URLSearchParams(query), TODAY);

describe('the view in the address', () => {
  it.each([
    ['s=instructor:abc-1&w=2026-03-23', { kind: 'subject', subject: { kind: 'instructor', id: 'abc-1' }, weekStart: '2026-03-23' }],
    // any day of the week stands for its Monday; no day is this week
    ['s=vehicle:v1&w=2026-03-29', { kind: 'subject', subject: { kind: 'vehicle', id: 'v1' }, weekStart: '2026-03-23' }],
    ['s=student:s1', { kind: 'subject', subject: { kind: 'student', id: 's1' }, weekStart: '2026-03-23' }],
    ['s=teacher:p1&w=2026-02-30', { kind: 'subject', subject: { kind: 'teacher', id: 'p1' }, weekStart: '2026-03-23' }],
    ['d=2026-03-24', { kind: 'all', day: '2026-03-24' }],
    ['', { kind: 'all', day: TODAY }],
    ['d=24.03.2026', { kind: 'all', day: TODAY }],
    // an unknown kind or an id that is not one falls back to every instructor
    ['s=school:x&d=2026-03-24', { kind: 'all', day: '2026-03-24' }],
    ['s=instructor:a,b.or(id.neq.0)', { kind: 'all', day: TODAY }],
    ['s=instructor:', { kind: 'all', day: TODAY }]
  ])('%s', (query, expected) => {
    expect(parse(query)).toEqual(expected);
  });

  it('writes back what it reads', () => {
    for (const query of ['?s=instructor:abc-1&w=2026-03-23', '?d=2026-03-24']) {
      expect(addressQuery(parse(query.slice(1)))).toBe(query);
    }
  });
});
