import { describe, expect, it } from 'vitest';
import { mergeSchoolSettings, type BusinessHours } from '$lib/settings/schoolSettings';
import { instantOfSchoolTime } from '$lib/shell/schoolTime';
import { dayColumn, daysRange, gridHours, hourLabels, mondayOf, placeBlocks, weekDates } from './week';

function hoursOf(days: Partial<Record<keyof BusinessHours, { open?: string; close?: string; closed?: boolean }>>): BusinessHours {
  const base = Object.fromEntries(
    ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [d, { open: '10:00', close: '18:00', closed: false }])
  );
  return mergeSchoolSettings({ business_hours: { ...base, ...days } }).business_hours;
}

const at = (date: string, time: string, hours = 1, over: object = {}) => ({
  id: `${date}T${time}-${Math.random()}`,
  starts_at: instantOfSchoolTime(date, time),
  duration_hours: hours,
  session_id: null as string | null,
  ...over
});

// 2026-03-23 is a Monday; the clocks go forward on Sunday 29 March and back on Sunday 25 October.
const MARCH_WEEK = '2026-03-23';

describe('the week of a day', () => {
  it.each([
    ['2026-03-23', '2026-03-23'],
    ['2026-03-29', '2026-03-23'],
    ['2026-10-25', '2026-10-19'],
    ['2027-01-01', '2026-12-28']
  ])('%s lies in the week of Monday %s', (day, monday) => {
    expect(mondayOf(day)).toBe(monday);
    expect(weekDates(monday)).toHaveLength(7);
    expect(weekDates(monday)).toContain(day);
  });

  it('reads a week across a change of the clocks as seven whole Bucharest days', () => {
    // spring: 00:00 on the Monday is +02:00, 00:00 on the next Monday is +03:00
    expect(daysRange(MARCH_WEEK, '2026-03-29')).toEqual({ from: '2026-03-22T22:00:00.000Z', to: '2026-03-29T21:00:00.000Z' });
    // autumn: the other way round
    expect(daysRange('2026-10-19', '2026-10-25')).toEqual({ from: '2026-10-18T21:00:00.000Z', to: '2026-10-25T22:00:00.000Z' });
    // the day of the change itself is 23 and 25 hours long
    const spring = daysRange('2026-03-29');
    const autumn = daysRange('2026-10-25');
    expect(Date.parse(spring.to) - Date.parse(spring.from)).toBe(23 * 3600000);
    expect(Date.parse(autumn.to) - Date.parse(autumn.from)).toBe(25 * 3600000);
  });

  it('places a lesson on the Sunday of the change at its hour on the school clock', () => {
    const hours = hoursOf({});
    for (const date of ['2026-03-29', '2026-10-25']) {
      const [block] = placeBlocks([at(date, '10:00', 1.5)], date);
      expect(block.start).toBe(600);
      expect(block.end).toBe(690);
      expect(placeBlocks([at(date, '10:00')], date === '2026-03-29' ? '2026-03-28' : '2026-10-24')).toEqual([]);
      expect(gridHours(hours, [date])).toEqual({ start: 600, end: 1080 });
    }
  });
});

describe('the grid from the school\'s hours', () => {
  const hours = hoursOf({
    monday: { open: '08:00', close: '16:00', closed: false },
    tuesday: { open: '09:00', close: '19:30', closed: false },
    sunday: { open: '08:00', close: '20:00', closed: true }
  });
  const week = weekDates(MARCH_WEEK);

  it('runs from the earliest opening to the latest closing of the open days, in whole hours', () => {
    const grid = gridHours(hours, week);
    // a closed Sunday's own hours (08:00–20:00) do not count; Tuesday's 19:30 rounds up
    expect(grid).toEqual({ start: 8 * 60, end: 20 * 60 });
    expect(hourLabels(grid)[0]).toBe('08:00');
    expect(hourLabels(grid).at(-1)).toBe('19:00');
  });

  it('marks a closed day closed with every slot shaded', () => {
    const grid = gridHours(hours, week);
    const sunday = dayColumn(hours, '2026-03-29', grid);
    expect(sunday.closed).toBe(true);
    expect(sunday.weekday).toBe('Duminică');
    expect(sunday.slots.length).toBe(24);
    expect(sunday.slots.some((s) => s.open)).toBe(false);
  });

  it('shows the rows before a 09:00 opening and after the closing as closed', () => {
    const grid = gridHours(hours, week);
    const tuesday = dayColumn(hours, '2026-03-24', grid);
    expect(tuesday.closed).toBe(false);
    const open = tuesday.slots.filter((s) => s.open).map((s) => s.time);
    expect(open[0]).toBe('09:00');
    expect(open.at(-1)).toBe('19:00');
    expect(tuesday.slots.filter((s) => !s.open).map((s) => s.time)).toEqual(['08:00', '08:30', '19:30']);
  });

  it('widens the hours to hold a lesson outside them, and falls back when nothing is open', () => {
    expect(gridHours(hours, week, [at('2026-03-25', '06:30', 2), at('2026-03-25', '21:00', 1)])).toEqual({ start: 6 * 60, end: 22 * 60 });
    // a lesson of another week does not widen this one
    expect(gridHours(hours, week, [at('2026-03-30', '05:00')])).toEqual({ start: 8 * 60, end: 20 * 60 });
    const closed = hoursOf(Object.fromEntries(['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [d, { closed: true }])));
    expect(gridHours(closed, week)).toEqual({ start: 8 * 60, end: 18 * 60 });
  });
});

describe('blocks side by side', () => {
  const day = '2026-03-24';

  it('gives overlapping lessons their own lanes and leaves the others whole', () => {
    const a = at(day, '10:00', 2, { id: 'a' });
    const b = at(day, '11:00', 1, { id: 'b' });
    const c = at(day, '11:30', 1, { id: 'c' });
    const d = at(day, '14:00', 1, { id: 'd' });
    const placed = Object.fromEntries(placeBlocks([d, c, b, a], day).map((p) => [p.key, [p.lane, p.lanes]]));
    // a overlaps b and c; b and c overlap each other: three lanes; d stands alone
    expect(placed).toEqual({ a: [0, 3], b: [1, 3], c: [2, 3], d: [0, 1] });
  });

  it('reuses a lane once its lesson has ended, and a lesson ending as another begins does not overlap', () => {
    const placed = placeBlocks(
      [at(day, '10:00', 2, { id: 'long' }), at(day, '10:00', 1, { id: 'first' }), at(day, '11:00', 1, { id: 'then' }), at(day, '12:00', 1, { id: 'after' })],
      day
    ).map((p) => [p.key, p.lane, p.lanes]);
    expect(placed).toEqual([['long', 0, 2], ['first', 1, 2], ['then', 1, 2], ['after', 0, 1]]);
  });

  it('draws a group session once for its teacher and once per student elsewhere', () => {
    const session = [1, 2, 3].map((i) => at(day, '16:00', 2, { id: `s${i}`, session_id: 'g1' }));
    const other = at(day, '16:00', 1, { id: 'x' });
    const merged = placeBlocks([...session, other], day, true);
    expect(merged.map((b) => [b.lessons.length, b.lanes])).toEqual([[3, 2], [1, 2]]);
    expect(placeBlocks([...session, other], day, false)).toHaveLength(4);
  });
});
