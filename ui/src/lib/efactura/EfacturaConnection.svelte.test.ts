// @vitest-environment jsdom
// The "e-Factura" settings tab's connection and the dashboard's line: the first date in the
// interface's own date field, refused at the field; "Deconectează" for the Admin; the dashboard
// says when the school is not connected and when the national system refused its authorisation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, settleTurns, showPage } from '$lib/testing/components';
import { authStore, effectiveSchoolId } from '$lib/testing/fakeAccounts';

const deps = vi.hoisted(() => ({
  canChangeSchoolRules: vi.fn(),
  isAdminOf: vi.fn(),
  loadConnection: vi.fn(),
  startConnection: vi.fn(),
  disconnect: vi.fn(),
  confirmAction: vi.fn(),
  showToast: vi.fn()
}));

vi.mock('$lib/accounts', () => import('$lib/testing/fakeAccounts'));
vi.mock('$lib/settings/settingsService', () => ({ canChangeSchoolRules: deps.canChangeSchoolRules }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: deps.confirmAction }));
vi.mock('$lib/shell/toasts', () => ({ showToast: deps.showToast }));
vi.mock('./efactura', async () => {
  const { FieldRefusal } = await vi.importActual<typeof import('./efactura')>('./efactura');
  return {
    ...(await import('./states')),
    FieldRefusal,
    isAdminOf: deps.isAdminOf,
    loadConnection: deps.loadConnection,
    startConnection: deps.startConnection,
    disconnect: deps.disconnect
  };
});

import EfacturaConnection from './EfacturaConnection.svelte';
import EfacturaDashboardLine from './EfacturaDashboardLine.svelte';
import { FieldRefusal } from './efactura';

const connected = { send_from: '2026-12-01', connected_at: '2026-12-01T08:00:00Z', last_error: null };
const text = () => document.body.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;

beforeEach(() => {
  for (const f of Object.values(deps)) f.mockReset();
  deps.canChangeSchoolRules.mockResolvedValue(true);
  deps.isAdminOf.mockResolvedValue(true);
  authStore.set({ loading: false, schoolId: 'school-1' });
  effectiveSchoolId.set('school-1');
});
afterEach(clearPage);

describe('EfacturaConnection', () => {
  it('asks the first date in the interface\'s own date field and shows the back end\'s refusal under it', async () => {
    deps.loadConnection.mockResolvedValue(null);
    deps.startConnection.mockRejectedValue(
      new FieldRefusal('Data „Trimite facturile emise începând cu” nu poate fi după ziua conectării (azi).', 'send_from')
    );
    await showPage(EfacturaConnection, {}, 10);
    const field = document.getElementById('efactura-send-from') as HTMLInputElement;
    expect(field.type).toBe('text');
    expect(field.value).toMatch(/^\d{2}\.\d{2}\.\d{4}$/);
    expect(document.querySelector('label[for="efactura-send-from"]')?.textContent).toContain('Trimite facturile emise începând cu');
    button('Conectează e-Factura')!.click();
    await settleTurns(10);
    expect(text()).toContain('Data „Trimite facturile emise începând cu” nu poate fi după ziua conectării (azi).');
    expect(deps.showToast).not.toHaveBeenCalled();
    // a day after today is refused by the field itself
    field.value = '01.01.2099';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('blur'));
    flushSync();
    expect(field.getAttribute('aria-invalid')).toBe('true');
  });

  it('"Deconectează" for the Admin: asked first, then the tab shows the school not connected', async () => {
    deps.loadConnection.mockResolvedValueOnce(connected).mockResolvedValue(null);
    deps.confirmAction.mockResolvedValue(true);
    deps.disconnect.mockResolvedValue(undefined);
    await showPage(EfacturaConnection, {}, 10);
    expect(text()).toContain('Conectată din 01.12.2026');
    button('Deconectează')!.click();
    await settleTurns(10);
    expect(deps.confirmAction).toHaveBeenCalledWith(expect.objectContaining({ confirmLabel: 'Deconectează', danger: true }));
    expect(deps.disconnect).toHaveBeenCalledWith('school-1');
    expect(deps.showToast).toHaveBeenCalledWith('e-Factura a fost deconectată: facturile nu mai sunt trimise în sistemul național.', 'success');
    expect(text()).toContain('Programul nu este încă autorizat');
    expect(button('Deconectează')).toBeUndefined();
  });

  it('offers no "Deconectează" to a Secretary', async () => {
    deps.canChangeSchoolRules.mockResolvedValue(false);
    deps.loadConnection.mockResolvedValue(connected);
    await showPage(EfacturaConnection, {}, 10);
    expect(button('Deconectează')).toBeUndefined();
  });
});

describe('EfacturaDashboardLine', () => {
  it.each([
    ['not connected', null, 'Școala nu este conectată la e-Factura: facturile emise nu ajung în sistemul național.'],
    [
      'its authorisation refused',
      { ...connected, last_error: 'Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.' },
      'e-Factura nu mai trimite facturile școlii: Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.'
    ],
    ['sending', connected, '']
  ])('an Admin\'s school %s', async (_, connection, line) => {
    deps.loadConnection.mockResolvedValue(connection);
    await showPage(EfacturaDashboardLine, {}, 10);
    expect(text()).toBe(line ? `${line} ${connection ? 'Conectează din nou' : 'Conectează e-Factura'}` : '');
  });

  it('says nothing to anyone but the Admin', async () => {
    deps.isAdminOf.mockResolvedValue(false);
    deps.loadConnection.mockResolvedValue(null);
    await showPage(EfacturaDashboardLine, {}, 10);
    expect(text()).toBe('');
  });
});
