// @vitest-environment jsdom
// The sign-in page's password-reset dialog: closed, opened again and sent again, only the answer to
// the latest sending counts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';

const h = vi.hoisted(() => ({ reset: vi.fn() }));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  const state = writable({ loading: false, user: null });
  return { authStore: { subscribe: state.subscribe, signIn: vi.fn(), resetPasswordForEmail: h.reset } };
});
vi.mock('$lib/shell/logger', () => ({ logger: { error: vi.fn(), info: vi.fn(), warn: vi.fn() } }));

import LoginPage from './+page.svelte';

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

const settle = () => settleTurns(10);

function sendTo(address: string) {
  button('Ai uitat parola?').click();
  flushSync();
  const input = document.querySelector('#reset-email') as HTMLInputElement;
  input.value = address;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  (input.closest('form') as HTMLFormElement).requestSubmit();
  flushSync();
}

/** Answers of the back end that the test lets arrive in its own order. */
function answers() {
  const pending: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  h.reset.mockImplementation(() => new Promise<void>((resolve, reject) => pending.push({ resolve, reject })));
  return pending;
}

beforeEach(() => {
  h.reset.mockReset();
});
afterEach(clearPage);

describe('password-reset dialog on the sign-in page', () => {
  it.each([
    ['the second fails', (second: { reject: (e: unknown) => void }) => second.reject({ status: 500, message: 'smtp down' }), 'A apărut o eroare. Vă rugăm să încercați din nou.'],
    ['the second succeeds', (second: { resolve: () => void }) => second.resolve(), 'Email trimis cu succes']
  ] as const)('the first sending answers late with success while %s: the second sending\'s answer stands', async (_, settleSecond, shown) => {
    const pending = answers();
    mountPage(LoginPage);
    flushSync();
    sendTo('secretara@scoala.ro');
    // closed while sending (Escape; its buttons are disabled while busy), then opened again
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    sendTo('secretara@scoala.ro');
    expect(h.reset).toHaveBeenCalledTimes(2);

    pending[0].resolve();
    await settle();
    expect(text()).not.toContain('Email trimis cu succes');
    expect(text()).toContain('Se trimite...');

    settleSecond(pending[1] as never);
    await settle();
    expect(text()).toContain(shown);
    if (shown !== 'Email trimis cu succes') expect(text()).not.toContain('Email trimis cu succes');
  });
});
