import { describe, expect, it } from 'vitest';
import {
  discountedPrice,
  installmentDueDates,
  isPercentTotalValid,
  progressPercent,
  splitInstallmentAmounts,
  validatePaymentAmount
} from './money';

const presets = (...percents: number[]) => percents.map((percent) => ({ percent, due_days: 0 }));

describe('discountedPrice', () => {
  it.each([
    [1000, 'fixed', 1500, 0],
    [1000, 'fixed', 250, 750],
    [1000, 'percent', 10, 900],
    [1000, 'percent', 150, 0],
    [1000, null, 10, 1000],
    [1000, 'fixed', 0, 1000],
    [1000, 'percent', null, 1000],
    [999.99, 'percent', 33, 669.99],
    [500.38, 'percent', 25, 375.29],
    [0.01, 'percent', 50, 0.01],
    [100, 'fixed', '0.1', 99.9]
  ])('(%s, %s, %s) → %s', (price, type, value, result) => {
    expect(discountedPrice(price, type, value)).toBe(result);
  });

  it('rounds a percentage discount once, exactly, for every price in a range', () => {
    // exact: price × (100 − p) / 100, to the ban, halves up, on whole numbers
    const exact = (bani: bigint, hundredthsOfPercent: bigint) => {
      const n = bani * (10000n - hundredthsOfPercent);
      return Number((n + 5000n) / 10000n) / 100;
    };
    const misses: string[] = [];
    for (const [percent, hundredths] of [[25, 2500n], [12.5, 1250n], [33.33, 3333n], [7.75, 775n]] as const) {
      for (let bani = 49_000; bani <= 51_000; bani++) {
        const got = discountedPrice(bani / 100, 'percent', percent);
        if (got !== exact(BigInt(bani), hundredths)) misses.push(`${bani / 100} − ${percent} %: ${got}`);
      }
    }
    expect(misses).toEqual([]);
  });
});

describe('splitInstallmentAmounts', () => {
  it.each([
    [999.99, presets(25, 25, 50), [250.0, 250.0, 499.99]],
    [1250, presets(33.33, 66.67), [416.63, 833.37]],
    [1000, presets(33.33, 33.33, 33.34), [333.3, 333.3, 333.4]],
    [1000, presets(100), [1000]],
    [100, presets(33.33, 33.33, 33.33), [33.33, 33.33, 33.34]],
    // 1234.5 × 10 % = 123.45 exactly; a float product would round it down
    [1234.5, presets(10, 90), [123.45, 1111.05]],
    [0.1, presets(50, 50), [0.05, 0.05]],
    [1000, [], []]
  ])('%s over %j', (total, plan, amounts) => {
    const result = splitInstallmentAmounts(total, plan);
    expect(result).toEqual(amounts);
    if (plan.length) expect(Math.round(result.reduce((a, b) => a + b, 0) * 100)).toBe(Math.round(total * 100));
  });

  it('rounds halves up on the amount as written', () => {
    // 2.01 × 50 % is 1.005 exactly; a float product (1.00499…) would give 1.00
    expect(splitInstallmentAmounts(2.01, presets(50, 50))).toEqual([1.01, 1.0]);
  });
});

describe('installmentDueDates', () => {
  const plan = [0, 30, 60].map((due_days) => ({ percent: 0, due_days }));

  it('adds calendar days to the start date', () => {
    expect(installmentDueDates('2025-03-01', plan)).toEqual(['2025-03-01', '2025-03-31', '2025-04-30']);
  });

  it('crosses month and year ends and the clock change without losing a day', () => {
    expect(installmentDueDates('2025-10-25', plan)).toEqual(['2025-10-25', '2025-11-24', '2025-12-24']);
    expect(installmentDueDates('2024-12-15', plan)).toEqual(['2024-12-15', '2025-01-14', '2025-02-13']);
    expect(installmentDueDates('2024-01-30', [{ percent: 0, due_days: 30 }])).toEqual(['2024-02-29']);
  });

  it('gives empty dates for a start that is no date', () => {
    expect(installmentDueDates('', plan)).toEqual(['', '', '']);
  });
});

describe('progressPercent', () => {
  it.each([
    [150, 100, 100],
    [1, 3, 33],
    [2, 3, 67],
    [5, 0, 0],
    [0, 100, 0]
  ])('(%s, %s) → %s', (paid, total, pct) => {
    expect(progressPercent(paid, total)).toBe(pct);
  });
});

describe('validatePaymentAmount', () => {
  it.each([
    [undefined, 100, 'Introduceți o sumă validă'],
    [null, 100, 'Introduceți o sumă validă'],
    ['50 lei', 100, 'Introduceți o sumă validă'],
    [Number.NaN, 100, 'Introduceți o sumă validă'],
    [Number.POSITIVE_INFINITY, 100, 'Introduceți o sumă validă'],
    [0, 100, 'Suma trebuie să fie mai mare decât 0'],
    [-5, 100, 'Suma trebuie să fie mai mare decât 0'],
    [100.005, 200, 'Suma poate avea cel mult 2 zecimale'],
    [150, 100, 'Suma depășește totalul restant cu 50,00 RON'],
    [0.01, 0, 'Suma depășește totalul restant cu 0,01 RON'],
    [1500.5, 250.25, 'Suma depășește totalul restant cu 1.250,25 RON'],
    [100, 100, null],
    [0.3, 0.1 + 0.2, null],
    [99.99, 100, null]
  ])('(%s, %s) → %s', (amount, outstanding, message) => {
    expect(validatePaymentAmount(amount, outstanding)).toBe(message);
  });
});

describe('isPercentTotalValid', () => {
  it.each([
    [[33.33, 33.33, 33.33], false],
    [[33.33, 33.33, 33.34], true],
    [[50, 50], true],
    [[100], true],
    [[99.995], true],
    [[60, 50], false],
    [[], false]
  ])('%j → %s', (percents, ok) => {
    expect(isPercentTotalValid(percents.map((percent) => ({ percent })))).toBe(ok);
  });
});
