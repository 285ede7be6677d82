// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const fake = vi.hoisted(() => ({ confirm: vi.fn(async (_: unknown) => true), toast: vi.fn() }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: fake.confirm, activeDialog: { subscribe: (fn: (v: null) => void) => (fn(null), () => {}) } }));
vi.mock('$lib/shell/toasts', () => ({ showToast: fake.toast }));
vi.mock('$lib/accounts', () => ({ supabase: {} }));

import CalendarAddressButton from './CalendarAddressButton.svelte';
import { CalendarAddressState, type CalendarAddressService } from './calendarAddresses.svelte';

const URL_ONE = 'http://127.0.0.1:54321/calendar/v1/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.ics';
const URL_TWO = 'http://127.0.0.1:54321/calendar/v1/BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB.ics';

let app: Record<string, unknown> | null = null;
let service: { isAdminOf: ReturnType<typeof vi.fn>; listSince: ReturnType<typeof vi.fn>; renew: ReturnType<typeof vi.fn> };

function button(text: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

async function shown(since: Map<string, string> | null) {
  if (since === null) service.listSince.mockRejectedValue(new Error('down'));
  else service.listSince.mockResolvedValue(since);
  const addresses = new CalendarAddressState(service as unknown as CalendarAddressService);
  await addresses.load('school-1');
  app = mount(CalendarAddressButton, { target: document.body, props: { addresses, instructorId: 'i-1', name: 'Ana Pop' } });
  flushSync();
  return addresses;
}

async function click(text: string) {
  button(text).click();
  await vi.waitFor(() => expect(service.renew.mock.calls.length + fake.confirm.mock.calls.length).toBeGreaterThan(0));
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

beforeEach(() => {
  fake.confirm.mockReset().mockResolvedValue(true);
  fake.toast.mockReset();
  service = {
    isAdminOf: vi.fn(async () => true),
    listSince: vi.fn(),
    renew: vi.fn().mockResolvedValueOnce({ ok: true, url: URL_ONE }).mockResolvedValueOnce({ ok: true, url: URL_TWO })
  };
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('the calendar address button', () => {
  it('is for the school’s Admin only', async () => {
    service.isAdminOf.mockResolvedValue(false);
    const addresses = new CalendarAddressState(service as unknown as CalendarAddressService);
    await addresses.load('school-1');
    expect(addresses.admin).toBe(false);
    expect(service.listSince).not.toHaveBeenCalled();
  });

  it('makes the first address without asking and shows it once, with a copy button', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await shown(new Map());
    await click('Adresă calendar');
    expect(fake.confirm).not.toHaveBeenCalled();
    expect(service.renew).toHaveBeenCalledWith('i-1');
    const field = document.querySelector('[data-testid="calendar-address"]') as HTMLInputElement;
    expect(field.value).toBe(URL_ONE);
    expect(document.body.textContent).toContain('Adresa este afișată doar acum');
    button('Copiază').click();
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith(URL_ONE));
    flushSync();
    expect(button('Copiat')).toBeTruthy();

    button('Închide').click();
    flushSync();
    expect(document.body.innerHTML).not.toContain(URL_ONE);

    // the address just made is ended by the next one: that is asked first
    await click('Adresă calendar');
    expect(fake.confirm).toHaveBeenCalledTimes(1);
    expect((document.querySelector('[data-testid="calendar-address"]') as HTMLInputElement).value).toBe(URL_TWO);
  });

  it('asks first when the instructor has an address, and keeps it when the user declines', async () => {
    await shown(new Map([['i-1', '2026-12-14T12:00:00Z']]));
    fake.confirm.mockResolvedValueOnce(false);
    await click('Adresă calendar');
    expect(fake.confirm).toHaveBeenCalledTimes(1);
    expect((fake.confirm.mock.calls[0][0] as { message: string }).message).toContain('adresa veche nu va mai funcționa');
    expect(service.renew).not.toHaveBeenCalled();
    expect(document.querySelector('[data-testid="calendar-address"]')).toBeNull();
  });

  it('asks when it cannot know whether one exists', async () => {
    await shown(null);
    await click('Adresă calendar');
    expect(fake.confirm).toHaveBeenCalledTimes(1);
    expect((document.querySelector('[data-testid="calendar-address"]') as HTMLInputElement).value).toBe(URL_ONE);
  });

  it('says why there is no address for a phone where the back end has no public one', async () => {
    service.renew.mockReset().mockResolvedValue({ ok: true, url: null });
    await shown(new Map());
    await click('Adresă calendar');
    expect(document.querySelector('[data-testid="calendar-no-address"]')?.textContent).toContain('un telefon nu poate ajunge la el');
    expect(document.querySelector('[data-testid="calendar-address"]')).toBeNull();
    expect(document.body.textContent).not.toContain('Copiază');
    expect(document.body.textContent).not.toContain('127.0.0.1');
  });

  it('shows the back end’s refusal and no address', async () => {
    service.renew.mockReset().mockResolvedValue({ ok: false, message: 'Adresa calendarului nu a putut fi creată: Vă rugăm să încercați din nou.' });
    await shown(new Map());
    await click('Adresă calendar');
    expect(fake.toast).toHaveBeenCalledWith('Adresa calendarului nu a putut fi creată: Vă rugăm să încercați din nou.', 'error');
    expect(document.querySelector('[data-testid="calendar-address"]')).toBeNull();
  });
});
