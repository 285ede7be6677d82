import { describe, expect, it } from 'vitest';
import { linkFailureText, readResetLink } from './resetLink';

describe('reset link', () => {
  it.each([
    ['#access_token=a.b.c&refresh_token=r&type=recovery', '', { kind: 'tokens', accessToken: 'a.b.c', refreshToken: 'r' }],
    ['#access_token=a.b.c', '', { kind: 'tokens', accessToken: 'a.b.c', refreshToken: '' }],
    ['', '?token_hash=xyz', { kind: 'tokenHash', tokenHash: 'xyz' }],
    ['#error=access_denied&error_code=otp_expired', '?error_code=otp_expired', { kind: 'error', code: 'otp_expired' }],
    ['', '', { kind: 'none' }]
  ])('%s %s reads as %j', (hash, search, expected) => {
    expect(readResetLink(hash, search)).toEqual(expected);
  });

  it.each([
    [{ name: 'AuthApiError', status: 403, code: 'bad_jwt', message: 'invalid JWT' }, 'Link-ul de resetare este invalid sau a expirat.'],
    [{ name: 'AuthApiError', status: 403, code: 'otp_expired', message: 'Email link is invalid or has expired' }, 'Link-ul de resetare este invalid sau a expirat.'],
    [{ name: 'AuthInvalidJwtError', status: 400, message: 'Invalid JWT structure' }, 'Link-ul de resetare este invalid sau a expirat.'],
    [{ name: 'AuthRetryableFetchError', status: 0, message: 'Failed to fetch' }, 'Conexiune indisponibilă. Verificați internetul și reîncercați.'],
    [{ name: 'AuthRetryableFetchError', status: 503, message: '{}' }, 'A apărut o eroare. Vă rugăm să încercați din nou.'],
    [new TypeError('Failed to fetch'), 'Conexiune indisponibilă. Verificați internetul și reîncercați.']
  ])('a link failing with %j says %j', (error, expected) => {
    expect(linkFailureText(error)).toBe(expected);
  });
});
