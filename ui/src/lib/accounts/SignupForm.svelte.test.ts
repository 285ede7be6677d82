// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const signUp = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('./stores', () => ({ authStore: { signUp } }));

import SignupForm from './SignupForm.svelte';

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

function type(selector: string, value: string) {
  const input = document.querySelector(selector) as HTMLInputElement | HTMLSelectElement;
  input.value = value;
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  flushSync();
}

describe('SignupForm', () => {
  it('gives the school-name limit under the field, says so as soon as a name is longer and keeps it whole', () => {
    app = mount(SignupForm, { target: document.body, props: {} });
    flushSync();
    const hint = () => document.querySelector('#schoolName-limit')?.textContent?.trim();
    expect(hint()).toBe('Maximum 120 de caractere');
    const long = 'Școala de Conducători Auto '.repeat(6).slice(0, 150);
    type('#schoolName', long);
    expect(hint()).toBe('Numele școlii poate avea cel mult 120 de caractere (are 150)');
    expect((document.querySelector('#schoolName') as HTMLInputElement).value).toBe(long);
    for (const [sel, v] of [['#address', 'Str. 1'], ['#city', 'Cluj'], ['#county', 'Cluj'], ['#schoolEmail', 'contact@a.ro']]) type(sel, v);
    type('input[name="schoolPhone"]', '0712345678');
    (document.querySelector('form') as HTMLFormElement).requestSubmit();
    flushSync();
    // still on the school's step: the account is never asked for
    expect(document.querySelector('#schoolName')).not.toBeNull();
    expect(document.querySelector('#firstName')).toBeNull();
    expect(signUp).not.toHaveBeenCalled();
    type('#schoolName', long.slice(0, 120));
    expect(hint()).toBe('Maximum 120 de caractere');
  });
});
