// The sign-up form against the real back end: whatever the form lets through, the school step
// takes, so that no account is left without its school.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createAuthStore } from './authStore';
import { emptySignupValues, signupRecords, validateStep, type SignupValues } from './signup';

const NBSP = '\u00a0';
let counter = 0;

function values(change: Partial<SignupValues>): SignupValues {
  counter += 1;
  return {
    ...emptySignupValues,
    schoolName: `Școala ${counter}`,
    address: 'Str. Lungă 1',
    city: 'Cluj-Napoca',
    county: 'Cluj',
    schoolPhone: '0712 345 678',
    schoolEmail: 'contact@scoala.ro',
    firstName: 'Ana',
    lastName: 'Pop',
    adminEmail: `admin-${process.pid}-${Date.now()}-${counter}@scoala.ro`,
    password: 'Parola123',
    confirmPassword: 'Parola123',
    ...change
  };
}

describe.skipIf(!backendReady)('sign-up with the back end', () => {
  let f: SchoolFixture;
  beforeAll(async () => {
    f = await schoolFixture();
  });
  afterAll(() => f?.stop());

  it.each<[string, Partial<SignupValues>, Record<string, string>]>([
    ['a name of 120 letters with a pasted no-break space', { schoolName: `${'Ș'.repeat(120)}${NBSP}` }, { name: 'Ș'.repeat(120) }],
    ['every text at its limit, with blanks around', {
      schoolName: ` ${'a'.repeat(120)} `,
      address: `${'b'.repeat(200)}${NBSP}`,
      city: `\t${'c'.repeat(60)}`,
      county: `${'d'.repeat(50)} `,
      regCom: ` ${'J'.repeat(100)}${NBSP}`,
      schoolEmail: ` ${'e'.repeat(90)}@scoala.ro `,
      cui: ' ro1234567890 '
    }, { address: 'b'.repeat(200), city: 'c'.repeat(60), county: 'd'.repeat(50), reg_com: 'J'.repeat(100), cui: 'RO1234567890' }],
    ['the administrator’s names with blanks around', { firstName: `${NBSP}Ana `, lastName: ' Pop\t' }, {}]
  ])('%s: the form passes it and the school is made with it', async (_name, change, stored) => {
    const typed = values(change);
    const adminEmail = typed.adminEmail;
    typed.adminEmail = ` ${adminEmail}${NBSP}`;
    expect(validateStep(1, typed)).toBeNull();
    expect(validateStep(2, typed)).toBeNull();
    const store = createAuthStore({ client: f.be.client(), storage: null });
    const { school, admin } = signupRecords(typed);
    const made = await store.signUp(school, admin);
    const columns = ['name', 'address', 'city', 'county', 'reg_com', 'cui'];
    const rows = await f.sql(`select ${columns.join(', ')} from public.schools where id = ${lit(made.school.id)}`);
    const row = Object.fromEntries(columns.map((c, i) => [c, rows[0][i]]));
    expect(row).toMatchObject(stored);
    const users = await f.sql(`select email, first_name, last_name from public.users where school_id = ${lit(made.school.id)}`);
    expect(users).toEqual([[adminEmail, 'Ana', 'Pop']]);
  });

  it.each<[string, Partial<SignupValues>, string]>([
    ['a name of 121 letters', { schoolName: 'Ș'.repeat(121) }, 'Numele școlii poate avea cel mult 120 de caractere (are 121)'],
    ['an address of 201 characters', { address: 'b'.repeat(201) }, 'Adresa școlii poate avea cel mult 200 de caractere (are 201)'],
    ['a locality of 61 characters', { city: 'c'.repeat(61) }, 'Localitatea școlii poate avea cel mult 60 de caractere (are 61)'],
    ['a county of 51 characters', { county: 'd'.repeat(51) }, 'Județul școlii poate avea cel mult 50 de caractere (are 51)'],
    ['a trade register number of 101 characters', { regCom: 'J'.repeat(101) }, 'Numărul de înregistrare la Registrul Comerțului poate avea cel mult 100 de caractere (are 101)'],
    ['a school e-mail of 102 characters', { schoolEmail: `${'e'.repeat(92)}@scoala.ro` }, 'Emailul școlii poate avea cel mult 100 de caractere (are 102)']
  ])('%s is refused by the form, and the back end refuses it too', async (_name, change, message) => {
    const typed = values(change);
    expect(validateStep(1, typed)).toBe(message);
    const { school } = signupRecords(typed);
    await expect(
      f.sql(
        `insert into public.schools (name, address, city, county, reg_com, email) values (${lit(school.name)}, ${lit(school.address)}, ` +
          `${lit(school.city)}, ${lit(school.county)}, ${lit(school.reg_com ?? null)}, ${lit(school.email)})`
      )
    ).rejects.toThrow(message.replace(/ \(are \d+\)$/, ''));
  });
});
