import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  daysUntil,
  formatCurrency,
  formatDate,
  formatDateRo,
  formatPercent,
  formatStoredPercent,
  isoDateYearsAgo,
  isoDateYearsAhead,
  numberFieldText,
  paymentMethodLabel,
  readNumber,
  statusBadgeClasses,
  computerTodayIso,
  toLocalIsoDate
} from './format';

function setToday(year: number, month: number, day: number, hour = 12) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(year, month - 1, day, hour, 0));
}

afterEach(() => {
  vi.useRealTimers();
});

describe('formatCurrency', () => {
  it.each([
    [1234.5, '1.234,50 RON'],
    [1000, '1.000,00 RON'],
    [0, '0,00 RON'],
    [0.005, '0,01 RON'],
    [0.01, '0,01 RON'],
    [-12.345, '-12,35 RON'],
    [1.005, '1,01 RON'],
    [-0.004, '0,00 RON'],
    [999.995, '1.000,00 RON'],
    [1234567.891, '1.234.567,89 RON'],
    [100, '100,00 RON'],
    [123456, '123.456,00 RON'],
    [1e-7, '0,00 RON'],
    [1e21, '1.000.000.000.000.000.000.000,00 RON'],
    ['2500.5', '2.500,50 RON'],
    [null, '0,00 RON'],
    [undefined, '0,00 RON'],
    [Number.NaN, '0,00 RON']
  ])('%s → %s', (amount, text) => {
    expect(formatCurrency(amount as number)).toBe(text);
  });

  it('uses plain ASCII separators and a plain blank before RON', () => {
    expect([...formatCurrency(1234567.5)].every((c) => c.charCodeAt(0) < 128)).toBe(true);
  });
});

describe('formatPercent', () => {
  it.each([
    [45.5, '45,5\u00a0%'],
    [100, '100\u00a0%'],
    [33.333, '33,3\u00a0%'],
    [0, '0\u00a0%'],
    [12.25, '12,3\u00a0%'],
    [99.96, '100\u00a0%'],
    [1234.5, '1.234,5\u00a0%'],
    [-5.5, '-5,5\u00a0%']
  ])('%s → %s', (percent, text) => {
    expect(formatPercent(percent)).toBe(text);
  });
});

describe('formatStoredPercent', () => {
  it.each([
    [12.25, '12,25\u00a0%'],
    ['33.33', '33,33\u00a0%'],
    [10, '10\u00a0%'],
    [12.5, '12,5\u00a0%'],
    [0.01, '0,01\u00a0%'],
    [33.335, '33,34\u00a0%']
  ])('%s → %s', (percent, text) => {
    expect(formatStoredPercent(percent)).toBe(text);
  });
});

describe('formatDate and formatDateRo', () => {
  it.each([
    ['2025-03-31', '31.03.2025'],
    ['2025-01-01', '01.01.2025'],
    ['2024-12-31', '31.12.2024'],
    ['0999-05-07', '07.05.0999']
  ])('shows the calendar day of %s as %s, whatever the time zone', (iso, text) => {
    expect(formatDate(iso)).toBe(text);
    expect(formatDateRo(iso)).toBe(text);
  });

  it('shows a Date or a date-and-time text as the local day of its instant', () => {
    expect(formatDate(new Date(2025, 2, 31, 23, 59))).toBe('31.03.2025');
    expect(formatDate(new Date(2025, 2, 31, 0, 0))).toBe('31.03.2025');
    const instant = '2025-03-31T10:00:00Z';
    const local = new Date(instant);
    const expected = [local.getDate(), local.getMonth() + 1].map((n) => String(n).padStart(2, '0')).join('.') + '.2025';
    expect(formatDate(instant)).toBe(expected);
    expect(formatDate('2025-03-31 10:00:00+00')).toBe(expected);
  });

  it.each([['', ''], ['   ', ''], ['nu e o dată', ''], ['2025-02-30', ''], ['2025-13-01', ''], ['31.03.2025', '']])(
    'formatDateRo(%j) → %j',
    (text, shown) => {
      expect(formatDateRo(text)).toBe(shown);
    }
  );

  it('gives an empty text for nothing or an invalid Date', () => {
    expect(formatDateRo(null)).toBe('');
    expect(formatDateRo(undefined)).toBe('');
    expect(formatDateRo(new Date(Number.NaN))).toBe('');
  });
});

describe('paymentMethodLabel and statusBadgeClasses', () => {
  it.each([
    ['cash', 'Numerar'],
    ['card', 'Card'],
    ['transfer', 'Transfer bancar'],
    ['other', 'Altele'],
    ['voucher', 'voucher'],
    ['toString', 'toString']
  ])('%s → %s', (key, label) => {
    expect(paymentMethodLabel(key)).toBe(label);
  });

  it('colours paid green, pending yellow, overdue red and everything else grey', () => {
    expect(statusBadgeClasses('paid')).toContain('green');
    expect(statusBadgeClasses('pending')).toContain('yellow');
    expect(statusBadgeClasses('overdue')).toContain('red');
    for (const other of ['cancelled', 'active', 'cash', '', null]) {
      expect(statusBadgeClasses(other)).toBe(statusBadgeClasses('cancelled'));
      expect(statusBadgeClasses(other)).toContain('gray');
    }
  });
});

describe('calendar-day helpers', () => {
  it('counts days from today to a date', () => {
    setToday(2025, 10, 20);
    expect(daysUntil('2025-10-30')).toBe(10);
    expect(daysUntil('2025-10-21')).toBe(1);
    expect(daysUntil('2025-10-19')).toBe(-1);
    expect(daysUntil('2025-10-20')).toBe(0);
  });

  it('counts from the local day late in the evening and across the clock change', () => {
    setToday(2025, 10, 25, 23);
    expect(daysUntil('2025-10-26')).toBe(1);
    expect(daysUntil('2025-10-27')).toBe(2);
    setToday(2025, 3, 29, 0);
    expect(daysUntil('2025-03-31')).toBe(2);
  });

  it('gives today and today moved by whole years, 29 February rolling to 1 March', () => {
    setToday(2024, 2, 29, 0);
    expect(computerTodayIso()).toBe('2024-02-29');
    expect(isoDateYearsAhead(1)).toBe('2025-03-01');
    expect(isoDateYearsAgo(1)).toBe('2023-03-01');
    expect(isoDateYearsAhead(4)).toBe('2028-02-29');
    setToday(2025, 10, 20, 23);
    expect(computerTodayIso()).toBe('2025-10-20');
    expect(isoDateYearsAgo(18)).toBe('2007-10-20');
  });

  it('writes the local day of a Date with a four-digit year', () => {
    expect(toLocalIsoDate(new Date(2025, 0, 5, 0, 30))).toBe('2025-01-05');
    const early = new Date(2025, 0, 5);
    early.setFullYear(999);
    expect(toLocalIsoDate(early)).toBe('0999-01-05');
  });
});

describe('readNumber: a field’s text read as a Romanian reader reads it', () => {
  it.each<[string, number | null]>([
    // as the interface writes amounts, with and without the grouping
    ['2.850', 2850],
    ['1.000', 1000],
    ['12.500.000', 12_500_000],
    ['2.850,50', 2850.5],
    ['2.850,5', 2850.5],
    ['2850,5', 2850.5],
    ['2 850,50', 2850.5],
    ['1.000.000,99', 1_000_000.99],
    // a "." that is no thousands group stands before the decimals
    ['2850.50', 2850.5],
    ['2850.5', 2850.5],
    ['2.85', 2.85],
    ['0.5', 0.5],
    ['0,05', 0.05],
    [' 300 ', 300],
    ['-2.850', -2850],
    ['', null],
    ['   ', null]
  ])('"%s" reads %s', (text, value) => {
    expect(readNumber(text, 2)).toEqual({ ok: true, value });
  });

  it.each<[string, 'unreadable' | 'decimals']>([
    ['2,850.50', 'unreadable'],
    ['1.2.3', 'unreadable'],
    ['1,2,3', 'unreadable'],
    ['12.34.567', 'unreadable'],
    ['28.50,5', 'unreadable'],
    ['12,25%', 'unreadable'],
    ['2.850 RON', 'unreadable'],
    ['30 lei', 'unreadable'],
    ['3O', 'unreadable'],
    ['1e3', 'unreadable'],
    ['2850,', 'unreadable'],
    [',5', 'unreadable'],
    ['Infinity', 'unreadable'],
    // decimals are counted as written: "2,850" is not silently 2,85
    ['2,850', 'decimals'],
    ['10,005', 'decimals'],
    ['0.001', 'decimals']
  ])('"%s" is no amount (%s)', (text, fault) => {
    expect(readNumber(text, 2)).toEqual({ ok: false, fault });
  });

  it('reads whole numbers for a field without decimals and refuses a fraction there', () => {
    expect(readNumber('30', 0)).toEqual({ ok: true, value: 30 });
    expect(readNumber('1.000', 0)).toEqual({ ok: true, value: 1000 });
    expect(readNumber('2,5', 0)).toEqual({ ok: false, fault: 'decimals' });
    expect(readNumber('30 locuri', 0)).toEqual({ ok: false, fault: 'unreadable' });
  });

  it.each<[number, number, string]>([
    [2850, 2, '2850'],
    [2850.5, 2, '2850,50'],
    [0.05, 2, '0,05'],
    [1234567.89, 2, '1234567,89'],
    [33.333, 3, '33,333'],
    [12.5, 3, '12,50']
  ])('a number handed to a field, %s, shows as "%s" there and reads back as itself', (value, decimals, text) => {
    expect(numberFieldText(value, decimals)).toBe(text);
    expect(readNumber(text, decimals)).toEqual({ ok: true, value });
  });
});
