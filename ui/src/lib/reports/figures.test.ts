import { describe, expect, it } from 'vitest';
import { buildMonthBuckets, expiryStatusOf, isInvoiceFullyPaid, labelCategories } from './figures';
import { currentYear, lastThreeMonths, previousMonth, isPeriodReversed } from './periods';

describe('month buckets', () => {
  it.each([
    // months, period, today → first label, last label, count, read range
    [6, undefined, '2026-03-14', 'oct. 2025', 'mar. 2026', 6, '2025-10-01', '2026-03-31'],
    [12, undefined, '2026-01-31', 'feb. 2025', 'ian. 2026', 12, '2025-02-01', '2026-01-31'],
    [6, { from: '', to: '' }, '2024-02-10', 'sept. 2023', 'feb. 2024', 6, '2023-09-01', '2024-02-29'],
    [6, { from: '2026-01-15', to: '2026-03-10' }, '2026-07-01', 'ian. 2026', 'mar. 2026', 3, '2026-01-15', '2026-03-10'],
    [6, { from: '2025-01-01', to: '2026-02-28' }, '2026-03-01', 'ian. 2025', 'feb. 2026', 14, '2025-01-01', '2026-02-28'],
    [12, { from: '2026-05-01' }, '2026-03-14', '', '', 0, '2026-05-01', '2026-03-31']
  ])('%i months of %j on %s', (months, period, today, first, last, count, from, to) => {
    const r = buildMonthBuckets(months, period, today);
    expect(r.buckets.length).toBe(count);
    expect([r.buckets[0]?.label ?? '', r.buckets.at(-1)?.label ?? '', r.from, r.to]).toEqual([first, last, from, to]);
  });

  it('writes every short month name the Romanian way', () => {
    const labels = buildMonthBuckets(12, { from: '2026-01-01', to: '2026-12-31' }, '2026-01-01').buckets.map((b) => b.label);
    expect(labels.join(' ')).toBe(
      'ian. 2026 feb. 2026 mar. 2026 apr. 2026 mai 2026 iun. 2026 iul. 2026 aug. 2026 sept. 2026 oct. 2026 nov. 2026 dec. 2026'
    );
  });
});

describe('fully paid invoices', () => {
  it.each([
    ['no instalments', 100, [], false],
    ['only cancelled instalments', 100, [{ paid_amount: 100, status: 'cancelled' }], false],
    ['a total of 0 with one unpaid live instalment', 0, [{ paid_amount: 0, status: 'pending' }], true],
    ['paid parts that meet the total only in bani', 0.3, [{ paid_amount: 0.1, status: 'paid' }, { paid_amount: 0.2, status: null }], true],
    ['a cancelled instalment does not help', 100, [{ paid_amount: 60, status: 'paid' }, { paid_amount: 40, status: 'cancelled' }], false],
    ['stored amounts as text', '250.50', [{ paid_amount: '250.50', status: 'paid' }], true]
  ])('%s', (_, total, schedule, paid) => {
    expect(isInvoiceFullyPaid({ total_price: total, payment_schedule: schedule })).toBe(paid);
  });
});

it('labels a shared category code with its name and a single one with its code', () => {
  const labelled = labelCategories([
    { code: 'B', name: 'Standard' },
    { code: 'B', name: 'Automat' },
    { code: 'C', name: 'Camion' },
    { code: 'A', name: 'A' },
    { code: 'A', name: '' }
  ]);
  expect(labelled.map((e) => e.label)).toEqual(['B (Standard)', 'B (Automat)', 'C', 'A', 'A']);
});

it.each([
  ['2026-03-14', 'expiring'],
  ['2026-06-12', 'expiring'],
  ['2026-06-13', 'valid'],
  ['2026-03-13', 'expired'],
  ['', 'not_set']
])('a document expiring on %s is %s on 2026-03-14', (date, status) => {
  expect(expiryStatusOf(date || null, '2026-03-14').status).toBe(status);
});

describe('period choices', () => {
  it.each([
    ['2026-12-14', lastThreeMonths, '2026-09-01', '2026-12-14'],
    ['2026-01-10', previousMonth, '2025-12-01', '2025-12-31'],
    ['2024-03-31', previousMonth, '2024-02-01', '2024-02-29'],
    ['2026-02-05', lastThreeMonths, '2025-11-01', '2026-02-05'],
    ['2026-07-09', currentYear, '2026-01-01', '2026-07-09']
  ])('on %s', (today, choice, from, to) => {
    expect(choice(today)).toEqual({ from, to });
  });

  it('holds back only a start after the end', () => {
    expect([
      isPeriodReversed({ from: '2026-03-02', to: '2026-03-01' }),
      isPeriodReversed({ from: '2026-03-01', to: '2026-03-01' }),
      isPeriodReversed({ from: '2026-03-02', to: '' })
    ]).toEqual([true, false, false]);
  });
});
