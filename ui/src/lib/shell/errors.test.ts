import { describe, expect, it, vi } from 'vitest';
import {
  defaultErrorMessage,
  duplicateCnpMessage,
  getErrorMessage,
  isDuplicateCnpError,
  networkErrorMessage
} from './errors';

const FALLBACK = 'Nu s-a putut salva.';

describe('getErrorMessage', () => {
  it.each([
    ['nothing', undefined],
    ['null', null],
    ['a bare text', 'boom'],
    ['a number', 42],
    ['an array', ['x']]
  ])('gives the fallback for %s', (_name, value) => {
    expect(getErrorMessage(value, FALLBACK)).toBe(FALLBACK);
    expect(getErrorMessage(value)).toBe('A apărut o eroare. Vă rugăm să încercați din nou.');
  });

  it.each([
    ['22P02', 'Identificator invalid'],
    ['PGRST116', 'Înregistrarea nu a fost găsită'],
    ['23505', 'Există deja o înregistrare cu aceste date'],
    ['22001', 'Text prea lung'],
    ['22003', 'Valoare numerică prea mare'],
    ['23503', 'Referință invalidă']
  ])('code %s gives its own text, not the English message', (code, text) => {
    expect(getErrorMessage({ code, message: 'value too long for type character varying(10)', details: null })).toBe(text);
  });

  it.each([
    ['22P02', '„Kilometrii la început” trebuie să fie un număr întreg.'],
    ['22003', 'Valoarea din „Kilometrii la început” este în afara limitelor permise.'],
    ['22007', '„Ziua și ora lecției” trebuie să fie o dată și o oră (AAAA-LL-ZZ HH:MM).'],
    ['23502', 'Identificatorul lecției lipsește.']
  ])('a value refused with %s in the back end\'s own Romanian sentence shows that sentence', (code, message) => {
    expect(getErrorMessage({ code, message, details: 'km_start' }, FALLBACK)).toBe(message);
  });

  it.each([
    ['22007', 'invalid input syntax for type timestamp with time zone: "mâine"', FALLBACK],
    ['22003', 'numeric field overflow', 'Valoare numerică prea mare'],
    ['40P01', 'deadlock detected', 'Operațiunea s-a ciocnit cu alta; reîncercați.']
  ])('the database\'s own words for %s are never shown', (code, message, text) => {
    expect(getErrorMessage({ code, message, details: null }, FALLBACK)).toBe(text);
  });

  it.each([
    ['idx_vehicles_registration_school', 'Există deja un vehicul cu acest număr de înmatriculare'],
    ['students_school_cnp_unique', 'CNP deja înregistrat în această școală'],
    ['payments_school_receipt_number_key', 'Numărul de chitanță există deja (poate aparține unei plăți anulate)'],
    ['series_school_name_unique', 'Există deja o serie cu acest nume']
  ])('a duplicate on %s gives its text, named in the message or only in the details', (constraint, text) => {
    expect(
      getErrorMessage({ code: '23505', message: `duplicate key value violates unique constraint "${constraint}"` })
    ).toBe(text);
    expect(
      getErrorMessage({ code: '23505', message: 'duplicate key', details: `Key violates "${constraint}".` })
    ).toBe(text);
  });

  it('takes the first constraint of the table when several are named', () => {
    expect(
      getErrorMessage({
        code: '23505',
        message: 'series_school_name_unique',
        details: 'idx_vehicles_registration_school'
      })
    ).toBe('Există deja un vehicul cu acest număr de înmatriculare');
  });

  it('does not join the words of message and details into a constraint name', () => {
    expect(getErrorMessage({ code: '23505', message: 'students_school', details: 'cnp_unique' })).toBe(
      'Există deja o înregistrare cu aceste date'
    );
  });

  it('a duplicate on an unknown constraint gives the general duplicate text', () => {
    expect(getErrorMessage({ code: '23505', message: 'violates "users_email_key"', details: 'x' })).toBe(
      'Există deja o înregistrare cu aceste date'
    );
  });

  it.each([
    ['the generic truncation text', 'value too long for type character varying(20)', 'Text prea lung'],
    ['the generic truncation text in capitals', 'VALUE TOO LONG for type', 'Text prea lung'],
    ['our own message', 'Numele este prea lung', 'Numele este prea lung'],
    ['a blank message', '   ', 'Text prea lung'],
    ['no message', undefined, 'Text prea lung']
  ])('code 22001 with %s', (_name, message, text) => {
    expect(getErrorMessage({ code: '22001', message })).toBe(text);
  });

  it.each(['P0001', 'P0002', '22023', '55000'])('code %s shows the server message unchanged', (code) => {
    expect(getErrorMessage({ code, message: ' Grupa este plină ' }, FALLBACK)).toBe(' Grupa este plină ');
    expect(getErrorMessage({ code, message: '  ' }, FALLBACK)).toBe(FALLBACK);
    expect(getErrorMessage({ code, message: 7 }, FALLBACK)).toBe(FALLBACK);
  });

  it.each(['42501', 'PGRST301', '08006'])('code %s outside the tables gives the fallback despite a message', (code) => {
    const err = Object.assign(new Error('permission denied for table students'), { code });
    expect(getErrorMessage(err, FALLBACK)).toBe(FALLBACK);
    expect(getErrorMessage({ code, message: 'permission denied' }, FALLBACK)).toBe(FALLBACK);
  });

  it.each([
    ['TypeError: Failed to fetch', true],
    ['FetchError: request failed to fetch resource', true],
    ['NetworkError when attempting to fetch resource.', true],
    ['TypeError: networkerror WHEN attempting to fetch resource.', true],
    ['Load failed', true],
    ['TypeError: Load failed', true],
    ['load FAILED', true],
    ['Load failed: timeout', false],
    ['Image Load failed', false]
  ])('a codeless failure "%s" counts as a network failure: %s', (message, network) => {
    const expected = network ? networkErrorMessage : FALLBACK;
    expect(getErrorMessage({ code: '', message }, FALLBACK)).toBe(expected);
    expect(getErrorMessage({ message }, FALLBACK)).toBe(expected);
    // a codeless exception's English text is not shown either
    expect(getErrorMessage(new Error(message), FALLBACK)).toBe(expected);
  });

  it('does not take a coded failure for a network failure', () => {
    expect(getErrorMessage({ code: 'P0001', message: 'Failed to fetch' })).toBe('Failed to fetch');
  });

  it('shows the message of a codeless exception but not of a codeless plain record', () => {
    expect(getErrorMessage(new Error('Sesiunea a expirat'), FALLBACK)).toBe('Sesiunea a expirat');
    expect(getErrorMessage(new Error(''), FALLBACK)).toBe(FALLBACK);
    expect(getErrorMessage({ message: 'Sesiunea a expirat' }, FALLBACK)).toBe(FALLBACK);
  });

  it('treats codes of another shape like no code', () => {
    // a known code of the sign-in service reads in Romanian, never in English
    const authError = Object.assign(new Error('Invalid login credentials'), { code: 'invalid_credentials' });
    expect(getErrorMessage(authError, FALLBACK)).toBe('Email sau parolă incorectă');
    const lower = Object.assign(new Error('Cererea a fost refuzată'), { code: 'pgrst116' });
    expect(getErrorMessage(lower, FALLBACK)).toBe('Cererea a fost refuzată');
    expect(getErrorMessage({ code: 'pgrst116', message: 'JSON object requested' }, FALLBACK)).toBe(FALLBACK);
    expect(getErrorMessage({ code: 500, message: 'x' }, FALLBACK)).toBe(FALLBACK);
  });

  it('exports its texts for callers that build their own messages', () => {
    expect(defaultErrorMessage).toBe('A apărut o eroare. Vă rugăm să încercați din nou.');
    expect(networkErrorMessage).toBe('Conexiune indisponibilă. Verificați internetul și reîncercați.');
    expect(duplicateCnpMessage).toBe('CNP deja înregistrat în această școală');
  });
});

describe('isDuplicateCnpError', () => {
  it.each([
    ['the constraint in the message', { code: '23505', message: 'violates "students_school_cnp_unique"' }, true],
    ['the constraint only in the details', { code: '23505', message: 'duplicate', details: 'students_school_cnp_unique' }, false],
    ['another code', { code: '23503', message: 'students_school_cnp_unique' }, false],
    ['another constraint', { code: '23505', message: 'series_school_name_unique' }, false],
    ['a bare text', 'students_school_cnp_unique', false],
    ['nothing', null, false]
  ])('%s → %s', (_name, value, expected) => {
    expect(isDuplicateCnpError(value)).toBe(expected);
  });
});

describe('failures of the sign-in service', () => {
  class AuthApiError extends Error {
    readonly __isAuthError = true;
    constructor(message: string, readonly code?: string, readonly status = 400) {
      super(message);
      this.name = 'AuthApiError';
    }
  }

  it.each([
    [new AuthApiError('Invalid login credentials', 'invalid_credentials'), 'Email sau parolă incorectă'],
    [new AuthApiError('Invalid login credentials'), 'Email sau parolă incorectă'],
    [new AuthApiError('Email not confirmed', 'email_not_confirmed'), 'Adresa de email nu a fost confirmată'],
    [new AuthApiError('User already registered', 'user_already_exists'), 'Există deja un cont cu această adresă de email'],
    [new AuthApiError('Something new went wrong', 'unexpected_failure'), 'Eroare la autentificare'],
    [new AuthApiError('Failed to fetch'), networkErrorMessage],
    [{ code: 'invalid_credentials', message: 'Invalid login credentials' }, 'Email sau parolă incorectă'],
    [new AuthApiError('User is banned', 'user_banned'), 'Contul este blocat'],
    [
      new AuthApiError('Contul a fost dezactivat. Contactați administratorul școlii.', 'user_banned'),
      'Contul a fost dezactivat. Contactați administratorul școlii.'
    ],
    [new AuthApiError('Adresa de email nu este validă.', 'validation_failed'), 'Adresa de email nu este validă.'],
    [
      new AuthApiError(
        'Adresa de email conține un caracter care nu se vede (de exemplu un spațiu de lățime zero). Scrieți adresa din nou, fără el.',
        'validation_failed'
      ),
      'Adresa de email conține un caracter care nu se vede (de exemplu un spațiu de lățime zero). Scrieți adresa din nou, fără el.'
    ],
    [new AuthApiError('Unable to validate email address: invalid format', 'validation_failed'), 'Datele introduse nu sunt valide']
  ])('%s reads in Romanian: %s', (error, text) => {
    expect(getErrorMessage(error, 'Eroare la autentificare')).toBe(text);
  });

  it('an error of our own making keeps its Romanian message', () => {
    expect(getErrorMessage(new Error('Contul este dezactivat'))).toBe('Contul este dezactivat');
  });

  it.each([
    [new TypeError("Cannot read properties of undefined (reading 'id')")],
    [new RangeError('Invalid time value')],
    [new Error('User already registered')],
    [new Error('Template not found')],
    [new Error('Failed to load template: 404 Not Found')],
    [Object.assign(new Error('JSON object requested, multiple (or no) rows returned'), { code: 'pgrst116' })]
  ])('%s reads as the general Romanian text, its detail in the log', (error) => {
    const log = vi.spyOn(console, 'info').mockImplementation(() => {});
    expect(getErrorMessage(error, FALLBACK)).toBe(FALLBACK);
    expect(log).toHaveBeenCalledWith(expect.any(String), expect.stringContaining(error.message));
    log.mockRestore();
  });

  it.each([
    ['Date de autentificare lipsă'],
    ['Sesiunea a expirat'],
    ['Format email invalid'],
    ['Nu s-a putut identifica școala']
  ])('our own text %j is shown as it is', (text) => {
    expect(getErrorMessage(new Error(text), FALLBACK)).toBe(text);
  });
});

