// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

import SessionReadFailed from './SessionReadFailed.svelte';

const fakes = { retrySession: vi.fn<() => Promise<void>>() };

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  fakes.retrySession.mockReset();
});

const button = () => document.querySelector('[data-load-failed] button') as HTMLButtonElement;

describe('a kept session the back end could not refresh', () => {
  it('says so with the reason; its retry asks once at a time and can be pressed again after a failed one', async () => {
    let end!: () => void;
    fakes.retrySession.mockImplementation(() => new Promise<void>((resolve) => (end = resolve)));
    app = mount(SessionReadFailed, { target: document.body, props: { failure: new TypeError('Failed to fetch'), retry: fakes.retrySession } });
    expect(document.querySelector('[data-account-read-failed]')?.textContent).toContain('Datele contului nu au putut fi încărcate.');

    button().click();
    flushSync();
    expect([button().textContent, button().disabled]).toEqual(['Se reîncearcă...', true]);
    button().dispatchEvent(new MouseEvent('click'));
    expect(fakes.retrySession).toHaveBeenCalledTimes(1);

    end();
    await Promise.resolve();
    await Promise.resolve();
    flushSync();
    expect([button().textContent, button().disabled]).toEqual(['Reîncearcă', false]);
    button().click();
    expect(fakes.retrySession).toHaveBeenCalledTimes(2);
  });
});
