/** The school sign-up form's checks, the records it hands over, and its failure texts. */
import {
  isValidCui,
  isValidEmail,
  isValidPhone,
  normalizeCui,
  normalizePhone,
  passwordsMatch,
  validatePassword
} from '$lib/shell/validators';
import { getErrorMessage } from '$lib/shell/errors';
import { charactersText, PROFILE_LIMITS } from '$lib/settings/schoolProfile';
import type { AdminInput, SchoolInput } from './authStore';

export interface SignupValues {
  schoolName: string;
  cui: string;
  regCom: string;
  address: string;
  city: string;
  county: string;
  schoolPhone: string;
  schoolEmail: string;
  firstName: string;
  lastName: string;
  adminEmail: string;
  adminPhone: string;
  password: string;
  confirmPassword: string;
}

export const emptySignupValues: Readonly<SignupValues> = Object.freeze({
  schoolName: '',
  cui: '',
  regCom: '',
  address: '',
  city: '',
  county: '',
  schoolPhone: '',
  schoolEmail: '',
  firstName: '',
  lastName: '',
  adminEmail: '',
  adminPhone: '',
  password: '',
  confirmPassword: ''
});

type Rule = (v: SignupValues) => string | null;

// A value of blanks only counts as empty: the back end refuses blank names only after the
// account has been made, so they are stopped here.
const required = (key: keyof SignupValues, message: string): Rule => (v) => (v[key].trim() === '' ? message : null);

/** The longest school name, as the school's profile takes it (the back end refuses a longer one). */
export const SCHOOL_NAME_LIMIT = PROFILE_LIMITS.name[0];

/** The hint under the school-name field. */
export const schoolNameHint = `Maximum ${charactersText(SCHOOL_NAME_LIMIT)}`;

/**
 * The refusal of a school name longer than the limit, counted in characters as typed (trimmed);
 * null when it fits. Shown while typing and checked before the step is left.
 */
export function schoolNameTooLong(name: string): string | null {
  const length = [...name.trim()].length;
  return length > SCHOOL_NAME_LIMIT
    ? `Numele școlii poate avea cel mult ${charactersText(SCHOOL_NAME_LIMIT)} (are ${length})`
    : null;
}

const step1: Rule[][] = [
  [required('schoolName', 'Numele școlii este obligatoriu'), (v) => schoolNameTooLong(v.schoolName)],
  [(v) => (v.cui !== '' && !isValidCui(v.cui) ? 'CUI invalid' : null)],
  [required('address', 'Adresa este obligatorie')],
  [required('city', 'Orașul este obligatoriu')],
  [required('county', 'Județul este obligatoriu')],
  [
    required('schoolPhone', 'Telefonul este obligatoriu'),
    (v) => (!isValidPhone(v.schoolPhone) ? 'Format telefon invalid (ex: +40...)' : null)
  ],
  [
    required('schoolEmail', 'Email-ul este obligatoriu'),
    (v) => (!isValidEmail(v.schoolEmail) ? 'Format email invalid' : null)
  ]
];

const step2: Rule[][] = [
  [required('firstName', 'Prenumele este obligatoriu')],
  [required('lastName', 'Numele este obligatoriu')],
  [required('adminEmail', 'Email-ul este obligatoriu'), (v) => (!isValidEmail(v.adminEmail) ? 'Format email invalid' : null)],
  [(v) => (v.adminPhone !== '' && !isValidPhone(v.adminPhone) ? 'Format telefon invalid (ex: +40...)' : null)],
  [required('password', 'Parola este obligatorie'), (v) => (!validatePassword(v.password).valid ? 'Parolă invalidă' : null)],
  [
    required('confirmPassword', 'Confirmarea parolei este obligatorie'),
    (v) => (!passwordsMatch(v.password, v.confirmPassword) ? 'Parolele nu se potrivesc' : null)
  ]
];

/** The message of the first failing field of a step (its first failing rule), or null. */
export function validateStep(step: 1 | 2, values: SignupValues): string | null {
  for (const field of step === 1 ? step1 : step2) {
    for (const rule of field) {
      const message = rule(values);
      if (message !== null) return message || 'Eroare la validare';
    }
  }
  return null;
}

/** The messages shown under the password field while it is being typed. */
export function livePasswordErrors(password: string): string[] {
  return password === '' ? [] : validatePassword(password).errors;
}

export function signupRecords(v: SignupValues): { school: SchoolInput; admin: AdminInput } {
  const school: SchoolInput = {
    name: v.schoolName,
    address: v.address,
    city: v.city,
    county: v.county,
    phone: normalizePhone(v.schoolPhone),
    email: v.schoolEmail
  };
  if (v.cui !== '') school.cui = normalizeCui(v.cui);
  if (v.regCom !== '') school.reg_com = v.regCom;
  const admin: AdminInput = {
    first_name: v.firstName,
    last_name: v.lastName,
    email: v.adminEmail,
    password: v.password
  };
  if (v.adminPhone !== '') admin.phone = normalizePhone(v.adminPhone);
  return { school, admin };
}

/** What the page says when the registration fails. */
export function signupFailureText(error: unknown): string {
  const message =
    error && typeof error === 'object' && 'message' in error && typeof (error as Error).message === 'string'
      ? (error as Error).message
      : '';
  if (message.includes('request this after')) {
    const seconds = /after\D*?(\d+)\D*?seconds/.exec(message)?.[1] ?? '60';
    return `Prea multe încercări. Vă rugăm să așteptați ${seconds} secunde înainte de a încerca din nou.`;
  }
  if (message.includes('rate limit')) {
    return 'Prea multe încercări. Vă rugăm să așteptați un minut înainte de a încerca din nou.';
  }
  return getErrorMessage(error, 'Eroare la înregistrare. Vă rugăm să încercați din nou.');
}
