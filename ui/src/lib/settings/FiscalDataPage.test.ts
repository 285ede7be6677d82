// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage, settleTurns } from '$lib/testing/components';

const fakes = vi.hoisted(() => ({
  getSchool: vi.fn(),
  updateSchool: vi.fn(),
  updateCategory: vi.fn(),
  listCategories: vi.fn(),
  canChange: vi.fn()
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    authStore: writable({ loading: false, schoolId: 'school-1' }),
    effectiveSchoolId: writable('school-1'),
    listCategories: fakes.listCategories
  };
});
vi.mock('./settingsService', () => ({
  getSchool: fakes.getSchool,
  updateSchool: fakes.updateSchool,
  updateCategory: fakes.updateCategory,
  canChangeSchoolRules: fakes.canChange
}));

import FiscalDataPage from './FiscalDataPage.svelte';
import { effectiveSchoolId } from '$lib/accounts';
import type { Writable } from 'svelte/store';
import { FISCAL_TEXTS } from './fiscal';
import { ADMIN_ONLY_TEXTS } from './adminOnly';

const school = {
  id: 'school-1', name: 'Școala', city: 'Cluj-Napoca', county: 'Cluj', vat_payer: true, vat_rate: 21, iban: null,
  bank_name: null, sector: null, invoice_buyer_cnp: true, vat_exemption_category: null, vat_exemption_reason: null,
  settings: { invoice_settings: { invoice_prefix: 'AUTO' } }
};
const categories = [
  { id: 'c-b', code: 'B', name: 'Curs Complet', is_active: true, vat_category: null, vat_rate: null },
  { id: 'c-tr', code: 'Tr', name: 'Curs Tractor', is_active: true, vat_category: 'E', vat_rate: null },
  { id: 'c-old', code: 'C', name: 'Vechi', is_active: false, vat_category: null, vat_rate: null }
];

const settle = () => settleTurns(10);
const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
function type(id: string, value: string) {
  const input = el<HTMLInputElement>(id);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('blur'));
  flushSync();
}
async function save() {
  (document.querySelector('form') as HTMLFormElement).requestSubmit();
  await settle();
}

beforeEach(async () => {
  fakes.getSchool.mockResolvedValue(school);
  fakes.listCategories.mockResolvedValue(categories);
  fakes.updateSchool.mockResolvedValue(school);
  fakes.updateCategory.mockResolvedValue({});
  fakes.canChange.mockResolvedValue(true);
  mountPage(FiscalDataPage);
  await settle();
});
afterEach(() => {
  clearPage();
  vi.clearAllMocks();
  (effectiveSchoolId as unknown as Writable<string>).set('school-1');
});

describe('the e-Factura tab', () => {
  it('shows the county code, the series and the active services with their VAT', () => {
    expect(document.body.textContent).toContain('Cod județ: RO-CJ');
    expect(el('fiscal-series').textContent).toBe('AUTO');
    const services = Array.from(document.querySelectorAll('tbody tr')).map((r) => r.textContent?.trim().slice(0, 16));
    expect(services).toEqual(['B — Curs Complet', 'Tr — Curs Tracto']);
  });

  it('says what is wrong at the field and saves nothing until it is mended', async () => {
    type('fiscal-iban', 'RO49AAAA1B31007593840001');
    expect(el('fiscal-iban-error').textContent).toBe(FISCAL_TEXTS.ibanCheck);
    await save();
    expect(fakes.updateSchool).not.toHaveBeenCalled();
    expect(el('fiscal-vat_exemption_reason-error').textContent).toBe(FISCAL_TEXTS.reasonMissing);
    type('fiscal-iban', 'ro49 aaaa 1b31 0075 9384 0000');
    type('fiscal-exemption-reason', 'Scutit conform art. 292 din Codul fiscal');
    await save();
    expect(fakes.updateSchool).toHaveBeenCalledWith(
      'school-1',
      expect.objectContaining({ iban: 'RO49AAAA1B31007593840000', vat_payer: true, vat_rate: 21, sector: null })
    );
    expect(fakes.updateCategory).not.toHaveBeenCalled();
    expect(document.body.textContent).toContain(FISCAL_TEXTS.saved);
  });

  it('asks for the sector in București and keeps it with the school', async () => {
    const county = el<HTMLSelectElement>('fiscal-county');
    county.value = 'București';
    county.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(document.body.textContent).toContain('Cod județ: RO-B');
    type('fiscal-exemption-reason', 'Scutit');
    await save();
    expect(el('fiscal-sector-error').textContent).toBe(FISCAL_TEXTS.sectorMissing);
    const sector = el<HTMLSelectElement>('fiscal-sector');
    sector.value = '3';
    sector.dispatchEvent(new Event('change', { bubbles: true }));
    await save();
    expect(fakes.updateSchool).toHaveBeenCalledWith('school-1', expect.objectContaining({ county: 'București', sector: 3 }));
  });

  it('a school left behind whose read answers late never fills the form of the school now shown', async () => {
    let answerLate: (row: unknown) => void = () => {};
    fakes.getSchool.mockImplementation((id: string) =>
      id === 'school-2' ? new Promise((resolve) => (answerLate = resolve)) : Promise.resolve({ ...school, id, city: 'Brașov' })
    );
    (effectiveSchoolId as unknown as Writable<string>).set('school-2');
    await settle();
    (effectiveSchoolId as unknown as Writable<string>).set('school-3');
    await settle();
    expect(el<HTMLInputElement>('fiscal-city').value).toBe('Brașov');
    answerLate({ ...school, id: 'school-2', city: 'Iași' });
    await settle();
    expect(el<HTMLInputElement>('fiscal-city').value).toBe('Brașov');
    type('fiscal-exemption-reason', 'Scutit');
    await save();
    expect(fakes.updateSchool.mock.calls.map(([id]) => id)).toEqual(['school-3']);
  });

  it("shows a member who is not the Admin every value read-only, says who may change them, and saves nothing", async () => {
    clearPage();
    fakes.canChange.mockResolvedValue(false);
    mountPage(FiscalDataPage);
    await settle();
    expect(document.querySelector('[data-admin-only="fiscal"]')?.textContent?.trim()).toBe(ADMIN_ONLY_TEXTS.fiscal);
    const fields = Array.from(document.querySelectorAll<HTMLInputElement | HTMLSelectElement>('form input, form select'));
    expect(fields.length).toBeGreaterThan(5);
    expect(fields.filter((f) => !f.matches(':disabled')).map((f) => f.id || f.name)).toEqual([]);
    expect(el<HTMLInputElement>('fiscal-city').value).toBe('Cluj-Napoca');
    expect(document.querySelector('button[type="submit"]')).toBeNull();
    await save();
    expect(fakes.updateSchool).not.toHaveBeenCalled();
  });
});
