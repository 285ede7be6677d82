import { describe, expect, it, vi } from 'vitest';
import { isSettingsTabActive, isStagingBackend, readVersionText, settingsTabs, versionLine } from './layout';

const activeLabels = (path: string) => settingsTabs.filter((t) => isSettingsTabActive(t.href, path)).map((t) => t.label);

describe('settings tabs', () => {
  it('lists the ten pages in order', () => {
    expect(settingsTabs.map((t) => t.label)).toEqual([
      'Școala',
      'Utilizatori',
      'Servicii',
      'Instructori',
      'Profesori Legislație',
      'Vehicule',
      'Tarife Plată',
      'e-Factura',
      'Confidențialitate',
      'Copii de siguranță'
    ]);
  });

  it.each([
    ['/dashboard/settings', ['Școala']],
    ['/dashboard/settings/users', ['Utilizatori']],
    ['/dashboard/settings/users/42', ['Utilizatori']],
    ['/dashboard/settings/usersx', []],
    ['/dashboard/settings/payment-presets', ['Tarife Plată']],
    ['/dashboard/settings/', []]
  ])('on %s lights %j', (path, labels) => {
    expect(activeLabels(path)).toEqual(labels);
  });
});

describe('footer', () => {
  it.each([
    ['https://abcd.supabase.co', 'abcd', true],
    ['https://prod.supabase.co', 'abcd', false],
    ['http://127.0.0.1:54321', '', false]
  ])('%s with staging reference %j is staging: %s', (url, ref, staging) => {
    expect(isStagingBackend(url, ref)).toBe(staging);
  });

  it('marks a staging build after a no-break space', () => {
    expect(versionLine('2.4.3', false)).toBe('Tarvelin v2.4.3');
    expect(versionLine('2.4.3', true)).toBe('Tarvelin v2.4.3\u00a0(staging)');
  });

  it('takes the shell version inside the desktop window and our own otherwise or on failure', async () => {
    const logger = { log: vi.fn(), warn: vi.fn(), error: vi.fn(), info: vi.fn(), debug: vi.fn() };
    const base = { appVersion: '2.4.3', logger };
    const invoke = vi.fn().mockResolvedValue('2.5.0');
    expect(await readVersionText({ ...base, isDesktopShell: () => false, invoke })).toBe('2.4.3');
    expect(invoke).not.toHaveBeenCalled();
    expect(await readVersionText({ ...base, isDesktopShell: () => true, invoke })).toBe('2.5.0');
    expect(invoke).toHaveBeenCalledWith('plugin:app|version');
    const failing = vi.fn().mockRejectedValue('no app plugin');
    expect(await readVersionText({ ...base, isDesktopShell: () => true, invoke: failing })).toBe('2.4.3');
    expect(logger.error).toHaveBeenCalledWith('Failed to get app version:', 'no app plugin');
  });
});
