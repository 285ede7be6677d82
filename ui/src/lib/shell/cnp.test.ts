import { describe, expect, it } from 'vitest';
import { cnpCountyNames, isCnpControlDigitValid, parseCnp } from './cnp';
import { romanianCounties } from './counties';

// 2025-10-20 09:00 UTC: the same calendar day in Bucharest and in New York.
const now = new Date(Date.UTC(2025, 9, 20, 9, 0));

describe('parseCnp', () => {
  it('reads date, sex, county and control digit of a valid CNP', () => {
    expect(parseCnp('1960129410011', now)).toEqual({
      birthDate: '1996-01-29',
      sex: 'M',
      county: 'București - Sector 1',
      isValid: true
    });
  });

  it('keeps date, sex and county when only the control digit is wrong', () => {
    expect(parseCnp('1960129410012', now)).toEqual({
      birthDate: '1996-01-29',
      sex: 'M',
      county: 'București - Sector 1',
      isValid: false
    });
  });

  it.each([
    ['first digit 0', '0960129410011'],
    ['12 digits', '196012941001'],
    ['14 digits', '19601294100110'],
    ['a letter among 13 characters', '19601294100A1'],
    ['blank around the digits', ' 1960129410011'],
    ['month 13', '1961329410011'],
    ['month 00', '1960029410011'],
    ['day 32', '1960132410011'],
    ['day 00', '1960100410011'],
    ['29 February of 1900 (not a leap year)', '1000229123456'],
    ['absent', null],
    ['empty', '']
  ])('gives nothing for %s', (_name, cnp) => {
    expect(parseCnp(cnp, now)).toBeNull();
  });

  it.each([
    ['1', '1960129410011', 'M', '1996-01-29'],
    ['2', '2011016123456', 'F', '1901-10-16'],
    ['3', '4121212123450'.replace(/^4/, '3'), 'M', '1812-12-12'],
    ['4', '4121212123450', 'F', '1812-12-12'],
    ['5', '5000101461237', 'M', '2000-01-01'],
    ['6', '6000229400125', 'F', '2000-02-29'],
    ['7 (year already past in the 2000s)', '7000101123450', 'M', '2000-01-01'],
    ['8 (year already past in the 2000s)', '8000101123452', 'F', '2000-01-01'],
    ['9', '9000101123454', 'M', '2000-01-01'],
    ['7 (year still ahead in the 2000s)', '7900101123458', 'M', '1990-01-01']
  ])('first digit %s gives its century and sex', (_d, cnp, sex, birthDate) => {
    const info = parseCnp(cnp, now);
    expect(info?.sex).toBe(sex);
    expect(info?.birthDate).toBe(birthDate);
  });

  it('reads a resident born on a day not yet reached at 00:00 UTC in the 1900s', () => {
    // 2025-10-20 00:00 UTC lies after 2025-10-19 23:00 UTC, so "251020" is 1925.
    expect(parseCnp('7251020123450', new Date(Date.UTC(2025, 9, 19, 23, 0)))?.birthDate).toBe('1925-10-20');
    expect(parseCnp('7251020123450', new Date(Date.UTC(2025, 9, 20, 0, 0)))?.birthDate).toBe('2025-10-20');
  });

  it('accepts 29 February only in a leap year of the chosen century', () => {
    expect(parseCnp('6000229400125', now)?.birthDate).toBe('2000-02-29');
    expect(parseCnp('2000229123458', now)).toBeNull();
  });

  it('gives the birth date as a calendar day that does not depend on the time zone', () => {
    expect(parseCnp('5101204401232', now)?.birthDate).toBe('2010-12-04');
  });
});

describe('cnpCountyNames', () => {
  it.each([
    ['01', 'Alba'],
    ['03', 'Argeș'],
    ['06', 'Bistrița-Năsăud'],
    ['27', 'Neamț'],
    ['40', 'București'],
    ['41', 'București - Sector 1'],
    ['46', 'București - Sector 6'],
    ['51', 'Călărași'],
    ['52', 'Giurgiu'],
    ['00', 'Necunoscut'],
    ['47', 'Necunoscut'],
    ['50', 'Necunoscut'],
    ['53', 'Necunoscut'],
    ['1', 'Necunoscut'],
    ['toString', 'Necunoscut']
  ])('code %s is %s', (code, name) => {
    expect(cnpCountyNames(code)).toBe(name);
  });

  it('writes ș and ț with the comma below, never the cedilla', () => {
    const all = [...romanianCounties, ...Array.from({ length: 60 }, (_, i) => cnpCountyNames(String(i).padStart(2, '0')))];
    expect(all.join('')).not.toMatch(/[şţŞŢ]/);
  });

  it('names every county of the county list the same way, and only sectors begin with București besides it', () => {
    for (let i = 1; i <= 60; i++) {
      const name = cnpCountyNames(String(i).padStart(2, '0'));
      if (name === 'Necunoscut') continue;
      if (name.startsWith('București - Sector ')) continue;
      expect(romanianCounties).toContain(name);
    }
  });
});

describe('romanianCounties', () => {
  it('has the 41 counties and București, without the sectors', () => {
    expect(romanianCounties).toHaveLength(42);
    expect(new Set(romanianCounties).size).toBe(42);
    expect(romanianCounties).toContain('București');
    expect(romanianCounties.some((c) => c.includes('Sector'))).toBe(false);
  });

  it('is alphabetical when diacritics are ignored', () => {
    const plain = romanianCounties.map((c) => c.normalize('NFD').replace(/\p{M}/gu, ''));
    expect([...plain].sort()).toEqual(plain);
  });
});

describe('isCnpControlDigitValid', () => {
  it.each([
    ['1960129410011', true],
    ['1960129410012', false],
    // weighted sum leaves 10, which counts as 1
    ['7251020123451', true],
    ['7251020123450', false],
    ['196012941001', false],
    ['19601294100x1', false]
  ])('%s → %s', (cnp, valid) => {
    expect(isCnpControlDigitValid(cnp)).toBe(valid);
  });
});
