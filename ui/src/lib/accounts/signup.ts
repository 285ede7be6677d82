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

/**
 * A field's text as the form sends it: without the blanks around it (a pasted no-break space
 * too), so that what the back end stores and counts is what the form counted.
 */
export const sentText = (text: string): string => text.trim();

/** Characters as the database counts them (code points: "Ș" and an emoji are one each). */
export const characterCount = (text: string): number => [...text].length;

// A value of blanks only counts as empty: the back end refuses blank names only after the
// account has been made, so they are stopped here.
const required = (key: keyof SignupValues, message: string): Rule => (v) => (sentText(v[key]) === '' ? message : null);

/**
 * The school texts' limits as the back end holds them, with the names its refusal uses: a longer
 * text would be refused after the account was made, so the form refuses it first.
 */
export const SIGNUP_LIMITS: Readonly<Partial<Record<keyof SignupValues, readonly [limit: number, name: string]>>> = Object.freeze({
  schoolName: PROFILE_LIMITS.name,
  cui: PROFILE_LIMITS.cui,
  regCom: PROFILE_LIMITS.reg_com,
  address: PROFILE_LIMITS.address,
  city: [60, 'Localitatea școlii'],
  county: [50, 'Județul școlii'],
  schoolPhone: PROFILE_LIMITS.phone,
  schoolEmail: PROFILE_LIMITS.email
});

const withinLimit = (key: keyof SignupValues): Rule => (v) => {
  const [limit, name] = SIGNUP_LIMITS[key]!;
  const length = characterCount(sentText(v[key]));
  return length > limit ? `${name} poate avea cel mult ${charactersText(limit)} (are ${length})` : null;
};

// The characters the sign-in service refuses in an address, besides those that do not show.
const ADDRESS_REFUSED = /[\u0000-\u0020\u007f<>(),;:\\"[\]]/;
const ADDRESS_BYTES = 254;

/**
 * The sign-in service's rule for an address (the one the users row is held to as well): one "@"
 * not in front, a domain with a "." neither first nor last and no "..", at most 254 bytes, and
 * nothing that does not show. The form's own e-mail check is looser than this.
 */
export function signInAddressProblem(address: string): string | null {
  if (new TextEncoder().encode(address).length > ADDRESS_BYTES) return 'Adresa de email este prea lungă';
  const at = address.indexOf('@');
  const domain = address.slice(at + 1);
  const dot = domain.lastIndexOf('.');
  if (at <= 0 || domain.includes('@') || dot <= 0 || dot === domain.length - 1 || domain.includes('..')) {
    return 'Format email invalid';
  }
  if (ADDRESS_REFUSED.test(address) || !isValidEmail(address)) return 'Format email invalid';
  return null;
}

/** The longest school name, as the school's profile takes it (the back end refuses a longer one). */
export const SCHOOL_NAME_LIMIT = PROFILE_LIMITS.name[0];

/** The hint under the school-name field. */
export const schoolNameHint = `Maximum ${charactersText(SCHOOL_NAME_LIMIT)}`;

/**
 * The refusal of a school name longer than the limit, counted in characters as typed (trimmed);
 * null when it fits. Shown while typing and checked before the step is left.
 */
export function schoolNameTooLong(name: string): string | null {
  const length = characterCount(sentText(name));
  return length > SCHOOL_NAME_LIMIT
    ? `Numele școlii poate avea cel mult ${charactersText(SCHOOL_NAME_LIMIT)} (are ${length})`
    : null;
}

const step1: Rule[][] = [
  [required('schoolName', 'Numele școlii este obligatoriu'), (v) => schoolNameTooLong(v.schoolName)],
  [(v) => (sentText(v.cui) !== '' && !isValidCui(v.cui) ? 'CUI invalid' : null), withinLimit('cui')],
  [withinLimit('regCom')],
  [required('address', 'Adresa este obligatorie'), withinLimit('address')],
  [required('city', 'Orașul este obligatoriu'), withinLimit('city')],
  [required('county', 'Județul este obligatoriu'), withinLimit('county')],
  [
    required('schoolPhone', 'Telefonul este obligatoriu'),
    (v) => (!isValidPhone(v.schoolPhone) ? 'Format telefon invalid (ex: +40...)' : null),
    (v) => withinLimit('schoolPhone')({ ...v, schoolPhone: normalizePhone(v.schoolPhone) })
  ],
  [
    required('schoolEmail', 'Email-ul este obligatoriu'),
    (v) => (!isValidEmail(sentText(v.schoolEmail)) ? 'Format email invalid' : null),
    withinLimit('schoolEmail')
  ]
];

const step2: Rule[][] = [
  [required('firstName', 'Prenumele este obligatoriu')],
  [required('lastName', 'Numele este obligatoriu')],
  [required('adminEmail', 'Email-ul este obligatoriu'), (v) => signInAddressProblem(sentText(v.adminEmail))],
  [(v) => (sentText(v.adminPhone) !== '' && !isValidPhone(v.adminPhone) ? 'Format telefon invalid (ex: +40...)' : null)],
  [
    required('password', 'Parola este obligatorie'),
    (v) => (!validatePassword(v.password).valid ? 'Parolă invalidă' : null),
    // the sign-in service takes at most 1024 bytes
    (v) => (new TextEncoder().encode(v.password).length > 1024 ? 'Parola este prea lungă' : null)
  ],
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
  // every text as it was checked; the password as typed
  const t = (key: keyof SignupValues) => sentText(v[key]);
  const school: SchoolInput = {
    name: t('schoolName'),
    address: t('address'),
    city: t('city'),
    county: t('county'),
    phone: normalizePhone(t('schoolPhone')),
    email: t('schoolEmail')
  };
  if (t('cui') !== '') school.cui = normalizeCui(t('cui'));
  if (t('regCom') !== '') school.reg_com = t('regCom');
  const admin: AdminInput = {
    first_name: t('firstName'),
    last_name: t('lastName'),
    email: t('adminEmail'),
    password: v.password
  };
  if (t('adminPhone') !== '') admin.phone = normalizePhone(t('adminPhone'));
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
