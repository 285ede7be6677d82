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
    [{ password: `Parola12${'ș'.repeat(509)}`, confirmPassword: `Parola12${'ș'.repeat(509)}` }, 2, 'Parola este prea lungă'],
    [{ password: `Parola12${'a'.repeat(1016)}`, confirmPassword: `Parola12${'a'.repeat(1016)}` }, 2, null],
    [{ adminPhone: '+4071' }, 2, 'Format telefon invalid (ex: +40...)'],
    // counted as sent: trimmed (a pasted no-break space too), in characters
    [{ schoolName: `${'a'.repeat(120)}\u00a0` }, 1, null],
    [{ address: `${'ă'.repeat(200)} ` }, 1, null],
    [{ address: 'a'.repeat(201) }, 1, 'Adresa școlii poate avea cel mult 200 de caractere (are 201)'],
    [{ city: 'c'.repeat(61) }, 1, 'Localitatea școlii poate avea cel mult 60 de caractere (are 61)'],
    [{ county: 'd'.repeat(51) }, 1, 'Județul școlii poate avea cel mult 50 de caractere (are 51)'],
    [{ regCom: 'J'.repeat(101) }, 1, 'Numărul de înregistrare la Registrul Comerțului poate avea cel mult 100 de caractere (are 101)'],
    [{ schoolEmail: `${'e'.repeat(90)}@scoala.ro` }, 1, null],
    [{ schoolEmail: `${'e'.repeat(91)}@scoala.ro` }, 1, 'Emailul școlii poate avea cel mult 100 de caractere (are 101)'],
    [{ schoolEmail: ' contact@a.ro\u00a0' }, 1, null],
    // the administrator's address as the sign-in service takes it
    [{ adminEmail: ' ana@a.ro ' }, 2, null],
    [{ adminEmail: 'ana@a..ro' }, 2, 'Format email invalid'],
    [{ adminEmail: 'ana@a.ro.' }, 2, 'Format email invalid'],
    [{ adminEmail: 'a<b>@a.ro' }, 2, 'Format email invalid'],
    [{ adminEmail: 'ana,pop@a.ro' }, 2, 'Format email invalid'],
    [{ adminEmail: `${'a'.repeat(245)}@scoala.ro` }, 2, 'Adresa de email este prea lungă'],
    [{ adminEmail: `${'ș'.repeat(123)}@scoala.ro` }, 2, 'Adresa de email este prea lungă'],
    [{}, 2, null]
  ])('%j on step %i gives %j', (change, step, expected) => {
    expect(validateStep(step, { ...full, ...change })).toBe(expected);
  });

  it('sends every text as it was checked: trimmed, the password as typed', () => {
    const { school, admin } = signupRecords({
      ...full,
      schoolName: ` ${'Ș'.repeat(120)}\u00a0`,
      address: 'Str. 1\t',
      regCom: ' J12/34/2020 ',
      schoolEmail: ' contact@a.ro',
      firstName: '\u00a0Ana',
      adminEmail: 'ana@a.ro ',
      password: ' Parola12 ',
      confirmPassword: ' Parola12 '
    });
    expect(school).toMatchObject({ name: 'Ș'.repeat(120), address: 'Str. 1', reg_com: 'J12/34/2020', email: 'contact@a.ro' });
    expect(admin).toMatchObject({ first_name: 'Ana', email: 'ana@a.ro', password: ' Parola12 ' });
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
