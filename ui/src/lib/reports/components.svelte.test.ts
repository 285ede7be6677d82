// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

const exported = vi.hoisted(() => ({ calls: [] as { records: unknown[]; name: string }[] }));
vi.mock('./csv', () => ({
  exportToCsv: (records: unknown[], name: string) => exported.calls.push({ records, name })
}));

import DataTable from './DataTable.svelte';
import { ROWS_BEYOND_VIEW } from '$lib/shell/WindowedRows.svelte';
import StatCard from './StatCard.svelte';
import DateRangePicker from './DateRangePicker.svelte';
import { isTabCurrent, reportTabs } from './tabs';
import { formatCurrency } from '$lib/shell/format';
import { computerTodayIso } from '$lib/shell/dates';
import { removeShown, show } from '$lib/testing/components';

afterEach(() => {
  removeShown();
  exported.calls = [];
});

const click = (el: Element) => {
  (el as HTMLElement).click();
  flushSync();
};
const headers = (t: HTMLElement) => [...t.querySelectorAll('th')].map((h) => h.textContent!.trim());
const column = (t: HTMLElement, i: number) => [...t.querySelectorAll('tbody tr')].map((r) => r.children[i].textContent!.trim());
const button = (t: HTMLElement, text: string) => [...t.querySelectorAll('button')].find((b) => b.textContent!.includes(text));

describe('DataTable', () => {
  const columns = [
    { key: 'name', label: 'Nume' },
    { key: 'amount', label: 'Sumă', format: (v: unknown) => formatCurrency(v as number) },
    { key: 'note', label: 'Notă', sortable: false }
  ];
  const data = [
    { name: 'ana', amount: 9, note: 'b' },
    { name: 'Zamfir', amount: 1234.5, note: 'a' },
    { name: 'Ștefan', amount: 100, note: 'c' }
  ];

  it('sorts by raw values on header clicks, flips on the same column and starts ascending on another', () => {
    const t = show(DataTable, { columns, data });
    expect(headers(t)).toEqual(['Nume', 'Sumă', 'Notă']);
    click(t.querySelectorAll('th')[0]);
    expect(column(t, 0)).toEqual(['Zamfir', 'ana', 'Ștefan']);
    expect(headers(t)[0]).toBe('Nume↑');
    click(t.querySelectorAll('th')[0]);
    expect(column(t, 0)).toEqual(['Ștefan', 'ana', 'Zamfir']);
    expect(headers(t)[0]).toBe('Nume↓');
    click(t.querySelectorAll('th')[1]);
    expect(column(t, 1)).toEqual(['9,00 RON', '100,00 RON', '1.234,50 RON']);
    expect(headers(t)).toEqual(['Nume', 'Sumă↑', 'Notă']);
    click(t.querySelectorAll('th')[2]);
    expect(headers(t)).toEqual(['Nume', 'Sumă↑', 'Notă']);
    expect(column(t, 2)).toEqual(['b', 'c', 'a']);
  });

  it('shortens a long name under its whole text on hover and keeps amounts on one line', () => {
    const long = `${'Alexandra-Maria-Ecaterina '.repeat(4)}${'Constantinescu-Bădescu '.repeat(4)}`.trim();
    const t = show(DataTable, { columns, data: [{ name: long, amount: 1, note: 'scurt' }] });
    const [nameCell, amountCell, noteCell] = [...t.querySelectorAll('tbody tr td')].map((td) => td.firstElementChild as HTMLElement);
    expect(nameCell.textContent).toBe(long);
    expect(nameCell.getAttribute('title')).toBe(long);
    expect(nameCell.className).toMatch(/\btruncate\b/);
    expect(nameCell.className).toMatch(/\bmax-w-/);
    expect(amountCell.closest('td')!.className).toMatch(/\bwhitespace-nowrap\b/);
    expect(amountCell.hasAttribute('title')).toBe(false);
    expect(noteCell.hasAttribute('title')).toBe(false);
  });

  it('ignores clicks when sorting is off for the table', () => {
    const t = show(DataTable, { columns, data, sortable: false });
    click(t.querySelectorAll('th')[0]);
    expect(column(t, 0)).toEqual(['ana', 'Zamfir', 'Ștefan']);
    expect(headers(t)).toEqual(['Nume', 'Sumă', 'Notă']);
  });

  it('exports the shown order with formatted texts under the labels and the file name', () => {
    const t = show(DataTable, { columns, data, exportFilename: 'plati-recente.csv' });
    click(t.querySelectorAll('th')[1]);
    click(button(t, 'Exportă CSV')!);
    expect(exported.calls).toEqual([
      {
        name: 'plati-recente.csv',
        records: [
          { Nume: 'ana', Sumă: '9,00 RON', Notă: 'b' },
          { Nume: 'Ștefan', Sumă: '100,00 RON', Notă: 'c' },
          { Nume: 'Zamfir', Sumă: '1.234,50 RON', Notă: 'a' }
        ]
      }
    ]);
  });

  it('a list of thousands puts only the rows in view into the page; the export still holds every row', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ name: `Elev ${i}`, amount: i, note: '' }));
    const t = show(DataTable, { columns, data: many });
    await new Promise((r) => setTimeout(r, 20));
    flushSync();
    const body = [...t.querySelectorAll('tbody tr')].filter((r) => !r.hasAttribute('data-spacer'));
    expect(body.length).toBeGreaterThan(10);
    expect(body.length).toBeLessThan(100);
    expect(t.querySelector('table')!.getAttribute('aria-rowcount')).toBe('5001');
    click(button(t, 'Exportă CSV')!);
    expect((exported.calls[0] as { records: unknown[] }).records).toHaveLength(5000);
  });

  it('reads no computed style while the rows are put in; the first measure after it looks at the ancestors', async () => {
    // A style read inside the script makes the browser style the whole new page there and then.
    const styles = vi.spyOn(window, 'getComputedStyle');
    try {
      const many = Array.from({ length: 500 }, (_, i) => ({ name: `Elev ${i}`, amount: i, note: '' }));
      const t = show(DataTable, { columns, data: many });
      flushSync();
      expect(styles).not.toHaveBeenCalled();
      await new Promise((r) => setTimeout(r, 20));
      flushSync();
      expect(styles.mock.calls.map(([el]) => el)).toContain(t.querySelector('.overflow-x-auto'));
    } finally {
      styles.mockRestore();
    }
  });

  it('makes only the margin below the view before the first measure, which brings in the rows in view', async () => {
    const many = Array.from({ length: 500 }, (_, i) => ({ name: `Elev ${i}`, amount: i, note: '' }));
    const t = show(DataTable, { columns, data: many });
    const rows = () => [...t.querySelectorAll('tbody tr')].filter((r) => !r.hasAttribute('data-spacer'));
    expect(rows()).toHaveLength(1 + ROWS_BEYOND_VIEW);
    // jsdom lays nothing out: the table stands at the top of a 768 px view of 48 px rows
    await new Promise((r) => setTimeout(r, 20));
    flushSync();
    expect(rows()).toHaveLength(Math.ceil(768 / 48) + 1 + ROWS_BEYOND_VIEW);
    expect(rows()[0].getAttribute('aria-rowindex')).toBe('2');
  });

  it('shows the empty message and no export button without rows', () => {
    const t = show(DataTable, { columns, data: [], emptyMessage: 'Nu există rate restante' });
    expect(t.textContent).toContain('Nu există rate restante');
    expect(button(t, 'Exportă CSV')).toBeUndefined();
    expect(t.querySelector('table')).toBeNull();
    const hidden = show(DataTable, { columns, data, exportable: false });
    expect(button(hidden, 'Exportă CSV')).toBeUndefined();
  });
});

describe('StatCard', () => {
  it.each([
    [{ value: 1234.5, format: 'currency' }, '1.234,50 RON'],
    [{ value: '—', format: 'currency' }, '—'],
    [{ value: 12.5, format: 'percent' }, '12,5\u00a0%'],
    [{ value: 1234, format: 'number' }, '1.234'],
    [{ value: 1234, format: 'custom' }, '1234']
  ])('%j shows %s', (props, shown) => {
    const t = show(StatCard, { title: 'X', ...props });
    expect(t.querySelector('[data-stat-value]')!.textContent).toBe(shown);
    expect(t.querySelector('[data-stat-trend]')).toBeNull();
  });

  it.each([
    [-7.25, '↓ 7,3 %', 'text-red-600'],
    [0, '→ 0 %', 'text-gray-500'],
    [3, '↑ 3 %', 'text-green-600']
  ])('a trend of %d reads %s against last month', (trend, text, colour) => {
    const t = show(StatCard, { title: 'X', value: 1, trend });
    const line = t.querySelector('[data-stat-trend]')!;
    expect(line.textContent!.replace(/\s+/g, ' ').trim()).toBe(`${text} vs luna trecută`);
    expect(line.firstElementChild!.className).toContain(colour);
  });
});

describe('DateRangePicker', () => {
  let from: string[];
  let to: string[];
  beforeEach(() => {
    from = [];
    to = [];
  });

  const picker = (dateFrom: string, dateTo: string) =>
    show(DateRangePicker, {
      dateFrom,
      dateTo,
      onDateFromChange: (v: string) => from.push(v),
      onDateToChange: (v: string) => to.push(v)
    });

  function type(input: HTMLInputElement, text: string) {
    input.value = text;
    input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    flushSync();
  }

  it('holds back a start after the end, then passes on every bound once they are in order', () => {
    const t = picker('2026-03-01', '2026-03-14');
    const [start, end] = [...t.querySelectorAll('input')] as HTMLInputElement[];
    type(start, '20.03.2026');
    expect(t.textContent).toContain('Data de început trebuie să fie înainte de data de sfârșit');
    expect(from).toEqual([]);
    type(end, '31.03.2026');
    expect(t.textContent).not.toContain('Data de început trebuie');
    expect([from, to]).toEqual([['2026-03-20'], ['2026-03-31']]);
    type(end, '');
    expect(to.at(-1)).toBe('');
  });

  it('a reset of the filters also clears a start that was held back', () => {
    const bounds = $state({ from: '', to: '2026-03-14' });
    const t = show(DateRangePicker, {
      get dateFrom() {
        return bounds.from;
      },
      get dateTo() {
        return bounds.to;
      },
      onDateFromChange: (v: string) => (bounds.from = v),
      onDateToChange: (v: string) => (bounds.to = v)
    });
    const [start, end] = [...t.querySelectorAll('input')] as HTMLInputElement[];
    type(start, '20.03.2026');
    expect(t.textContent).toContain('Data de început trebuie');
    // what "Resetează filtre" does: both bounds emptied; the start was never passed on
    bounds.from = '';
    bounds.to = '';
    flushSync();
    expect([start.value, end.value]).toEqual(['', '']);
    expect(t.textContent).not.toContain('Data de început trebuie');
  });

  it('sets both bounds with a quick choice', () => {
    const t = picker('', '');
    click(button(t, 'Anul acesta')!);
    const today = computerTodayIso();
    expect([from, to]).toEqual([[`${today.slice(0, 4)}-01-01`], [today]]);
  });
});

it.each([
  ['/dashboard/reports', 'Prezentare Generală'],
  ['/dashboard/reports/financial', 'Financiar'],
  ['/dashboard/reports/students/', 'Cursanți'],
  ['/dashboard/reports/instructors/x', 'Instructori']
])('on %s only "%s" is the current tab', (path, label) => {
  expect(reportTabs.filter((tab) => isTabCurrent(tab, path)).map((t) => t.label)).toEqual([label]);
});
