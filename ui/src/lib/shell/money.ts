// Amount calculations: the preview of discounts and instalment plans (the database's rules, tested
// to agree on config/money-rules.json) and the payment-amount checks. An invoice's paid and left
// figures are the database's (finance/invoiceFigures.ts).
// Balances and comparisons are made in whole bani so that 0.1 + 0.2 never leaves a stray ban.

import { addDays, isoOf, parseIsoDay } from './dates';
import { formatCurrency, readNumber, roundDecimal } from './format';

export interface PresetInstallment {
  /** share of the total, in per cent */
  percent: number;
  /** whole days after the start date */
  due_days: number;
}

/**
 * An amount in whole bani, rounded once, halves away from zero, on the decimal as written (1.005
 * gives 101, not the 100 of 1.005 × 100 in binary); an absent or unreadable amount counts 0.
 * Every amount the interface computes, stores or compares goes through this one rounding.
 */
export function toBani(amount: unknown): number {
  const n = typeof amount === 'number' ? amount : typeof amount === 'string' && amount.trim() !== '' ? Number(amount) : NaN;
  if (!Number.isFinite(n)) return 0;
  const r = roundDecimal(n, 2);
  const magnitude = Number(r.integer + r.fraction);
  return r.negative ? -magnitude : magnitude;
}

/** Whole bani back to lei. */
export function fromBani(bani: number): number {
  return bani / 100;
}

/** a / b for whole numbers a >= 0 and b > 0, rounded halves up, without leaving whole numbers. */
function divideRounded(a: number, b: number): number {
  const r = a % b;
  const q = (a - r) / b;
  return 2 * r >= b ? q + 1 : q;
}

/**
 * The price after a discount, in whole bani: "fixed" takes the value (lei) off, any other type
 * takes a percentage (to a hundredth of a per cent). Worked out on whole numbers and rounded
 * once at the end (500,38 less 25 % is 375,29). Never below 0.
 */
export function discountedPriceBani(
  priceBani: number,
  discountType: string | null | undefined,
  discountValue: number | string | null | undefined
): number {
  const value = toBani(discountValue);
  if (!discountType || value === 0) return priceBani;
  if (discountType === 'fixed') return Math.max(0, priceBani - value);
  const kept = 10_000 - value;
  if (kept <= 0 || priceBani <= 0) return 0;
  return divideRounded(priceBani * kept, 10_000);
}

/** The price after a discount in lei, rounded to the ban (see `discountedPriceBani`). Never below 0. */
export function discountedPrice(
  price: number | string | null | undefined,
  discountType: string | null | undefined,
  discountValue: number | string | null | undefined
): number {
  return fromBani(discountedPriceBani(toBani(price), discountType, discountValue));
}

/**
 * What a stored invoice's discount took off, in lei: its base price less its total, in whole
 * bani, never below 0. Shown beside the total, it always adds up with it (a 12,25 % discount on
 * 2.850,00 is 349,12 next to 2.500,88, where the percentage alone would give 349,125).
 */
export function discountTakenOff(basePrice: unknown, totalPrice: unknown): number {
  return Math.max(0, toBani(basePrice) - toBani(totalPrice)) / 100;
}

interface Scaled {
  units: bigint;
  /** the number is units / 10^scale */
  scale: number;
}

/** The exact decimal that a number's shortest text spells. */
function toScaled(value: number): Scaled {
  const m = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(value.toString());
  if (!m) return { units: 0n, scale: 0 };
  const fraction = m[3] ?? '';
  let units = BigInt(m[1] + m[2] + fraction);
  let scale = fraction.length - Number(m[4] ?? 0);
  if (scale < 0) {
    units *= 10n ** BigInt(-scale);
    scale = 0;
  }
  return { units, scale };
}

/** Rounds units / 10^scale to whole hundredths, halves up. */
function toHundredths(x: Scaled): bigint {
  if (x.scale <= 2) return x.units * 10n ** BigInt(2 - x.scale);
  const divisor = 10n ** BigInt(x.scale - 2);
  let q = x.units / divisor;
  let r = x.units % divisor;
  if (r < 0n) {
    q -= 1n;
    r += divisor;
  }
  return 2n * r >= divisor ? q + 1n : q;
}

/**
 * One amount per instalment: each but the last is total × percent / 100 rounded to two decimals
 * (halves up, computed on the decimals as written); the last takes the rest, so the amounts add
 * up to the total exactly.
 */
export function splitInstallmentAmounts(total: number, presets: readonly PresetInstallment[]): number[] {
  if (presets.length === 0) return [];
  const t = toScaled(total);
  const totalBani = toHundredths(t);
  const amounts: bigint[] = [];
  let assigned = 0n;
  presets.forEach((preset, i) => {
    if (i === presets.length - 1) {
      amounts.push(totalBani - assigned);
      return;
    }
    const p = toScaled(Number(preset.percent) || 0);
    const share = toHundredths({ units: t.units * p.units, scale: t.scale + p.scale + 2 });
    assigned += share;
    amounts.push(share);
  });
  return amounts.map((bani) => Number(bani) / 100);
}

/** One yyyy-mm-dd per instalment: the start date plus its `due_days` calendar days. */
export function installmentDueDates(startDate: string, presets: readonly PresetInstallment[]): string[] {
  const start = parseIsoDay(typeof startDate === 'string' ? startDate.slice(0, 10) : startDate);
  return presets.map((preset) => (start ? isoOf(addDays(start, Math.trunc(Number(preset.due_days) || 0))) : ''));
}

/** Paid share of a total in whole per cent, at most 100; 0 for a total of 0. */
export function progressPercent(paid: number, total: number): number {
  if (!total) return 0;
  return Math.min(100, Math.round((paid / total) * 100));
}

/**
 * Null when the amount can be paid against the outstanding total, else the message to show. The
 * amount is a number or the field's text as typed, read as `readNumber` reads it ("1.000" is 1000).
 */
export function validatePaymentAmount(amount: unknown, outstandingTotal: number | null | undefined): string | null {
  if (typeof amount === 'string') {
    const read = readNumber(amount, 2);
    if (!read.ok && read.fault === 'decimals') return 'Suma poate avea cel mult 2 zecimale';
    amount = read.ok ? read.value : null;
  }
  if (typeof amount !== 'number' || !Number.isFinite(amount)) return 'Introduceți o sumă validă';
  if (amount <= 0) return 'Suma trebuie să fie mai mare decât 0';
  const scaled = amount * 100;
  if (Math.abs(scaled - Math.round(scaled)) > 0.000001) return 'Suma poate avea cel mult 2 zecimale';
  const excess = toBani(amount) - toBani(outstandingTotal);
  if (excess > 0) return `Suma depășește totalul restant cu ${formatCurrency(excess / 100)}`;
  return null;
}

/** True when the instalments' percentages add up to 100 (within less than 0.01). */
export function isPercentTotalValid(presets: readonly Pick<PresetInstallment, 'percent'>[]): boolean {
  if (presets.length === 0) return false;
  const sum = presets.reduce((acc, p) => acc + (Number(p.percent) || 0), 0);
  // The tolerance absorbs the binary noise of the sum, so a miss of exactly 0.01 stays a miss.
  return Math.abs(sum - 100) < 0.01 - 1e-9;
}
