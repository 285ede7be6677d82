// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { clearPage, settleTurns, showPage } from '$lib/testing/components';

const fakes = vi.hoisted(() => ({
  listCategories: vi.fn(),
  createCategory: vi.fn(),
  updateCategory: vi.fn(),
  deleteCategory: vi.fn(),
  writeAuditLog: vi.fn(),
  confirmAction: vi.fn()
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return { effectiveSchoolId: writable('school-1') };
});
vi.mock('./settingsService', () => ({
  settingsService: {
    getCurrentSchoolId: async () => 'school-1',
    getCurrentUserId: async () => 'user-1',
    ...fakes
  }
}));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: fakes.confirmAction }));

import CategoriesPage from './CategoriesPage.svelte';
import { toasts, dismissToast } from '$lib/shell/toasts';

const row = (id: string, code: string, name: string, is_active: boolean) => ({
  id,
  school_id: 'school-1',
  code,
  name,
  base_price: 1234.5,
  validity_months: 12,
  theory_hours: 28,
  practical_hours: 30,
  contract_template: 'training_contract',
  is_active,
  created_at: '2026-01-01T00:00:00Z',
  deleted_at: null
});

const settle = () => settleTurns(20);

const rows = () => Array.from(document.querySelectorAll('tbody tr')).map((tr) => tr.textContent?.replace(/\s+/g, ' ').trim());
const button = (label: string, scope: ParentNode = document) =>
  Array.from(scope.querySelectorAll('button')).find((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === label) as
    | HTMLButtonElement
    | undefined;
const toastTexts = () => get(toasts).map((t) => [t.message, t.kind]);

beforeEach(() => {
  for (const f of Object.values(fakes)) f.mockReset();
  for (const t of get(toasts)) dismissToast(t.id);
  fakes.listCategories.mockResolvedValue([row('c1', 'B', 'Curs Complet', true), row('c2', 'C', 'Curs C', false)]);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  clearPage();
  vi.restoreAllMocks();
});

const openPage = () => showPage(CategoriesPage, {}, 20);

describe('CategoriesPage', () => {
  it('shows the active services unless inactive ones are asked for', async () => {
    await openPage();
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toContain('Curs Complet');
    expect(rows()[0]).toContain('1.234,50 RON');
    expect(rows()[0]).toContain('12 luni');
    (document.querySelector('input[type="checkbox"]') as HTMLInputElement).click();
    flushSync();
    expect(rows()).toHaveLength(2);
    expect(rows()[1]).toContain('Inactiv');
  });

  it('says "Nu există servicii active" when every service is switched off', async () => {
    fakes.listCategories.mockResolvedValue([row('c2', 'C', 'Curs C', false)]);
    await openPage();
    expect(document.body.textContent).toContain('Nu există servicii active');
  });

  it('refuses a new service with the same code and name as an inactive one, inside the dialog', async () => {
    await openPage();
    button('Adaugă serviciu')!.click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    (dialog.querySelector('#cat-code') as HTMLSelectElement).value = 'C';
    dialog.querySelector('#cat-code')!.dispatchEvent(new Event('change', { bubbles: true }));
    const name = dialog.querySelector('#cat-name') as HTMLInputElement;
    name.value = 'Curs C';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button('Creează', dialog)!.click();
    await settle();
    expect(dialog.querySelector('[role="alert"]')?.textContent).toBe('Un serviciu cu același cod și nume există deja!');
    expect(fakes.createCategory).not.toHaveBeenCalled();
  });

  it('locks the code when editing and sends the eight values', async () => {
    fakes.updateCategory.mockResolvedValue(row('c1', 'B', 'Curs Complet', true));
    await openPage();
    button('Editează')!.click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect((dialog.querySelector('#cat-code') as HTMLSelectElement).disabled).toBe(true);
    expect(dialog.textContent).toContain('Codul nu poate fi schimbat');
    button('Actualizează', dialog)!.click();
    await settle();
    expect(fakes.updateCategory).toHaveBeenCalledWith('c1', {
      code: 'B',
      name: 'Curs Complet',
      base_price: 1234.5,
      theory_hours: 28,
      practical_hours: 30,
      validity_months: 12,
      is_active: true,
      contract_template: 'training_contract'
    });
    expect(fakes.writeAuditLog).toHaveBeenCalledWith(
      'school-1',
      'user-1',
      'categories',
      'c1',
      'update',
      expect.objectContaining({ id: 'c1' }),
      expect.objectContaining({ code: 'B' })
    );
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('shows the service\'s own text when it refuses a deletion, and a fixed text when switching fails', async () => {
    fakes.confirmAction.mockResolvedValue(true);
    fakes.deleteCategory.mockRejectedValue(new Error('Serviciul are cursanți înscriși și nu poate fi șters.'));
    fakes.updateCategory.mockRejectedValue({ code: '42501', message: 'permission denied' });
    await openPage();
    button('Șterge')!.click();
    await settle();
    expect(fakes.confirmAction).toHaveBeenCalledWith(
      expect.objectContaining({ message: 'Sigur doriți să ștergeți serviciul "Curs Complet" (B)?', danger: true })
    );
    expect(toastTexts()).toContainEqual(['Serviciul are cursanți înscriși și nu poate fi șters.', 'error']);
    expect(fakes.writeAuditLog).not.toHaveBeenCalled();

    button('Dezactivează')!.click();
    await settle();
    expect(toastTexts()).toContainEqual(['Eroare la actualizarea serviciului', 'error']);
  });

  it.each<[string, number | string]>([
    ['2.850', 2850],
    ['2.850,50', 2850.5],
    ['2850,5', 2850.5],
    ['2850.50', 2850.5],
    ['1.000', 1000],
    ['2,850.50', '„Preț bază (RON)” trebuie să fie un număr, scris ca 2.850 sau 2.850,50'],
    ['2.850 lei', '„Preț bază (RON)” trebuie să fie un număr, scris ca 2.850 sau 2.850,50'],
    ['2,850', '„Preț bază (RON)” poate avea cel mult 2 zecimale']
  ])('a price typed as "%s" is stored as %s, or refused with that message and nothing sent', async (typed, outcome) => {
    fakes.updateCategory.mockResolvedValue(row('c1', 'B', 'Curs Complet', true));
    await openPage();
    button('Editează')!.click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    const price = dialog.querySelector('#cat-price') as HTMLInputElement;
    // the stored 1234.5 is offered as it reads back
    expect(price.value).toBe('1234,50');
    price.value = typed;
    price.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button('Actualizează', dialog)!.click();
    await settle();
    if (typeof outcome === 'number') {
      expect(fakes.updateCategory).toHaveBeenCalledWith('c1', expect.objectContaining({ base_price: outcome }));
    } else {
      expect(dialog.querySelector('[role="alert"]')?.textContent).toBe(outcome);
      expect(fakes.updateCategory).not.toHaveBeenCalled();
    }
  });

  it.each<[string, string, Record<string, number> | string]>([
    ['#cat-validity', '24', { validity_months: 24 }],
    ['#cat-theory', '1.000', { theory_hours: 1000 }],
    ['#cat-practical', ' 45 ', { practical_hours: 45 }],
    ['#cat-validity', '12 luni', '„Valabilitate (luni)” trebuie să fie un număr întreg'],
    ['#cat-validity', '1O', '„Valabilitate (luni)” trebuie să fie un număr întreg'],
    ['#cat-validity', '0', '„Valabilitate (luni)” trebuie să fie cel puțin 1'],
    ['#cat-validity', '', '„Valabilitate (luni)” este obligatoriu'],
    ['#cat-theory', '1,5', '„Ore teorie necesare” trebuie să fie un număr întreg'],
    ['#cat-practical', '30 ore', '„Ore practică necesare” trebuie să fie un număr întreg'],
    ['#cat-practical', '3000000000', '„Ore practică necesare” trebuie să fie cel mult 2.147.483.647'],
    ['#cat-price', '99999999999', '„Preț bază (RON)” trebuie să fie cel mult 9.999.999.999,99'],
    ['#cat-price', '9.999.999.999,99', { base_price: 9999999999.99 }]
  ])('%s typed as "%s" is stored as %o, or refused at the field with nothing sent', async (selector, typed, outcome) => {
    fakes.updateCategory.mockResolvedValue(row('c1', 'B', 'Curs Complet', true));
    await openPage();
    button('Editează')!.click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    const field = dialog.querySelector(selector) as HTMLInputElement;
    field.value = typed;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button('Actualizează', dialog)!.click();
    await settle();
    if (typeof outcome === 'string') {
      expect(dialog.querySelector('[role="alert"]')?.textContent).toBe(outcome);
      expect(document.activeElement).toBe(field);
      expect(fakes.updateCategory).not.toHaveBeenCalled();
    } else {
      expect(fakes.updateCategory).toHaveBeenCalledWith('c1', expect.objectContaining(outcome));
    }
  });
});
