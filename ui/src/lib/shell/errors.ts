// Turns a failure of the back end (or of our own code) into one Romanian sentence for a toast
// or a form.

import { logger } from './logger';

export const defaultErrorMessage = 'A apărut o eroare. Vă rugăm să încercați din nou.';
export const networkErrorMessage = 'Conexiune indisponibilă. Verificați internetul și reîncercați.';
export const duplicateCnpMessage = 'CNP deja înregistrat în această școală';

/** Database condition codes (and one code of the REST layer) to their texts. */
export const errorCodeMessages: Readonly<Record<string, string>> = {
  '22P02': 'Identificator invalid',
  PGRST116: 'Înregistrarea nu a fost găsită',
  '23505': 'Există deja o înregistrare cu aceste date',
  '22001': 'Text prea lung',
  '22003': 'Valoare numerică prea mare',
  '23503': 'Referință invalidă',
  '40P01': 'Operațiunea s-a ciocnit cu alta; reîncercați.',
  '40001': 'Operațiunea s-a ciocnit cu alta; reîncercați.'
};

/**
 * Codes of a value the back end could not take (text for a number, a number out of range, a
 * date it cannot read, a required field left empty): where the back end wrote its own Romanian
 * sentence naming the field, that sentence is shown; its English ones get the code's text.
 */
const valueErrorCodes: ReadonlySet<string> = new Set(['22P02', '22003', '22007', '22008', '22001', '23502']);

/** Unique constraints with their own text for a duplicate, searched in this order. */
export const constraintMessages: ReadonlyArray<readonly [constraint: string, message: string]> = [
  ['idx_vehicles_registration_school', 'Există deja un vehicul cu acest număr de înmatriculare'],
  ['students_school_cnp_unique', duplicateCnpMessage],
  ['payments_school_receipt_number_key', 'Numărul de chitanță există deja (poate aparține unei plăți anulate)'],
  ['series_school_name_unique', 'Există deja o serie cu acest nume']
];

/**
 * The sign-in service's error codes (and, for answers without a code, its English messages) to
 * their Romanian texts. Any other failure of that service shows the Romanian default, never the
 * English text.
 */
export const authErrorMessages: Readonly<Record<string, string>> = {
  invalid_credentials: 'Email sau parolă incorectă',
  'Invalid login credentials': 'Email sau parolă incorectă',
  email_not_confirmed: 'Adresa de email nu a fost confirmată',
  'Email not confirmed': 'Adresa de email nu a fost confirmată',
  user_already_exists: 'Există deja un cont cu această adresă de email',
  email_exists: 'Există deja un cont cu această adresă de email',
  'User already registered': 'Există deja un cont cu această adresă de email',
  weak_password: 'Parola este prea slabă',
  user_not_found: 'Utilizatorul nu a fost găsit',
  session_not_found: 'Sesiunea a expirat. Vă rugăm să vă autentificați din nou.',
  refresh_token_not_found: 'Sesiunea a expirat. Vă rugăm să vă autentificați din nou.',
  user_banned: 'Contul este blocat',
  same_password: 'Parola nouă trebuie să fie diferită de cea veche',
  otp_expired: 'Linkul a expirat. Cereți unul nou.',
  validation_failed: 'Datele introduse nu sunt valide'
};

/**
 * Refusals our own sign-in service words in Romanian, more precisely than their code's general
 * text (a deactivated member's account is refused as `user_banned`): shown unchanged.
 */
const ownAuthTexts: ReadonlySet<string> = new Set([
  'Contul a fost dezactivat. Contactați administratorul școlii.',
  'Adresa de email conține un caracter care nu se vede (de exemplu un spațiu de lățime zero). Scrieți adresa din nou, fără el.',
  'Adresa de email nu este validă.'
]);

function isAuthFailure(error: Record<string, unknown>): boolean {
  return error.__isAuthError === true || (typeof error.name === 'string' && error.name.startsWith('Auth'));
}

/** Codes whose message is written by our own stored procedures and is shown unchanged. */
export const serverTextErrorCodes: ReadonlySet<string> = new Set(['P0001', 'P0002', '22023', '55000']);

const CODE_SHAPE = /^(?:[0-9A-Z]{5}|PGRST[0-9]+)$/;
const TRUNCATION_PREFIX = /^value too long/i;

/** True for the wording of a request that never reached the server. */
export function isNetworkFailureMessage(message: string): boolean {
  return (
    /Failed to fetch|NetworkError when attempting to fetch/i.test(message) ||
    /^(?:TypeError: )?Load failed$/i.test(message)
  );
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A message that counts: a text that is not blank, used unchanged; otherwise "". */
function countedText(value: unknown): string {
  return typeof value === 'string' && value.trim() !== '' ? value : '';
}

/** The engine's own faults (a program error): their English text is never shown. */
const ENGINE_FAULTS: ReadonlySet<string> = new Set(['TypeError', 'ReferenceError', 'RangeError', 'SyntaxError', 'EvalError', 'URIError']);

const ROMANIAN_LETTER = /[ăâîșțşţĂÂÎȘȚŞŢ]/;
// Words of English sentences that Romanian sentences do not use.
const ENGLISH_WORD =
  /\b(?:the|an|is|are|was|were|be|been|not|no|of|to|for|with|from|by|this|that|than|cannot|could|can't|should|must|has|have|does|did|failed|found|already|registered|unable|unknown|undefined|properties|reading|please|object|requested|unavailable|missing)\b/i;

/**
 * True for a text that reads as English: no Romanian letter and some word only English uses.
 * Our own messages are Romanian; an English one is a detail of a library or of the engine.
 */
export function readsAsEnglish(text: string): boolean {
  return !ROMANIAN_LETTER.test(text) && ENGLISH_WORD.test(text);
}

/**
 * The message of an exception thrown by our own code, or "" for one that is not to be shown:
 * an engine fault (TypeError and its kind) or an English text. What is not shown is logged.
 */
function ownExceptionText(error: Error, message: string): string {
  if (message === '') return '';
  if (!ENGINE_FAULTS.has(error.name) && !readsAsEnglish(message)) return message;
  logger.info('Failure shown with the general text:', `${error.name}: ${message}`);
  return '';
}

/** The Romanian text for an error value; `fallback` when nothing better is known. */
export function getErrorMessage(error: unknown, fallback: string = defaultErrorMessage): string {
  if (!isRecord(error)) return fallback;

  const code = error.code;
  const message = countedText(error.message);
  const details = error.details;
  const hasCode = code !== undefined && code !== null && code !== '';

  if (!hasCode && message !== '' && isNetworkFailureMessage(message)) return networkErrorMessage;

  if (ownAuthTexts.has(message)) return message;
  if (typeof code === 'string' && Object.hasOwn(authErrorMessages, code)) return authErrorMessages[code];
  if (isAuthFailure(error)) {
    if (message !== '' && Object.hasOwn(authErrorMessages, message)) return authErrorMessages[message];
    if (message !== '' && isNetworkFailureMessage(message)) return networkErrorMessage;
    return fallback;
  }

  if (typeof code === 'string' && CODE_SHAPE.test(code)) {
    if (code === '23505') {
      const searched = `${message} ${typeof details === 'string' ? details : ''}`;
      const hit = constraintMessages.find(([name]) => searched.includes(name));
      if (hit) return hit[1];
    }
    if (code === '22001' && message !== '' && !TRUNCATION_PREFIX.test(message)) return message;
    if (valueErrorCodes.has(code) && ROMANIAN_LETTER.test(message) && !ENGLISH_WORD.test(message)) return message;
    if (Object.hasOwn(errorCodeMessages, code)) return errorCodeMessages[code];
    if (serverTextErrorCodes.has(code) && message !== '') return message;
    return fallback;
  }

  if (error instanceof Error) return ownExceptionText(error, message) || fallback;
  return fallback;
}

/** True for a unique-key failure on the student's CNP (the constraint named in the message). */
export function isDuplicateCnpError(error: unknown): boolean {
  return (
    isRecord(error) &&
    error.code === '23505' &&
    typeof error.message === 'string' &&
    error.message.includes('students_school_cnp_unique')
  );
}
