// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, closePage, settleTurns, showPage } from '$lib/testing/components';
import { authStore, effectiveSchoolId } from '$lib/testing/fakeAccounts';
import type { InvoiceListLoad, StudentInvoice } from './invoiceList';

const deps = vi.hoisted(() => ({
  loadInvoiceList: vi.fn(),
  loadEfacturaStates: vi.fn()
}));

vi.mock('$lib/accounts', () => import('$lib/testing/fakeAccounts'));
vi.mock('./invoiceList', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./invoiceList')>()),
  loadInvoiceList: deps.loadInvoiceList
}));

vi.mock('$lib/efactura/efactura', async () => ({
  ...(await import('$lib/efactura/states')),
  loadEfacturaStates: deps.loadEfacturaStates
}));

import InvoiceListPage from './InvoiceListPage.svelte';

const row = (id: string, over: Partial<StudentInvoice>): StudentInvoice => ({
  id,
  invoice_number: `INV-${id}`,
  invoice_date: '2025-03-01',
  discount_type: null,
  discount_value: 0,
  total_price: 1000,
  student: { first_name: 'Ana', last_name: 'Pop', cnp: '2900101123456' },
  methods: [],
  computed_status: 'pending',
  ...over
});

const loaded = (): InvoiceListLoad => ({
  invoices: [
    row('1', { invoice_date: '2025-03-05', discount_type: 'percent', discount_value: 10, total_price: 900, computed_status: 'overdue' }),
    row('2', {
      invoice_date: '2025-02-01',
      discount_type: 'fixed',
      discount_value: 150,
      total_price: 850,
      computed_status: 'paid',
      student: { first_name: 'Ion', last_name: 'Stan', cnp: '1850505123450' }
    }),
    row('3', { invoice_date: '2025-01-10' })
  ],
  invoiceError: '',
  sums: { total_revenue_current_month: 1234.5, collected_current_month: 300 },
  summaryError: ''
});

beforeEach(() => {
  deps.loadInvoiceList.mockReset();
  deps.loadInvoiceList.mockResolvedValue(loaded());
  deps.loadEfacturaStates.mockReset();
  deps.loadEfacturaStates.mockResolvedValue({
    connected: true,
    sendFrom: '2025-01-01',
    byInvoice: new Map([
      ['1', 'accepted'],
      ['2', 'refused'],
      ['3', 'incomplete']
    ]),
    creditNotes: new Map([['1', 'refused']]),
    missing: new Map([['3', 'Oraș, Stradă']])
  });
  authStore.set({ loading: false, schoolId: 'school-1' });
  effectiveSchoolId.set('school-1');
});

afterEach(clearPage);

const settle = () => settleTurns(10);
const show = () => showPage(InvoiceListPage, {}, 10);

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const figures = () => [...document.querySelectorAll('[data-testid="summary-value"]')].map((e) => e.textContent?.trim());
const tabs = () => [...document.querySelectorAll('[data-testid="invoice-tab"]')] as HTMLButtonElement[];
const tabTexts = () => tabs().map((t) => t.textContent?.replace(/\s+/g, ' ').trim());
const rows = () =>
  [...document.querySelectorAll('[data-testid="invoice-row"]')].map((r) =>
    [...r.querySelectorAll('td')].map((td) => td.textContent?.replace(/\s+/g, ' ').trim()).join(' | ')
  );
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!;

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('InvoiceListPage', () => {
  it('shows the month figures, the counted tabs and one row per invoice leading to its detail', async () => {
    await show();
    expect(deps.loadInvoiceList).toHaveBeenCalledWith('school-1');
    expect(figures()).toEqual(['1.234,50 RON', '1', '1', '300,00 RON']);
    expect(tabTexts()).toEqual(['Toate (3)', 'În așteptare (1)', 'Achitate (1)', 'Întârziate (1)']);
    expect(rows()).toEqual([
      // an accepted invoice whose credit note was refused shows both, each in its own words
      'INV-1 | Ana Pop CNP: 2900101123456 | 05.03.2025 | 900,00 RON | 10 % | Întârziat | Acceptată Storno Respinsă | Detalii',
      'INV-2 | Ion Stan CNP: 1850505123450 | 01.02.2025 | 850,00 RON | 150,00 RON | Achitat | Respinsă | Detalii',
      // one that cannot be sent names what to fill in
      'INV-3 | Ana Pop CNP: 2900101123456 | 10.01.2025 | 1.000,00 RON | - | În așteptare | Date lipsă Completați: Oraș, Stradă | Detalii'
    ]);
    expect(deps.loadEfacturaStates).toHaveBeenCalledWith('school-1', expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/));
    const links = [...document.querySelectorAll('a')].map((a) => [a.textContent?.trim(), a.getAttribute('href')]);
    expect(links).toContainEqual(['Detalii', '/dashboard/payments/2']);
    expect(links).toContainEqual(['Factură nouă', '/dashboard/payments/new']);
  });

  it('a failed e-Factura read leaves the list whole, with "—" for the states', async () => {
    deps.loadEfacturaStates.mockRejectedValueOnce(new Error('Starea e-Factura a facturilor nu a putut fi citită.'));
    await show();
    expect(rows().map((r) => r.split(' | ').slice(-2).join(' | '))).toEqual(['— | Detalii', '— | Detalii', '— | Detalii']);
  });

  it('narrows by search without touching the tab; the tab keeps the counts; the reset keeps the tab', async () => {
    await show();
    const search = document.querySelector('#invoice-search') as HTMLInputElement;
    type(search, 'STAN');
    expect(rows()).toHaveLength(1);
    expect(tabTexts()).toEqual(['Toate (1)', 'În așteptare (0)', 'Achitate (1)', 'Întârziate (0)']);
    type(search, '');
    tabs()[1].click();
    flushSync();
    expect(rows().map((r) => r.split(' | ')[0])).toEqual(['INV-3']);
    expect(tabTexts()[0]).toBe('Toate (3)');
    type(search, 'ion');
    expect(text()).toContain('Nu există facturi');
    button('Resetează filtre').click();
    flushSync();
    expect(search.value).toBe('');
    expect(rows().map((r) => r.split(' | ')[0])).toEqual(['INV-3']);
  });

  it('shows the list error with a retry and "—" for the counts when only the invoices failed', async () => {
    deps.loadInvoiceList.mockResolvedValueOnce({ ...loaded(), invoices: null, invoiceError: 'Facturile nu au putut fi încărcate.' });
    await show();
    expect(figures()).toEqual(['1.234,50 RON', '—', '—', '300,00 RON']);
    // no count stands for invoices that were not read
    expect(tabTexts()).toEqual(['Toate', 'În așteptare', 'Achitate', 'Întârziate']);
    expect(document.querySelector('[data-load-failed]')?.textContent).toContain('Facturile nu au putut fi încărcate.');
    expect(text()).not.toContain('Nu există facturi');
    button('Reîncearcă').click();
    await settle();
    expect(deps.loadInvoiceList).toHaveBeenCalledTimes(2);
    expect(rows()).toHaveLength(3);
  });

  it('puts the totals banner above the cards and "—" for the sums when only the sums failed', async () => {
    deps.loadInvoiceList.mockResolvedValueOnce({
      ...loaded(),
      sums: null,
      summaryError: 'Totalurile nu au putut fi încărcate. Conexiune indisponibilă.'
    });
    await show();
    const banner = document.querySelector('[data-load-failed]');
    expect(banner?.textContent).toContain('Totalurile nu au putut fi încărcate. Conexiune indisponibilă.');
    expect(figures()).toEqual(['—', '1', '1', '—']);
    expect(rows()).toHaveLength(3);
  });

  it('reads again for another school and not at all without one', async () => {
    await show();
    effectiveSchoolId.set('school-2');
    await settle();
    expect(deps.loadInvoiceList).toHaveBeenLastCalledWith('school-2');
    closePage();
    deps.loadInvoiceList.mockClear();
    effectiveSchoolId.set('');
    await show();
    expect(deps.loadInvoiceList).not.toHaveBeenCalled();
  });

  it('a switch of school while reading shows the new school\'s list and states; the late answers of the school left behind are dropped', async () => {
    const lists = new Map<string, (v: InvoiceListLoad) => void>();
    const states = new Map<string, (v: unknown) => void>();
    const asked: string[] = [];
    deps.loadInvoiceList.mockImplementation((school: string) => {
      asked.push(`list ${school}`);
      return new Promise((resolve) => lists.set(school, resolve));
    });
    deps.loadEfacturaStates.mockImplementation((school: string) => {
      asked.push(`states ${school}`);
      return new Promise((resolve) => states.set(school, resolve));
    });
    await show();
    effectiveSchoolId.set('school-2');
    await settle();
    // each school's e-Factura states are asked first, then its list
    expect(asked).toEqual(['states school-1', 'list school-1', 'states school-2', 'list school-2']);

    lists.get('school-2')!({ ...loaded(), invoices: [row('7', { invoice_number: 'INV-7' })] });
    states.get('school-2')!({ connected: true, sendFrom: '2025-01-01', byInvoice: new Map([['7', 'accepted']]), creditNotes: new Map(), missing: new Map() });
    await settle();
    lists.get('school-1')!(loaded());
    states.get('school-1')!({ connected: true, sendFrom: '2025-01-01', byInvoice: new Map([['7', 'refused']]), creditNotes: new Map(), missing: new Map() });
    await settle();
    expect(rows()).toEqual(['INV-7 | Ana Pop CNP: 2900101123456 | 01.03.2025 | 1.000,00 RON | - | În așteptare | Acceptată | Detalii']);
    expect(tabTexts()[0]).toBe('Toate (1)');
  });

  it('waits for the sign-in state before reading', async () => {
    authStore.set({ loading: true, schoolId: null });
    await show();
    expect(deps.loadInvoiceList).not.toHaveBeenCalled();
    expect(document.querySelector('[data-skeleton="stats"]')).not.toBeNull();
    authStore.set({ loading: false, schoolId: 'school-1' });
    await settle();
    expect(deps.loadInvoiceList).toHaveBeenCalledTimes(1);
  });

  it('a school of thousands puts only the rows in view into the page; the tab counts and search see them all', async () => {
    const many = Array.from({ length: 3000 }, (_, k) =>
      row(String(k), { invoice_date: `2025-01-${String((k % 28) + 1).padStart(2, '0')}`, invoice_number: `F-${k}` })
    );
    deps.loadInvoiceList.mockResolvedValue({ ...loaded(), invoices: many });
    await show();
    await new Promise((r) => setTimeout(r, 20));
    flushSync();
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().length).toBeLessThan(100);
    expect(document.querySelector('table')?.getAttribute('aria-rowcount')).toBe('3001');
    expect(tabTexts()[0]).toBe('Toate (3000)');
    type(document.querySelector('#invoice-search') as HTMLInputElement, 'F-2999');
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toContain('F-2999');
  });

  it('a student without CNP shows no empty CNP label', async () => {
    deps.loadInvoiceList.mockResolvedValue({
      ...loaded(),
      invoices: [row('9', { student: { first_name: 'Ana', last_name: 'Pop', cnp: null } })]
    });
    await show();
    expect(rows()).toEqual(['INV-9 | Ana Pop | 01.03.2025 | 1.000,00 RON | - | În așteptare | Netransmisă | Detalii']);
  });
});
