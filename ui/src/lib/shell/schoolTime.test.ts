// Runs in the computer's zone of the run (scripts/test runs it in Bucharest and in New York): no
// answer may depend on it.
import { describe, expect, it } from 'vitest';
import { fromAbsolute } from '@internationalized/date';
import { addMonths, dayAfter, instantOfSchoolTime, mondayOf, schoolMomentOf, schoolToday, weekdayOf } from './schoolTime';

describe('the school clock around the changes of time', () => {
  // [day, hh:mm on the school's clock, the instant it is]
  const cases: [string, string, string][] = [
    // October 2026: 04:00 summer time goes back to 03:00, the hour 03:00–04:00 comes twice; the first is taken
    ['2026-10-25', '02:59', '2026-10-24T23:59:00.000Z'],
    ['2026-10-25', '03:00', '2026-10-25T00:00:00.000Z'],
    ['2026-10-25', '03:30', '2026-10-25T00:30:00.000Z'],
    ['2026-10-25', '04:00', '2026-10-25T02:00:00.000Z'],
    ['2027-10-31', '03:00', '2027-10-31T00:00:00.000Z'],
    ['2027-10-31', '03:59', '2027-10-31T00:59:00.000Z'],
    ['2027-10-31', '04:00', '2027-10-31T02:00:00.000Z'],
    // March 2026: 03:00 winter time jumps to 04:00; a time of the missing hour is taken an hour later
    ['2026-03-29', '02:59', '2026-03-29T00:59:00.000Z'],
    ['2026-03-29', '03:00', '2026-03-29T01:00:00.000Z'],
    ['2026-03-29', '03:30', '2026-03-29T01:30:00.000Z'],
    ['2026-03-29', '04:00', '2026-03-29T01:00:00.000Z'],
    // midnight, the day's end and the last day of a month, in winter and in summer
    ['2026-07-01', '00:00', '2026-06-30T21:00:00.000Z'],
    ['2026-01-31', '24:00', '2026-01-31T22:00:00.000Z'],
    ['2026-12-31', '23:30', '2026-12-31T21:30:00.000Z'],
    ['2028-02-29', '00:00', '2028-02-28T22:00:00.000Z']
  ];

  it.each(cases)('%s %s is %s', (date, time, instant) => {
    expect(instantOfSchoolTime(date, time)).toBe(instant);
  });

  it('reads both passes of the repeated hour as the same wall time, and the missing hour never', () => {
    for (const [first, second] of [
      ['2026-10-25T00:30:00Z', '2026-10-25T01:30:00Z'],
      ['2027-10-31T00:30:00Z', '2027-10-31T01:30:00Z']
    ]) {
      expect(schoolMomentOf(first)).toEqual(schoolMomentOf(second));
      expect(schoolMomentOf(first)).toMatchObject({ time: '03:30', minutes: 210, weekday: 6 });
    }
    expect(schoolMomentOf('2026-03-29T00:59:00Z').time).toBe('02:59');
    expect(schoolMomentOf('2026-03-29T01:00:00Z').time).toBe('04:00');
  });

  it('turns every lesson time of the changing days back into the same day and time', () => {
    for (const date of ['2026-03-29', '2026-10-25', '2027-03-28', '2027-10-31']) {
      for (let minutes = 0; minutes < 24 * 60; minutes += 15) {
        const time = `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
        const back = schoolMomentOf(instantOfSchoolTime(date, time));
        const skipped = date.includes('-03-') && minutes >= 180 && minutes < 240;
        expect(back.date).toBe(date);
        expect(back.minutes).toBe(skipped ? minutes + 60 : minutes);
      }
    }
  });

  it('reads the same wall clock as the library, through the changes of time and other years', () => {
    // steps of 7 min 13.5 s from each start, so that seconds, milliseconds and every hour come up
    for (const start of ['2026-01-01T00:00:00Z', '2026-10-24T12:00:00Z', '1979-05-26T12:00:00Z', '1999-12-31T12:00:00Z', '2100-03-27T12:00:00Z']) {
      for (let ms = Date.parse(start), n = 0; n < 600; n++, ms += 433500) {
        const z = fromAbsolute(ms, 'Europe/Bucharest');
        const date = `${z.year}-${String(z.month).padStart(2, '0')}-${String(z.day).padStart(2, '0')}`;
        expect(schoolMomentOf(new Date(ms))).toEqual({
          date,
          time: `${String(z.hour).padStart(2, '0')}:${String(z.minute).padStart(2, '0')}`,
          minutes: z.hour * 60 + z.minute,
          weekday: weekdayOf(date)
        });
      }
    }
  });

  it('gives the school day of an instant, which the UTC day is not around midnight', () => {
    // [instant, school day, weekday 0 = Monday]
    const days: [string, string, number][] = [
      ['2026-01-31T21:59:59Z', '2026-01-31', 5],
      ['2026-01-31T22:00:00Z', '2026-02-01', 6],
      ['2026-06-30T20:59:00Z', '2026-06-30', 1],
      ['2026-06-30T21:00:00Z', '2026-07-01', 2],
      ['2026-12-31T22:00:00Z', '2027-01-01', 4],
      ['2026-10-25T22:30:00+00:00', '2026-10-26', 0]
    ];
    for (const [instant, day, weekday] of days) {
      expect(schoolMomentOf(instant)).toMatchObject({ date: day, weekday });
      expect(schoolToday(new Date(instant))).toBe(day);
    }
    expect(() => schoolMomentOf('not a time')).toThrow(RangeError);
  });
});

describe('school days', () => {
  it('counts days across month ends, leap days and years', () => {
    expect(dayAfter('2026-01-31')).toBe('2026-02-01');
    expect(dayAfter('2026-02-28')).toBe('2026-03-01');
    expect(dayAfter('2028-02-28')).toBe('2028-02-29');
    expect(dayAfter('2026-12-31')).toBe('2027-01-01');
    expect(dayAfter('2026-03-01', -1)).toBe('2026-02-28');
    expect(dayAfter('2026-10-19', 7)).toBe('2026-10-26');
  });

  it('adds months ending on the last day of a shorter month', () => {
    expect(addMonths('2026-01-31', 1)).toBe('2026-02-28');
    expect(addMonths('2028-01-31', 1)).toBe('2028-02-29');
    expect(addMonths('2026-08-31', 6)).toBe('2027-02-28');
    expect(addMonths('2026-05-15', 12)).toBe('2027-05-15');
  });

  it('begins a week on Monday, and a week across a change of time has one hour more or less', () => {
    // [a day, its Monday]
    for (const [day, monday] of [
      ['2026-10-25', '2026-10-19'],
      ['2026-10-26', '2026-10-26'],
      ['2026-11-01', '2026-10-26'],
      ['2027-01-01', '2026-12-28'],
      ['2026-03-29', '2026-03-23']
    ]) {
      expect(mondayOf(day)).toBe(monday);
      expect(weekdayOf(monday)).toBe(0);
    }
    const hours = (monday: string) =>
      (Date.parse(instantOfSchoolTime(dayAfter(monday, 7), '00:00')) - Date.parse(instantOfSchoolTime(monday, '00:00'))) / 3600000;
    expect(hours('2026-10-19')).toBe(7 * 24 + 1);
    expect(hours('2026-03-23')).toBe(7 * 24 - 1);
    expect(hours('2026-11-02')).toBe(7 * 24);
    expect(instantOfSchoolTime('2026-10-26', '00:00')).toBe('2026-10-25T22:00:00.000Z');
  });
});
