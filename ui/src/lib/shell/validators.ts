// Checks of the forms' input: personal numbers, phones, tax codes, e-mail, passwords and
// vehicle registration numbers. The payment-amount checks live in money.ts.

import characterList from '../../../../config/invisible-characters.json';
import { parseCnp } from './cnp';
import { localDayOf, parseIsoDay } from './dates';

export { isPercentTotalValid, validatePaymentAmount } from './money';

/** Null when the CNP is acceptable, else the first failed check's message. */
export function validateCnp(cnp: string | null | undefined, today: Date = new Date()): string | null {
  if (typeof cnp !== 'string' || !/^\d{13}$/.test(cnp)) return 'CNP invalid (trebuie să conțină 13 cifre)';
  if (cnp[0] === '0') return 'CNP invalid (prima cifră este incorectă)';
  const info = parseCnp(cnp, today);
  const birth = info ? parseIsoDay(info.birthDate) : null;
  if (!info || !birth) return 'CNP invalid: dată invalidă din CNP';

  const now = localDayOf(today);
  const key = (y: number, m: number, d: number) => y * 10_000 + m * 100 + d;
  if (key(birth.year, birth.month, birth.day) > key(now.year, now.month, now.day)) {
    return 'CNP invalid: data nașterii din CNP este în viitor';
  }
  const birthdayReached = now.month * 100 + now.day >= birth.month * 100 + birth.day;
  const age = now.year - birth.year - (birthdayReached ? 0 : 1);
  if (age < 14) return 'CNP invalid: vârsta minimă este 14 ani';
  if (age > 100) return 'CNP invalid: vârsta maximă este 100 de ani';
  if (!info.isValid) return 'CNP invalid (cifra de control incorectă)';
  return null;
}

const BLANKS_AND_HYPHENS = /[\s-]/g;

/** Romanian phone numbers: +40/40 and 9–10 digits, 07 and 8 digits, 02/03 and 7–8 digits. */
export function isValidPhone(phone: string | null | undefined): boolean {
  if (!phone) return false;
  const compact = phone.replace(BLANKS_AND_HYPHENS, '');
  return /^(?:\+40\d{9,10}|40\d{9,10}|07\d{8}|0[23]\d{7,8})$/.test(compact);
}

/** "+40…" form of a phone number; a number without a known prefix is returned as typed. */
export function normalizePhone(phone: string | null | undefined): string {
  if (!phone) return '';
  const compact = phone.replace(BLANKS_AND_HYPHENS, '');
  if (compact.startsWith('+40')) return compact;
  if (compact.startsWith('0')) return `+40${compact.slice(1)}`;
  if (compact.startsWith('40')) return `+${compact}`;
  return phone;
}

/** The tax code's form: optional "RO" and 2 to 10 digits (the control digit is not checked). */
export function isValidCui(cui: string | null | undefined): boolean {
  if (!cui) return false;
  let text = cui.trim().toUpperCase();
  if (text.startsWith('RO')) text = text.slice(2);
  return /^\d{2,10}$/.test(text);
}

/** The tax code trimmed, upper-cased and with "RO" in front. */
export function normalizeCui(cui: string | null | undefined): string {
  if (!cui) return '';
  const text = cui.trim().toUpperCase();
  return text.startsWith('RO') ? text : `RO${text}`;
}

// Characters that do not show, or show as a blank, make an address that looks like another one;
// the back end refuses the same set, made from the same list.
const INVISIBLE_IN_ADDRESS: ReadonlyArray<readonly [number, number]> = characterList.ranges
  .filter(([, , kind]) => kind !== 'dash')
  .map(([first, last]) => [parseInt(first, 16), parseInt(last, 16)] as const);

function hasInvisibleCharacter(text: string): boolean {
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    if (INVISIBLE_IN_ADDRESS.some(([first, last]) => c >= first && c <= last)) return true;
  }
  return false;
}

/**
 * The field's refusal of a character an XML 1.0 document cannot carry: the school's electronic
 * invoices (e-Factura) are such documents, made from the student's and the school's texts. The
 * back end refuses the same characters in those texts.
 */
export const XML_FORBIDDEN_MESSAGE =
  'Textul conține un caracter de control pe care e-Factura nu îl primește (de exemplu un tab vertical copiat din Word). Ștergeți-l.';

/**
 * Whether the text holds a character XML 1.0 does not allow: a control character other than the
 * tab, the line feed and the carriage return, U+FFFE, U+FFFF, or half of a surrogate pair.
 */
export function hasXmlForbiddenCharacter(text: string | null | undefined): boolean {
  if (!text) return false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x20) {
      if (c !== 0x09 && c !== 0x0a && c !== 0x0d) return true;
    } else if (c === 0xfffe || c === 0xffff) {
      return true;
    } else if (c >= 0xd800 && c <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (!(next >= 0xdc00 && next <= 0xdfff)) return true;
      i++;
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      return true;
    }
  }
  return false;
}

export function isValidEmail(email: string | null | undefined): boolean {
  if (!email) return false;
  if (hasInvisibleCharacter(email)) return false;
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email);
}

/**
 * An address an existing account may sign in with or reset: the shape of a valid one, but with
 * the invisible characters an earlier version let into an address (the back end repairs those it
 * can; one it cannot keeps its stored form, which is typed or pasted as it is).
 */
export function isSignInAddress(email: string | null | undefined): boolean {
  if (!email) return false;
  let visible = '';
  for (const ch of email) {
    const c = ch.codePointAt(0) ?? 0;
    if (!INVISIBLE_IN_ADDRESS.some(([first, last]) => c >= first && c <= last)) visible += ch;
  }
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(visible);
}

/** What an e-mail field hands over of what was typed: without the blanks at either end. */
export function typedAddress(text: string): string {
  return text.replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');
}

export interface PasswordCheck {
  valid: boolean;
  errors: string[];
}

export function validatePassword(password: string | null | undefined): PasswordCheck {
  if (!password) return { valid: false, errors: ['Parola este obligatorie'] };
  const errors: string[] = [];
  if (Array.from(password).length < 8) errors.push('Parola trebuie să conțină minimum 8 caractere');
  if (!/[A-Z]/.test(password)) errors.push('Parola trebuie să conțină cel puțin o literă mare');
  if (!/[a-z]/.test(password)) errors.push('Parola trebuie să conțină cel puțin o literă mică');
  if (!/[0-9]/.test(password)) errors.push('Parola trebuie să conțină cel puțin o cifră');
  return { valid: errors.length === 0, errors };
}

export function passwordsMatch(password: string | null | undefined, repeated: string | null | undefined): boolean {
  return typeof password === 'string' && password !== '' && password === repeated;
}

/**
 * Trimmed, upper-cased, runs of blanks and hyphens as one "-", no hyphen at the ends; a Romanian
 * number written together ("CJ12ABC") gets its hyphens ("CJ-12-ABC").
 */
export function normalizePlateNumber(plate: string | null | undefined): string {
  const text = (plate ?? '')
    .trim()
    .toUpperCase()
    .replace(/[\s-]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  const m = /^([A-Z]{1,2})(\d{2,3})([A-Z]{3})$/.exec(text);
  return m ? `${m[1]}-${m[2]}-${m[3]}` : text;
}

/** The Romanian form: 1–2 letters, 2–3 digits, 3 letters, joined by hyphens. */
export function isRomanianPlateFormat(plate: string | null | undefined): boolean {
  return typeof plate === 'string' && /^[A-Z]{1,2}-\d{2,3}-[A-Z]{3}$/.test(plate);
}

/** Any registration number: 2–15 characters, groups of capital letters and digits joined by single hyphens. */
export function isValidPlateNumber(plate: string | null | undefined): boolean {
  if (typeof plate !== 'string') return false;
  const length = Array.from(plate).length;
  return length >= 2 && length <= 15 && /^[\p{Lu}0-9]+(?:-[\p{Lu}0-9]+)*$/u.test(plate);
}

const foldedLetters: Readonly<Record<string, string>> = {
  ă: 'a', â: 'a', î: 'i', ș: 's', ş: 's', ț: 't', ţ: 't'
};

/**
 * A text as searches compare it: lower case, with the Romanian letters written without their
 * marks (ă â → a, î → i, ș ş → s, ț ţ → t), so "serban" finds "Șerban" and "ioana balan" finds
 * "Ioana Bălan". The database folds the stored names the same way (students.search_name).
 */
export function foldForSearch(text: string | null | undefined): string {
  return (text ?? '').toLowerCase().replace(/[ăâîșşțţ]/g, (c) => foldedLetters[c]);
}
