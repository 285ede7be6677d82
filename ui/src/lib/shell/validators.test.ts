import { describe, expect, it } from 'vitest';
import {
  foldForSearch,
  hasXmlForbiddenCharacter,
  isRomanianPlateFormat,
  isValidCui,
  isSignInAddress,
  isValidEmail,
  isValidPhone,
  isValidPlateNumber,
  normalizeCui,
  normalizePhone,
  normalizePlateNumber,
  passwordsMatch,
  typedAddress,
  validateCnp,
  validatePassword
} from './validators';

// Local noon, so the calendar day is 20 October 2025 in every time zone the tests run in.
const today = new Date(2025, 9, 20, 12, 0);

const M1 = 'CNP invalid (trebuie să conțină 13 cifre)';
const M2 = 'CNP invalid (prima cifră este incorectă)';
const M3 = 'CNP invalid: dată invalidă din CNP';
const M4 = 'CNP invalid: data nașterii din CNP este în viitor';
const M5 = 'CNP invalid: vârsta minimă este 14 ani';
const M6 = 'CNP invalid: vârsta maximă este 100 de ani';
const M7 = 'CNP invalid (cifra de control incorectă)';

describe('validateCnp', () => {
  it.each([
    ['a valid CNP', '1960129410011', null],
    ['absent', null, M1],
    ['12 digits', '196012941001', M1],
    ['a letter among 13 characters', '19601294100A1', M1],
    ['first digit 0', '0960129410011', M2],
    ['month 13', '1961329410011', M3],
    ['30 February', '1960230410011', M3],
    ['month 13 with a wrong control digit (date reported first)', '1961329410019', M3],
    ['born tomorrow', '5251021401235', M4],
    ['turns 14 today', '5111020401233', null],
    ['turns 14 tomorrow', '5111021401236', M5],
    ['turned 100 today', '1251020123459', null],
    ['turns 101 today', '1241020123450', M6],
    ['born in the 1800s', '4121212123450', M6],
    ['wrong control digit', '1960129410012', M7]
  ])('%s', (_name, cnp, expected) => {
    expect(validateCnp(cnp, today)).toBe(expected);
  });
});

describe('isValidPhone', () => {
  it.each([
    ['0712345678', true],
    ['0712 345 678', true],
    ['0712-345-678', true],
    ['+40712345678', true],
    ['40712345678', true],
    ['+40 712 345 678', true],
    ['021234567', true],
    ['0212345678', true],
    ['0312345678', true],
    ['+402123456789', true],
    ['0812345678', false],
    ['071234567', false],
    ['07123456789', false],
    ['02123456', false],
    ['+4071234567', false],
    ['+40712345678x', false],
    ['', false],
    [null, false]
  ])('%s → %s', (phone, valid) => {
    expect(isValidPhone(phone)).toBe(valid);
  });
});

describe('normalizePhone', () => {
  it.each([
    ['0712 345 678', '+40712345678'],
    ['40712345678', '+40712345678'],
    ['+40 712-345-678', '+40712345678'],
    ['712 345 678', '712 345 678'],
    ['+33 1 23 45', '+33 1 23 45'],
    ['', ''],
    [null, '']
  ])('%s → %s', (phone, normal) => {
    expect(normalizePhone(phone)).toBe(normal);
  });

  it('tests "+40" before "0" before "40"', () => {
    // "040…" begins with "0": its zero goes, "+40" comes in front.
    expect(normalizePhone('0401234567')).toBe('+40401234567');
  });
});

describe('isValidCui and normalizeCui', () => {
  it.each([
    ['12345678', true],
    ['RO12345678', true],
    ['ro12345678', true],
    [' RO12345678 ', true],
    ['12', true],
    ['1234567890', true],
    ['1', false],
    ['12345678901', false],
    ['RO 12345678', false],
    ['RO', false],
    ['', false],
    [null, false]
  ])('isValidCui(%s) → %s', (cui, valid) => {
    expect(isValidCui(cui)).toBe(valid);
  });

  it.each([
    ['  ro12345678 ', 'RO12345678'],
    [' 12345678 ', 'RO12345678'],
    ['RO12345678', 'RO12345678'],
    ['', ''],
    [null, '']
  ])('normalizeCui(%s) → %s', (cui, normal) => {
    expect(normalizeCui(cui)).toBe(normal);
  });
});

describe('isValidEmail', () => {
  it.each([
    ['ana@scoala.ro', true],
    ['ana.pop@mail.scoala.ro', true],
    ['a@b.c', true],
    ['ana@scoala', false],
    ['ana scoala@x.ro', false],
    ['ana@@x.ro', false],
    ['@x.ro', false],
    ['ana@.ro', false],
    ['ana@x..ro', true],
    ['ana@x.', false],
    ['ana\u00a0@scoala.ro', false],
    ['ana\u200b@scoala.ro', false],
    ['an\u00ada@scoala.ro', false],
    ['ana@scoala\u2060.ro', false],
    ['ana\u3164@scoala.ro', false],
    ['ana\u2800@scoala.ro', false],
    ['ana\u0007@scoala.ro', false],
    ['ștefan@școala.ro', true],
    ['', false],
    [null, false]
  ])('%s → %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });
});

describe('isSignInAddress and typedAddress', () => {
  // An account an earlier version made with an invisible character signs in with its address as
  // stored; a new address is still held to isValidEmail. The shape is checked all the same.
  it.each([
    ['ana@scoala.ro', true, true],
    ['ana\u200b@scoala.ro', true, false],
    ['ana@scoala\u2060.ro', true, false],
    ['\ufeffana@scoala.ro', true, false],
    ['ana\u00a0@scoala.ro', true, false],
    ['ana\u200b@scoala', false, false],
    ['\u200b@scoala.ro', false, false],
    ['ana scoala@x.ro', false, false],
    ['', false, false],
    [null, false, false]
  ])('%s: sign-in %s, new %s', (email, signIn, fresh) => {
    expect(isSignInAddress(email)).toBe(signIn);
    expect(isValidEmail(email)).toBe(fresh);
  });

  it.each([
    ['  ana@scoala.ro\t', 'ana@scoala.ro'],
    ['\nana@scoala.ro\r\n', 'ana@scoala.ro'],
    // only the blanks an e-mail field drops: a character of the stored address stays
    ['ana@scoala.ro\u200b', 'ana@scoala.ro\u200b'],
    ['\u00a0ana@scoala.ro', '\u00a0ana@scoala.ro']
  ])('%j is handed over as %j', (typed, sent) => {
    expect(typedAddress(typed)).toBe(sent);
  });
});

describe('validatePassword and passwordsMatch', () => {
  it('asks only for a password when none is given', () => {
    expect(validatePassword('')).toEqual({ valid: false, errors: ['Parola este obligatorie'] });
    expect(validatePassword(null)).toEqual({ valid: false, errors: ['Parola este obligatorie'] });
  });

  it('lists every failed rule in order', () => {
    expect(validatePassword('abc')).toEqual({
      valid: false,
      errors: [
        'Parola trebuie să conțină minimum 8 caractere',
        'Parola trebuie să conțină cel puțin o literă mare',
        'Parola trebuie să conțină cel puțin o cifră'
      ]
    });
    expect(validatePassword('ABCDEFGH').errors).toEqual([
      'Parola trebuie să conțină cel puțin o literă mică',
      'Parola trebuie să conțină cel puțin o cifră'
    ]);
  });

  it('does not count a capital with a diacritic as a Latin capital', () => {
    expect(validatePassword('Școala2025').errors).toEqual([
      'Parola trebuie să conțină cel puțin o literă mare'
    ]);
  });

  it('accepts a password that meets every rule', () => {
    expect(validatePassword('Parola123')).toEqual({ valid: true, errors: [] });
  });

  it.each([
    ['Parola123', 'Parola123', true],
    ['Parola123', 'parola123', false],
    ['', '', false],
    ['Parola123', 'Parola123 ', false]
  ])('passwordsMatch(%s, %s) → %s', (a, b, same) => {
    expect(passwordsMatch(a, b)).toBe(same);
  });
});

describe('plate numbers', () => {
  it.each([
    ['  b 123  abc ', 'B-123-ABC'],
    ['cj12abc', 'CJ-12-ABC'],
    ['B--123--ABC', 'B-123-ABC'],
    ['-b-123-abc-', 'B-123-ABC'],
    ['b - 123 - abc', 'B-123-ABC'],
    ['m 123 ab 45', 'M-123-AB-45'],
    ['', '']
  ])('normalizePlateNumber(%s) → %s', (plate, normal) => {
    expect(normalizePlateNumber(plate)).toBe(normal);
  });

  it.each([
    ['B-123-ABC', true],
    ['CJ-12-ABC', true],
    ['B-1234-ABC', false],
    ['B-123-AB', false],
    ['b-123-abc', false],
    ['B123ABC', false]
  ])('isRomanianPlateFormat(%s) → %s', (plate, ok) => {
    expect(isRomanianPlateFormat(plate)).toBe(ok);
  });

  it.each([
    ['B-123-ABC', true],
    ['AB', true],
    ['M-123-AB-45', true],
    ['ΑΒ-123', true],
    ['A', false],
    ['ABCDEFGHIJKLMNOP', false],
    ['ABCDEFGHIJKLMNO', true],
    ['B--123', false],
    ['-B123', false],
    ['B123-', false],
    ['b-123', false],
    ['B 123', false]
  ])('isValidPlateNumber(%s) → %s', (plate, ok) => {
    expect(isValidPlateNumber(plate)).toBe(ok);
  });
});

describe('foldForSearch', () => {
  it.each([
    ['Ioana Bălan', 'ioana balan'],
    ['ȘERBAN Țurcanu', 'serban turcanu'],
    ['şerban ţurcanu', 'serban turcanu'],
    ['Învățământ Românesc', 'invatamant romanesc'],
    ['Zoë', 'zoë'],
    [null, '']
  ])('%j -> %j', (text, folded) => expect(foldForSearch(text)).toBe(folded));
});

describe('hasXmlForbiddenCharacter', () => {
  it.each([
    ['a vertical tab', 'Str.\u000bLungă', true],
    ['U+0001', '\u0001', true],
    ['U+0008', 'a\u0008', true],
    ['a form feed', '\u000c', true],
    ['U+000E and U+001F', '\u000e\u001f', true],
    ['U+FFFE', 'x\ufffe', true],
    ['U+FFFF', '\uffff', true],
    ['a lone high surrogate', 'a\ud83d', true],
    ['a lone low surrogate', '\ude97b', true],
    ['a low one before a high one', '\ude97\ud83d', true],
    ['a car (a surrogate pair)', 'Auto 🚗', false],
    ['tab, line feed, carriage return', 'a\tb\nc\r', false],
    ['U+007F and U+0085, which XML 1.0 allows', '\u007f\u0085', false],
    ['diacritics and quotes', 'Școala „Volan”', false],
    ['nothing', '', false]
  ])('%s', (_, text, expected) => {
    expect(hasXmlForbiddenCharacter(text)).toBe(expected);
  });
});
