// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';

const bridge = vi.hoisted(() => ({ inShell: false, invoke: vi.fn() }));
const route = vi.hoisted(() => ({ url: new URL('http://localhost/dashboard/settings') }));

vi.mock('$lib/shell/bridge', () => ({ isDesktopShell: () => bridge.inShell, invoke: bridge.invoke }));
vi.mock('$app/state', () => ({ page: route }));

import SettingsLayout from './SettingsLayout.svelte';
import { updateStore } from '$lib/updates/store';
import { updateSession } from '$lib/updates/session';

const settle = () => settleTurns(6);

async function mountAt(path: string) {
  route.url = new URL(`http://localhost${path}`);
  const children = createRawSnippet(() => ({ render: () => '<p>pagina</p>' }));
  mountPage(SettingsLayout, { children });
  await settle();
}

const text = (selector: string) => document.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (label: string) =>
  Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === label) as
    | HTMLButtonElement
    | undefined;

beforeEach(() => {
  bridge.inShell = false;
  bridge.invoke.mockReset();
  updateStore.dismiss();
  updateSession.set({ schoolId: 'school-1', accessToken: 'token-1' });
});

afterEach(clearPage);

describe('SettingsLayout', () => {
  it('lights only the users tab below its address and shows our version without the update button in a browser', async () => {
    await mountAt('/dashboard/settings/users');
    const current = Array.from(document.querySelectorAll('nav[aria-label="Tabs"] a[aria-current="page"]'));
    expect(current.map((a) => a.textContent)).toEqual(['Utilizatori']);
    expect(document.querySelectorAll('nav[aria-label="Tabs"] a')).toHaveLength(10);
    expect(text('[data-testid="version-line"]')).toBe('Tarvelin v2.4.3');
    expect(button('Verifică actualizări')).toBeUndefined();
    expect(document.querySelector('a[href="/privacy-policy"]')?.textContent).toBe('Politică de confidențialitate');
    expect(document.body.textContent).toContain('pagina');
  });

  it('lets the tab row wrap in a narrow window instead of hiding tabs behind a sideways scroll', async () => {
    await mountAt('/dashboard/settings');
    const nav = document.querySelector('nav[aria-label="Tabs"]') as HTMLElement;
    const list = nav.querySelector('ul') as HTMLElement;
    expect(list.classList.contains('flex-wrap')).toBe(true);
    expect(list.classList.contains('min-w-max')).toBe(false);
    expect(nav.classList.contains('overflow-x-auto')).toBe(false);
  });

  it('shows a manual check\'s up-to-date outcome until an automatic check resets it', async () => {
    bridge.inShell = true;
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'plugin:app|version') return '2.4.3';
      if (cmd === 'check_for_updates') return { available: false, version: null, current_version: '2.4.3', message: '' };
      throw new Error(`unexpected ${cmd}`);
    });
    await mountAt('/dashboard/settings');
    button('Verifică actualizări')!.click();
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('check_for_updates', expect.objectContaining({ schoolId: 'school-1' }));
    expect(text('[data-testid="update-outcome"]')).toBe('Sunteți la zi (v2.4.3)');

    await updateStore.checkNow();
    await settle();
    expect(document.querySelector('[data-testid="update-outcome"]')).toBeNull();
  });

  it('keeps the available version while installing and offers the button again after a failure', async () => {
    bridge.inShell = true;
    let failInstall: (reason: string) => void = () => {};
    bridge.invoke.mockImplementation((cmd: string) => {
      if (cmd === 'plugin:app|version') return Promise.reject('no app plugin');
      if (cmd === 'check_for_updates')
        return Promise.resolve({ available: true, version: '2.6.0', current_version: '2.4.3', message: '' });
      if (cmd === 'install_update') return new Promise((_, reject) => (failInstall = reject));
      return Promise.reject(`unexpected ${cmd}`);
    });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountAt('/dashboard/settings/privacy');
    expect(text('[data-testid="version-line"]')).toBe('Tarvelin v2.4.3');

    button('Verifică actualizări')!.click();
    await settle();
    expect(text('[data-testid="update-outcome"]')).toContain('Actualizare disponibilă: v2.6.0');

    button('Instalează acum')!.click();
    await settle();
    expect(button('Se instalează…')?.disabled).toBe(true);
    expect(button('Verifică actualizări')?.disabled).toBe(true);
    expect(text('[data-testid="update-outcome"]')).toContain('Actualizare disponibilă: v2.6.0');

    failInstall('signature mismatch');
    await settle();
    expect(button('Instalează acum')?.disabled).toBe(false);
    consoleError.mockRestore();
  });

  it('shows a failed manual check in red', async () => {
    bridge.inShell = true;
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'plugin:app|version') return '2.4.3';
      throw 'network down';
    });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountAt('/dashboard/settings');
    button('Verifică actualizări')!.click();
    await settle();
    const outcome = document.querySelector('[data-testid="update-outcome"] p');
    expect(outcome?.textContent).toBe('Verificarea a eșuat: Vă rugăm să încercați din nou.');
    expect(outcome?.className).toContain('text-red-600');
    consoleError.mockRestore();
  });
});
