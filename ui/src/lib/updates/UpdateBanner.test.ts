// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, closePage, mountPage, settleTurns } from '$lib/testing/components';

const bridge = vi.hoisted(() => ({
  inShell: true,
  invoke: vi.fn()
}));

vi.mock('../shell/bridge', () => ({
  isDesktopShell: () => bridge.inShell,
  invoke: bridge.invoke
}));

import UpdateBanner from './UpdateBanner.svelte';
import { updateStore, CHECK_INTERVAL_MS } from './store';
import { updateSession } from './session';

const SIGNED_IN = { schoolId: 'school-1', accessToken: 'token-1' };
const offer = (version: string | null) => ({ available: true, version, current_version: '2.4.3', message: '' });

const settle = () => settleTurns(5);

function banner() {
  return document.querySelector('[data-testid="update-banner"]');
}

function buttons() {
  return Array.from(document.querySelectorAll('button')) as HTMLButtonElement[];
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge.inShell = true;
  bridge.invoke.mockReset();
  updateStore.dismiss();
  updateSession.set(null);
});

afterEach(() => {
  clearPage();
  vi.useRealTimers();
});

function mountBanner() {
  mountPage(UpdateBanner);
  flushSync();
}

describe('UpdateBanner', () => {
  it('checks once a school and a session exist, then offers the found version', async () => {
    bridge.invoke.mockResolvedValue(offer('2.5.0'));
    mountBanner();
    expect(bridge.invoke).not.toHaveBeenCalled();
    updateSession.set({ schoolId: 'school-1', accessToken: '' });
    await settle();
    expect(bridge.invoke).not.toHaveBeenCalled();

    updateSession.set(SIGNED_IN);
    await settle();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(banner()?.textContent).toContain('Actualizare disponibilă');
    expect(banner()?.textContent).toContain('Versiune: v2.5.0');
    expect(buttons().map((b) => b.textContent?.trim())).toEqual(['✕', 'Instalează acum', 'Mai târziu']);
    expect(banner()?.querySelector('p')).toBeNull();

    // Signing out and in again starts no further first check.
    updateSession.set(null);
    updateSession.set(SIGNED_IN);
    await settle();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it('checks every six hours from its mount and stops when removed', async () => {
    bridge.invoke.mockResolvedValue({ available: false, version: null, current_version: '2.4.3', message: '' });
    updateSession.set(SIGNED_IN);
    mountBanner();
    await settle();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS - 1);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
    closePage();
    vi.advanceTimersByTime(CHECK_INTERVAL_MS * 2);
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
    expect(CHECK_INTERVAL_MS).toBe(21_600_000);
  });

  it('never shows in a plain browser', async () => {
    bridge.inShell = false;
    updateSession.set(SIGNED_IN);
    mountBanner();
    vi.advanceTimersByTime(CHECK_INTERVAL_MS);
    await settle();
    expect(bridge.invoke).not.toHaveBeenCalled();
    expect(banner()).toBeNull();
  });

  it('stays hidden for a manual check; the next automatic one shows it', async () => {
    bridge.invoke.mockResolvedValue(offer('2.5.0'));
    updateSession.set(SIGNED_IN);
    mountBanner();
    await settle();
    updateStore.dismiss();
    await updateStore.checkNow(true);
    flushSync();
    expect(banner()).toBeNull();
    await updateStore.checkNow();
    flushSync();
    expect(banner()).not.toBeNull();
  });

  it('shows the spinner while downloading and the retry after a failure', async () => {
    let fail: (reason: string) => void = () => {};
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'check_for_updates') return offer('2.5.0');
      if (cmd === 'install_update') return new Promise((_resolve, reject) => (fail = reject));
      return null;
    });
    updateSession.set(SIGNED_IN);
    mountBanner();
    await settle();
    buttons()[1].click();
    await settle();
    const main = buttons()[1];
    expect(main.disabled).toBe(true);
    expect(main.textContent).toContain('Se descarcă...');
    expect(main.querySelector('svg.animate-spin')).not.toBeNull();

    fail('Failed to install update: `Download request failed with status: 404 Not Found`');
    await settle();
    expect(banner()?.querySelector('p.text-red-200')?.textContent).toBe(
      'Eroare la instalarea actualizării. Vă rugăm să încercați din nou.'
    );
    expect(buttons()[1].textContent?.trim()).toBe('Reîncearcă');
    expect(buttons()[1].disabled).toBe(false);
  });

  it.each([
    ['the close button', 0],
    ['"Mai târziu"', 2]
  ])('%s dismisses the offer', async (_name, index) => {
    bridge.invoke.mockResolvedValue(offer('2.5.0'));
    updateSession.set(SIGNED_IN);
    mountBanner();
    await settle();
    expect(buttons()[0].title).toBe('Închide');
    buttons()[index].click();
    flushSync();
    expect(banner()).toBeNull();
  });

  it('a null version shows "Versiune: v" with nothing after it', async () => {
    bridge.invoke.mockResolvedValue(offer(null));
    updateSession.set(SIGNED_IN);
    mountBanner();
    await settle();
    expect(banner()?.querySelector('.text-blue-100')?.textContent).toBe('Versiune: v');
  });
});
