// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';
import { get } from 'svelte/store';

const fakes = vi.hoisted(() => ({
  listPresets: vi.fn(),
  savePreset: vi.fn(),
  setPresetActive: vi.fn(),
  removePreset: vi.fn(),
  confirmAction: vi.fn()
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    effectiveSchoolId: writable('school-1'),
    getCurrentUserId: async () => 'user-1',
    writeAuditLog: async () => {}
  };
});
vi.mock('./settingsService', () => ({ settingsService: { getCurrentSchoolId: async () => 'school-1' } }));
vi.mock('./index', () => ({
  paymentPresetService: {
    listPresets: fakes.listPresets,
    savePreset: fakes.savePreset,
    setPresetActive: fakes.setPresetActive,
    removePreset: fakes.removePreset
  }
}));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: fakes.confirmAction }));

import PaymentPresetsPage from './PaymentPresetsPage.svelte';
import { toasts } from '$lib/shell/toasts';

const stored = [
  {
    id: 'p-default',
    name: 'Standard',
    description: 'Trei rate',
    is_default: true,
    is_active: true,
    installments: [
      { percent: 30, due_days: 0, label: 'Avans' },
      { percent: 70, due_days: 30, label: 'Rest' }
    ]
  },
  { id: 'p-2', name: 'Integral', description: null, is_default: false, is_active: false, installments: [{ percent: 100, due_days: 0, label: 'Tot' }] }
];

const settle = () => settleTurns(8);

const buttons = () => Array.from(document.querySelectorAll('button')) as HTMLButtonElement[];
const byLabel = (label: string) => buttons().filter((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === label);
const button = (label: string) => byLabel(label)[0];
const cards = () => Array.from(document.querySelectorAll('[data-testid="preset-card"]'));
const dialog = () => document.querySelector('[role="dialog"]');

function type(input: Element | null, value: string) {
  const el = input as HTMLInputElement;
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function openPage() {
  mountPage(PaymentPresetsPage);
  await settle();
}

beforeEach(() => {
  for (const f of Object.values(fakes)) f.mockReset();
  fakes.listPresets.mockResolvedValue(structuredClone(stored));
  fakes.savePreset.mockResolvedValue('p-new');
});

afterEach(clearPage);

describe('PaymentPresetsPage', () => {
  it('offers on/off and delete only for presets that are not the default', async () => {
    await openPage();
    const [first, second] = cards();
    expect(first.textContent).toContain('Implicit');
    expect(first.textContent).toContain('30\u00a0% · Scadență: 0 zile');
    expect(first.querySelector('[aria-label="Șterge"]')).toBeNull();
    expect(first.querySelector('[aria-label="Dezactivează"]')).toBeNull();
    expect(second.textContent).toContain('Inactiv');
    expect(second.querySelector('[aria-label="Activează"]')).not.toBeNull();
    expect(second.querySelector('[aria-label="Șterge"]')).not.toBeNull();
  });

  it('shows each instalment with the hundredths it was saved with', async () => {
    fakes.listPresets.mockResolvedValue([
      {
        ...stored[0],
        installments: [
          { percent: 33.33, due_days: 0, label: 'Avans' },
          { percent: 33.33, due_days: 30, label: 'Rata 1' },
          { percent: 33.34, due_days: 60, label: 'Rata 2' }
        ]
      }
    ]);
    await openPage();
    const text = cards()[0].textContent ?? '';
    expect(text).toContain('33,33\u00a0% · Scadență: 0 zile');
    expect(text).toContain('33,34\u00a0% · Scadență: 60 zile');
  });

  it('keeps the save disabled while the total is 99.98 and saves at 99.995', async () => {
    await openPage();
    button('Adaugă preset').click();
    flushSync();
    type(dialog()!.querySelector('#preset-name'), 'Două rate');
    button('Șterge rata de plată').click();
    flushSync();
    type(dialog()!.querySelector('#rate-percent-0'), '50');
    type(dialog()!.querySelector('#rate-percent-1'), '49.98');
    const total = document.querySelector('[data-testid="preset-total"] span')!;
    expect(total.textContent).toBe('99,98\u00a0%');
    expect(total.className).toContain('text-red-600');
    expect(button('Creează preset').disabled).toBe(true);

    type(dialog()!.querySelector('#rate-percent-1'), '49,995');
    expect(button('Creează preset').disabled).toBe(false);
    button('Creează preset').click();
    await settle();
    expect(fakes.savePreset).toHaveBeenCalledWith('school-1', null, {
      name: 'Două rate',
      description: '',
      is_default: false,
      installments: [
        { percent: 50, due_days: 30, label: 'Rata 1' },
        { percent: 49.995, due_days: 60, label: 'Rata 2' }
      ]
    });
    expect(dialog()).toBeNull();
    expect(fakes.listPresets).toHaveBeenCalledTimes(2);
  });

  it('shows the first broken rule in the dialog and saves nothing', async () => {
    await openPage();
    button('Adaugă preset').click();
    flushSync();
    type(dialog()!.querySelector('#preset-name'), 'Standard');
    type(dialog()!.querySelector('#rate-label-2'), '   ');
    button('Creează preset').click();
    await settle();
    expect(dialog()!.querySelector('[role="alert"]')?.textContent).toBe('Fiecare rată trebuie să aibă o denumire');
    expect(fakes.savePreset).not.toHaveBeenCalled();
  });

  it.each<[string, string, string]>([
    ['#rate-due-1', '1,5', '„Scadență (zile)” trebuie să fie un număr întreg'],
    ['#rate-due-1', '1.5', '„Scadență (zile)” trebuie să fie un număr întreg'],
    ['#rate-due-1', '30 zile', '„Scadență (zile)” trebuie să fie un număr întreg'],
    ['#rate-due-1', '3O', '„Scadență (zile)” trebuie să fie un număr întreg'],
    ['#rate-due-1', '-5', '„Scadență (zile)” trebuie să fie cel puțin 0'],
    ['#rate-due-1', '100000', '„Scadență (zile)” trebuie să fie cel mult 3.650'],
    ['#rate-percent-0', '30 procente', '„Procent (%)” trebuie să fie un număr, scris ca 30 sau 33,333']
  ])('%s typed as "%s" is refused at the field: %s, and nothing is saved', async (selector, typed, message) => {
    await openPage();
    button('Adaugă preset').click();
    flushSync();
    type(dialog()!.querySelector('#preset-name'), 'Standard');
    const field = dialog()!.querySelector(selector) as HTMLInputElement;
    type(field, typed);
    (dialog()!.querySelector('form') as HTMLFormElement).dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(dialog()!.querySelector('[role="alert"]')?.textContent).toBe(message);
    expect(document.activeElement).toBe(field);
    expect(fakes.savePreset).not.toHaveBeenCalled();
  });

  it('saves due days typed with a thousands dot as the whole number they are', async () => {
    await openPage();
    button('Adaugă preset').click();
    flushSync();
    type(dialog()!.querySelector('#preset-name'), 'Lung');
    type(dialog()!.querySelector('#rate-due-2'), '1.000');
    button('Creează preset').click();
    await settle();
    const saved = fakes.savePreset.mock.calls[0][2];
    expect(saved.installments.map((i: { due_days: unknown }) => i.due_days)).toEqual([0, 30, 1000]);
  });

  it.each(['100%', '1e2', '35 %'])('names a percentage typed as "%s" instead of counting it as 0', async (typed) => {
    await openPage();
    button('Adaugă preset').click();
    flushSync();
    type(dialog()!.querySelector('#rate-percent-1'), typed);
    expect(document.querySelector('[data-testid="preset-total"] span')!.textContent).toBe('—');
    expect(document.querySelector('[data-testid="preset-percent-fault"]')?.textContent).toBe(
      '„Procent (%)” trebuie să fie un număr, scris ca 30 sau 33,333 (rata „Rata 1”)'
    );
    type(dialog()!.querySelector('#rate-percent-1'), '35');
    expect(document.querySelector('[data-testid="preset-percent-fault"]')).toBeNull();
    expect(document.querySelector('[data-testid="preset-total"] span')!.textContent).toBe('100\u00a0%');
  });

  it('leaves the card unchanged when an edit is cancelled, and keeps the last instalment', async () => {
    await openPage();
    (cards()[1].querySelector('[aria-label="Editează"]') as HTMLButtonElement).click();
    flushSync();
    expect(button('Șterge rata de plată').disabled).toBe(true);
    type(dialog()!.querySelector('#rate-percent-0'), '40');
    button('Anulează').click();
    flushSync();
    expect(dialog()).toBeNull();
    expect(cards()[1].textContent).toContain('100\u00a0% · Scadență: 0 zile');
  });

  it('reports a refused deletion with a toast', async () => {
    fakes.confirmAction.mockResolvedValue(true);
    fakes.removePreset.mockRejectedValue(new Error('preset not deleted'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openPage();
    (cards()[1].querySelector('[aria-label="Șterge"]') as HTMLButtonElement).click();
    await settle();
    expect(fakes.confirmAction).toHaveBeenCalledWith(
      expect.objectContaining({ message: 'Sigur doriți să ștergeți presetul "Integral"?', confirmLabel: 'Șterge', danger: true })
    );
    expect(get(toasts).map((t) => [t.message, t.kind])).toContainEqual(['Eroare la ștergerea presetului', 'error']);
  });
});
