import { describe, expect, it } from 'vitest';
import {
  calendarWeekdayHeader,
  calendarYears,
  canShiftMonthView,
  dateFieldId,
  dayOfValue,
  displayOfValue,
  initialMonthView,
  insertDueDot,
  interpretTypedText,
  invalidDateMessage,
  isInvalidOnLeave,
  isOutsideLimits,
  monthGrid,
  outOfRangeMessage,
  parseTypedDate,
  romanianMonthNames,
  shiftMonthView
} from './dateInput';

describe('typed dates', () => {
  it.each([
    ['01.04.2025', '2025-04-01'],
    ['  31.03.2025 ', '2025-03-31'],
    ['29.02.2024', '2024-02-29'],
    ['01.01.1850', '1850-01-01'],
    ['29.02.2025', null],
    ['31.02.2025', null],
    ['31.04.2025', null],
    ['00.01.2025', null],
    ['01.13.2025', null],
    ['12.03.20', null],
    ['1.4.2025', null],
    ['01/04/2025', null],
    ['2025-04-01', null],
    ['01.04.20255', null]
  ])('parseTypedDate(%j) → %s', (text, iso) => {
    expect(parseTypedDate(text)).toBe(iso);
  });

  it('shows a held value as dd.mm.yyyy from its first ten characters', () => {
    expect(displayOfValue('2025-03-31')).toBe('31.03.2025');
    expect(displayOfValue('2025-03-31T23:30:00Z')).toBe('31.03.2025');
    expect(displayOfValue('')).toBe('');
    expect(displayOfValue('2025-02-30')).toBe('');
    expect(displayOfValue(null)).toBe('');
    expect(dayOfValue('2025-03-31 10:00')).toBe('2025-03-31');
    expect(dayOfValue('31.03.2025')).toBeNull();
  });
});

describe('limits', () => {
  it.each([
    ['2026-01-01', null, '2025-12-31', true],
    ['2025-12-31', null, '2025-12-31', false],
    ['2024-12-31', '2025-01-01', null, true],
    ['2025-01-01', '2025-01-01', null, false],
    ['2025-06-15', undefined, undefined, false],
    ['2025-06-15', '', '', false],
    // a date-and-time limit counts by its date part
    ['2025-12-31', null, '2025-12-31T00:00:00.000Z', false],
    ['2026-01-01', null, '2025-12-31T23:59:59+02:00', true],
    ['2025-01-01', '2025-01-01T12:00:00', null, false]
  ])('%s with min %s and max %s is outside: %s', (iso, min, max, outside) => {
    expect(isOutsideLimits(iso, min, max)).toBe(outside);
  });
});

describe('what a change of the text does', () => {
  it.each([
    ['', undefined, { kind: 'cleared' }],
    ['01.04.2025', undefined, { kind: 'accepted', iso: '2025-04-01' }],
    ['01.01.2026', '2025-12-31', { kind: 'outOfRange', iso: '2026-01-01' }],
    ['12.03.20', undefined, { kind: 'pending' }],
    ['31.02.2025', undefined, { kind: 'pending' }],
    ['  ', undefined, { kind: 'pending' }],
    // years outside the calendar's range are still taken when no limits are set
    ['01.01.1850', undefined, { kind: 'accepted', iso: '1850-01-01' }]
  ])('%j (max %s)', (text, max, outcome) => {
    expect(interpretTypedText(text, null, max)).toEqual(outcome);
  });

  it('flags an unfinished or non-existent date when the field is left, unless a message already shows', () => {
    expect(isInvalidOnLeave('12.03.20', '')).toBe(true);
    expect(isInvalidOnLeave('31.02.2025', '')).toBe(true);
    expect(isInvalidOnLeave('12.03.20', outOfRangeMessage)).toBe(false);
    expect(isInvalidOnLeave('', '')).toBe(false);
    expect(isInvalidOnLeave('31.03.2025', '')).toBe(false);
    expect(invalidDateMessage).toBe('Dată invalidă. Folosiți formatul ZZ.LL.AAAA');
    expect(outOfRangeMessage).toBe('Data este în afara intervalului permis');
  });

  it.each([
    ['123', '12.3'],
    ['12.034', '12.03.4'],
    ['12', '12'],
    ['12.', '12.'],
    ['12.03.2', '12.03.2'],
    ['12.03.2025', '12.03.2025'],
    ['1234', '1234']
  ])('a digit typed where a dot is due: %j → %j', (text, result) => {
    expect(insertDueDot(text)).toBe(result);
  });
});

describe('field identifier', () => {
  it('comes from the label, else "date-" and up to nine random characters', () => {
    expect(dateFieldId('Data facturii')).toBe('data-facturii');
    expect(dateFieldId('Data  de\tnaștere')).toBe('data-de-naștere');
    expect(dateFieldId(undefined, () => 0.123456789)).toMatch(/^date-[0-9a-z]{1,9}$/);
    expect(dateFieldId('')).toMatch(/^date-[0-9a-z]{1,9}$/);
  });
});

describe('calendar', () => {
  it('names months and weekdays in Romanian, the week starting on Monday', () => {
    expect(romanianMonthNames).toHaveLength(12);
    expect(romanianMonthNames[0]).toBe('Ianuarie');
    expect(romanianMonthNames[11]).toBe('Decembrie');
    expect(calendarWeekdayHeader).toEqual(['Lun', 'Mar', 'Mie', 'Joi', 'Vin', 'Sâm', 'Dum']);
  });

  it('lays out a month in Monday-first weeks', () => {
    // 1 October 2025 was a Wednesday; the month has 31 days.
    const weeks = monthGrid({ year: 2025, month: 10 });
    expect(weeks[0].map((c) => c?.day ?? null)).toEqual([null, null, 1, 2, 3, 4, 5]);
    expect(weeks.flat().filter(Boolean)).toHaveLength(31);
    expect(weeks.at(-1)?.map((c) => c?.day ?? null)).toEqual([27, 28, 29, 30, 31, null, null]);
    // 1 September 2025 was a Monday; February 2024 has 29 days.
    expect(monthGrid({ year: 2025, month: 9 })[0][0]?.iso).toBe('2025-09-01');
    expect(monthGrid({ year: 2024, month: 2 }).flat().filter(Boolean).at(-1)?.iso).toBe('2024-02-29');
    // 1 January 1900 was a Monday.
    expect(monthGrid({ year: 1900, month: 1 })[0][0]?.iso).toBe('1900-01-01');
  });

  it('pages months inside 1900–2200 and opens on the held date or today', () => {
    expect(shiftMonthView({ year: 2025, month: 12 }, 1)).toEqual({ year: 2026, month: 1 });
    expect(shiftMonthView({ year: 2025, month: 1 }, -1)).toEqual({ year: 2024, month: 12 });
    expect(canShiftMonthView({ year: 1900, month: 1 }, -1)).toBe(false);
    expect(canShiftMonthView({ year: 2200, month: 12 }, 1)).toBe(false);
    expect(canShiftMonthView({ year: 2200, month: 11 }, 1)).toBe(true);
    const today = { year: 2025, month: 10, day: 20 };
    expect(initialMonthView('2025-03-31', today)).toEqual({ year: 2025, month: 3 });
    expect(initialMonthView(null, today)).toEqual({ year: 2025, month: 10 });
    expect(initialMonthView('1850-05-01', today)).toEqual({ year: 1900, month: 1 });
    expect(initialMonthView('2300-05-01', today)).toEqual({ year: 2200, month: 12 });
    const years = calendarYears();
    expect([years[0], years.at(-1), years.length]).toEqual([1900, 2200, 301]);
  });
});
