// @vitest-environment jsdom
// The page a password-reset link opens: the new password and its confirmation, each shown in
// clear on its own button, checked before the back end is asked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';

const h = vi.hoisted(() => ({ getSession: vi.fn(), updateUser: vi.fn(), signOut: vi.fn(), goto: vi.fn() }));

vi.mock('$lib/accounts', () => ({
  supabase: { auth: { getSession: h.getSession, updateUser: h.updateUser, signOut: h.signOut } }
}));
vi.mock('$app/navigation', () => ({ goto: h.goto }));
vi.mock('$lib/shell/logger', () => ({ logger: { error: vi.fn(), info: vi.fn(), warn: vi.fn() } }));

import ResetPasswordPage from './+page.svelte';

const settle = () => settleTurns(10);

const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const eye = (id: string) => field(id).parentElement!.querySelector('button') as HTMLButtonElement;
function type(id: string, value: string) {
  field(id).value = value;
  field(id).dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}
async function submit() {
  (document.querySelector('form') as HTMLFormElement).requestSubmit();
  await settle();
}
const alerts = () => [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent?.trim());

beforeEach(async () => {
  for (const fn of Object.values(h)) fn.mockReset();
  h.getSession.mockResolvedValue({ data: { session: { access_token: 't' } } });
  h.updateUser.mockResolvedValue({ error: null });
  h.signOut.mockResolvedValue({});
  mountPage(ResetPasswordPage);
  await settle();
});
afterEach(clearPage);

describe('the reset-password page', () => {
  it('shows each field in clear by its own button', () => {
    expect([field('new-password').type, field('confirm-password').type]).toEqual(['password', 'password']);
    eye('confirm-password').click();
    flushSync();
    expect([field('new-password').type, field('confirm-password').type]).toEqual(['password', 'text']);
    expect([eye('new-password').getAttribute('aria-label'), eye('confirm-password').getAttribute('aria-label')]).toEqual([
      'Arată parola',
      'Ascunde parola'
    ]);
  });

  it.each([
    ['', '', 'Parola nouă este obligatorie'],
    ['Parola123', '', 'Confirmarea parolei este obligatorie'],
    ['Parola123', 'Parola124', 'Parolele nu coincid']
  ])('asks nothing of the back end for %j and %j: %s', async (password, confirmation, message) => {
    type('new-password', password);
    type('confirm-password', confirmation);
    await submit();
    expect(alerts()).toEqual([message]);
    expect(h.updateUser).not.toHaveBeenCalled();
  });

  it('stores the new password typed in the first field and says it was reset', async () => {
    type('new-password', 'Parola123');
    type('confirm-password', 'Parola123');
    await submit();
    expect(h.updateUser.mock.calls).toEqual([[{ password: 'Parola123' }]]);
    expect(document.querySelector('[role="status"]')?.textContent).toContain('Parola a fost resetată cu succes!');
  });
});
