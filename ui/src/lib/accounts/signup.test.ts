import { describe, expect, it } from 'vitest';
import { emptySignupValues, signupFailureText, signupRecords, validateStep, type SignupValues } from './signup';

const step1: SignupValues = {
  ...emptySignupValues,
  schoolName: 'Școala A',
  address: 'Str. 1',
  city: 'Cluj',
  county: 'Cluj',
  schoolPhone: '+40712345678',
  schoolEmail: 'contact@a.ro'
};
const full: SignupValues = {
  ...step1,
  firstName: 'Ana',
  lastName: 'Pop',
  adminEmail: 'ana@a.ro',
  password: 'Parola12',
  confirmPassword: 'Parola12'
};

describe('sign-up checks', () => {
  it.each<[Partial<SignupValues>, 1 | 2, string | null]>([
    [{ schoolName: '', address: '', city: '' }, 1, 'Numele școlii este obligatoriu'],
    // Blanks only count as empty: the account must not be made for a name the school step refuses.
    [{ schoolName: '   ' }, 1, 'Numele școlii este obligatoriu'],
    [{ city: ' \t ' }, 1, 'Orașul este obligatoriu'],
    [{ firstName: '  ' }, 2, 'Prenumele este obligatoriu'],
    [{ lastName: '\u00a0' }, 2, 'Numele este obligatoriu'],
    [{ schoolName: ' Școala A ' }, 1, null],
    // the school name's limit is told before the account is made, counted in letters as typed
    [{ schoolName: 'Ș'.repeat(120) }, 1, null],
    [{ schoolName: ` ${'a'.repeat(120)} ` }, 1, null],
    [{ schoolName: 'Ș'.repeat(121) }, 1, 'Numele școlii poate avea cel mult 120 de caractere (are 121)'],
    [{ schoolName: 'a'.repeat(150), cui: 'RO 123' }, 1, 'Numele școlii poate avea cel mult 120 de caractere (are 150)'],
    [{ cui: 'RO 123' }, 1, 'CUI invalid'],
    [{ cui: ' ro12345 ' }, 1, null],
    [{ schoolPhone: '+4071234' }, 1, 'Format telefon invalid (ex: +40...)'],
    [{ schoolEmail: 'a@b' }, 1, 'Format email invalid'],
    [{ password: 'Șarpe123', confirmPassword: 'Șarpe123' }, 2, 'Parolă invalidă'],
    [{ confirmPassword: 'parola12' }, 2, 'Parolele nu se potrivesc'],
    [{ adminPhone: '+4071' }, 2, 'Format telefon invalid (ex: +40...)'],
    [{}, 2, null]
  ])('%j on step %i gives %j', (change, step, expected) => {
    expect(validateStep(step, { ...full, ...change })).toBe(expected);
  });

  it('sends the CUI normalised and leaves empty optional values out', () => {
    const { school, admin } = signupRecords({ ...full, cui: ' ro12345 ' });
    expect(school.cui).toBe('RO12345');
    expect('reg_com' in school).toBe(false);
    expect('phone' in admin).toBe(false);
  });
});

describe('sign-up failure texts', () => {
  it.each([
    ['For security purposes, you can only request this after 45 seconds.', 'Prea multe încercări. Vă rugăm să așteptați 45 secunde înainte de a încerca din nou.'],
    ['you can only request this after a while', 'Prea multe încercări. Vă rugăm să așteptați 60 secunde înainte de a încerca din nou.'],
    ['email rate limit exceeded', 'Prea multe încercări. Vă rugăm să așteptați un minut înainte de a încerca din nou.'],
    ['Eroare la crearea școlii: Eroare necunoscută', 'Eroare la crearea școlii: Eroare necunoscută'],
    ['', 'Eroare la înregistrare. Vă rugăm să încercați din nou.'],
    ["Cannot read properties of undefined (reading 'id')", 'Eroare la înregistrare. Vă rugăm să încercați din nou.'],
    ['User already registered', 'Eroare la înregistrare. Vă rugăm să încercați din nou.']
  ])('%j is shown as %j', (message, expected) => {
    expect(signupFailureText(new Error(message))).toBe(expected);
  });

  it('a program fault during the sign-up reads as the general text', () => {
    const fault = new TypeError("Cannot read properties of undefined (reading 'id')");
    expect(signupFailureText(fault)).toBe('Eroare la înregistrare. Vă rugăm să încercați din nou.');
  });
});
