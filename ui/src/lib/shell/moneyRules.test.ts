// The preview of the invoice forms gives the figures the database stores: the cases of
// config/money-rules.json, which the database's rules are tested against too.
import { readFileSync } from 'node:fs';
import { describe, expect, test, vi } from 'vitest';
vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn() }));

import { discountedPrice, installmentDueDates, splitInstallmentAmounts } from './money';
import { invoiceTotal, planInstallments as previewPlan } from '$lib/finance/invoices/newInvoice';
import { finalPrice, planInstallments as structurePlan } from '$lib/finance/paymentStructure';

interface TotalCase {
  case: string;
  base: number;
  discount_type: 'percent' | 'fixed' | null;
  discount_value: number;
  total: number;
}
interface PlanCase {
  case: string;
  total: number;
  installments: { percent: number; due_days: number }[];
  start: string;
  plan: { amount: number; due_date: string }[];
}
const rules: { invoice_total: TotalCase[]; preset_plan: PlanCase[] } = JSON.parse(
  readFileSync(new URL('../../../../config/money-rules.json', import.meta.url), 'utf8')
);

describe('the total of an invoice', () => {
  test.each(rules.invoice_total)('$case', (c) => {
    expect(discountedPrice(c.base, c.discount_type, c.discount_value)).toBe(c.total);
    expect(invoiceTotal({ base_price: c.base, discount_type: c.discount_type, discount_value: c.discount_value } as never)).toBe(c.total);
    // the student file's dialogs: a discount is in force when asked for with a value above 0
    const type = c.discount_type ?? 'percent';
    expect(finalPrice(c.base, { applyDiscount: c.discount_type !== null, discountType: type, discountValue: c.discount_value })).toBe(c.total);
  });
});

describe('the instalments of a preset', () => {
  test.each(rules.preset_plan)('$case', (c) => {
    expect(splitInstallmentAmounts(c.total, c.installments)).toEqual(c.plan.map((p) => p.amount));
    expect(installmentDueDates(c.start, c.installments)).toEqual(c.plan.map((p) => p.due_date));
    expect(structurePlan(c.total, c.installments, c.start)).toEqual(
      c.plan.map((p, i) => ({ installment_number: i + 1, amount: p.amount, due_date: p.due_date }))
    );
    expect(previewPlan(c.total, c.installments.map((s) => ({ label: '', ...s })), c.start).map((p) => [p.amount, p.dueDate])).toEqual(
      c.plan.map((p) => [p.amount, p.due_date])
    );
  });
});
