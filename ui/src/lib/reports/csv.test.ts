// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

const toast = vi.hoisted(() => vi.fn());
vi.mock('$lib/shell/toasts', () => ({ showToast: toast }));

import { exportToCsv, toCsv } from './csv';
import { compareValues, exportRecords, sortRows, type DataTableColumn } from './table';
import { formatCurrency, formatDate } from '$lib/shell/format';

describe('CSV text', () => {
  it('writes the header and plain values without quotes or a final line feed', () => {
    expect(toCsv([{ name: 'Ion', amount: 1234.5 }])).toBe('name,amount\nIon,1234.5');
  });

  it.each([
    ['a money text with a decimal comma', '1.234,50 RON', '"1.234,50 RON"'],
    ['a double quote', 'Școala "Auto"', '"Școala ""Auto"""'],
    ['a line feed', 'rândul 1\nrândul 2', '"rândul 1\nrândul 2"'],
    ['a carriage return', 'a\rb', '"a\rb"'],
    ['nothing special', 'Ștefan Pop', 'Ștefan Pop'],
    ['a whole number', 12, '12'],
    ['a truth value', false, 'false'],
    ['no value', null, ''],
    ['a formula', '=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
    ['a leading plus', '+40 721 000 000', "'+40 721 000 000"],
    ['a leading minus', '-5 RON', "'-5 RON"],
    ['a leading at sign', '@SUM(A1)', "'@SUM(A1)"],
    ['a tab before a formula', '\t=1+1', "'\t=1+1"],
    ['a negative number', -5, '-5'],
    ['a minus inside', 'Pop-Ionescu', 'Pop-Ionescu']
  ])('a field with %s', (_, value, field) => {
    expect(toCsv([{ x: value }])).toBe(`x\n${field}`);
  });

  it('reads later records by the first one\'s columns, leaving missing fields empty', () => {
    expect(toCsv([{ a: 1, b: 2, c: 3 }, { a: 4, d: 9 }, { c: null }])).toBe('a,b,c\n1,2,3\n4,,\n,,');
  });
});

describe('CSV download', () => {
  afterEach(() => vi.restoreAllMocks());

  it('hands the web view a UTF-8 CSV file with a byte-order mark under the given name', async () => {
    let blob: Blob | null = null;
    URL.createObjectURL = vi.fn((b: Blob) => ((blob = b), 'blob:x'));
    URL.revokeObjectURL = vi.fn();
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    exportToCsv([{ Sumă: '1.234,50 RON' }], 'plati-recente.csv');
    expect(clicked).toEqual(['plati-recente.csv']);
    expect(document.querySelectorAll('a').length).toBe(0);
    expect(blob!.type).toBe('text/csv;charset=utf-8;');
    const bytes = await new Promise<Uint8Array>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
      reader.readAsArrayBuffer(blob!);
    });
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]); // the UTF-8 byte-order mark
    expect(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)).toBe('\uFEFFSumă\n"1.234,50 RON"');
  });

  it('refuses an empty list with a toast and no file', () => {
    URL.createObjectURL = vi.fn();
    exportToCsv([], 'x.csv');
    expect(toast).toHaveBeenCalledWith('Nu există date de exportat', 'info');
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });
});

describe('table order and export rows', () => {
  it('sorts texts by character codes, numbers by value and keeps equal rows in order', () => {
    const names = [{ n: 'ana' }, { n: 'Ștefan' }, { n: 'Zamfir' }].map((r) => r);
    expect(sortRows(names, 'n', 'asc').map((r) => r.n)).toEqual(['Zamfir', 'ana', 'Ștefan']);
    expect(sortRows(names, 'n', 'desc').map((r) => r.n)).toEqual(['Ștefan', 'ana', 'Zamfir']);
    const nums = [{ v: 10, i: 1 }, { v: 9, i: 2 }, { v: 10, i: 3 }];
    expect(sortRows(nums, 'v', 'asc').map((r) => r.i)).toEqual([2, 1, 3]);
    expect(sortRows(nums, 'v', 'desc').map((r) => r.i)).toEqual([1, 3, 2]);
    expect(compareValues(['B', 'C'], ['B'])).toBeGreaterThan(0);
    expect(compareValues('2026-01-31', '2026-02-01')).toBeLessThan(0);
  });

  it('exports the shown rows with the formatted texts under the labels as written', () => {
    const columns: DataTableColumn[] = [
      { key: 'studentName', label: 'Cursant' },
      { key: 'amount', label: 'Sumă', format: (v) => formatCurrency(v as number) },
      { key: 'paymentDate', label: 'Data', format: (v) => formatDate(v as string) }
    ];
    const rows = sortRows(
      [
        { studentName: 'Ion', amount: 1234.5, paymentDate: '2026-03-02' },
        { studentName: 'Ana', amount: 10, paymentDate: '2026-03-01' }
      ],
      'paymentDate',
      'asc'
    );
    expect(toCsv(exportRecords(columns, rows))).toBe(
      'Cursant,Sumă,Data\nAna,"10,00 RON",01.03.2026\nIon,"1.234,50 RON",02.03.2026'
    );
  });
});
