/**
 * A payment structure: one invoice (`student_invoices`) with its instalment plan
 * (`payment_schedule`) drawn from a payment preset. Used by the student form, the enrolment form
 * and the student file's payments tab.
 *
 * The invoice number comes from the back end (`next_invoice_number`); amounts are split in whole
 * bani so that the instalments add up to the invoice total exactly; due dates are counted on
 * calendar days. The invoice and its instalments are written by one procedure, in one
 * transaction: either both are stored or neither. A number handed out stays used.
 */
import { supabase, type Backend } from '$lib/accounts';
import type { Json, PaymentPreset, StudentInvoice } from '$lib/accounts/rows';
import { schoolToday } from '$lib/shell/schoolTime';
import { numberOfText, readNumber } from '$lib/shell/format';
import { getErrorMessage } from '$lib/shell/errors';
import { discountedPrice, installmentDueDates, splitInstallmentAmounts, toBani, type PresetInstallment } from '$lib/shell/money';

export type DiscountType = 'percent' | 'fixed';

export interface CreatePaymentStructureArgs {
  schoolId: string;
  studentId: string;
  /** the enrolment the invoice pays for; none leaves `enrollment_id` null */
  enrollmentId?: string | null;
  preset: Pick<PaymentPreset, 'id' | 'installments'>;
  /** RON before discount; missing counts 0 */
  basePrice: number | null | undefined;
  applyDiscount: boolean;
  discountType: DiscountType;
  /** per cent or RON; empty counts 0 */
  discountValue: number | string | null | undefined;
  discountReason?: string | null;
  /** yyyy-mm-dd from which every instalment's `due_days` count; empty means today */
  scheduleStart?: string | null;
  /** the signed-in user's `users` id, stamped as `created_by` */
  userId: string;
}

export type PaymentStructureStep = 'invoice_number' | 'invoice' | 'schedule';

/** A failed creation: which step failed, the back end's error (when there was one), a Romanian message. */
export class PaymentStructureError extends Error {
  readonly step: PaymentStructureStep;
  readonly backendError: unknown;
  constructor(step: PaymentStructureStep, backendError: unknown) {
    const prefix = step === 'schedule' ? 'Eroare la crearea graficului de plată: ' : 'Eroare la crearea facturii: ';
    super(prefix + getErrorMessage(backendError));
    this.name = 'PaymentStructureError';
    this.step = step;
    this.backendError = backendError;
  }
}

/** The message a caller shows when the chosen preset is not among those it read. */
export const PRESET_NOT_FOUND_MESSAGE = 'Structura de plată selectată nu a fost găsită';

function numberOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : 0;
  return Number.isFinite(n) ? n : 0;
}

export interface DiscountInput {
  applyDiscount: boolean;
  discountType: DiscountType;
  /** per cent or RON: a number, or the field's text as typed (read as `readNumber` reads it) */
  discountValue: number | string | null | undefined;
}

/** The discount's value: empty is 0, a text that is no number NaN (so that it is never in force). */
export function discountNumber(value: DiscountInput['discountValue']): number {
  return numberOfText(value, 2) ?? 0;
}

/**
 * The refusal of an asked-for discount whose text is no number (or has more than two decimals),
 * or null. The writes check it, so that such a text is never stored as no discount or another one.
 */
export function unreadableDiscount(discount: DiscountInput): string | null {
  if (!discount.applyDiscount) return null;
  const read = readNumber(discount.discountValue, 2);
  if (read.ok) return null;
  return read.fault === 'decimals' ? DISCOUNT_MESSAGES.decimals : DISCOUNT_MESSAGES.invalid;
}

/** A discount counts only when asked for and its value is above 0. */
export function discountInForce({ applyDiscount, discountValue }: DiscountInput): boolean {
  return applyDiscount && discountNumber(discountValue) > 0;
}

/** The price after the discount in force, rounded once to the ban, never below 0. */
export function finalPrice(basePrice: number | null | undefined, discount: DiscountInput): number {
  if (!discountInForce(discount)) return toBani(basePrice) / 100;
  return discountedPrice(basePrice, discount.discountType, discountNumber(discount.discountValue));
}

/** The amount a discount in force takes off the base price (0 without one). */
export function discountAmount(basePrice: number | null | undefined, discount: DiscountInput): number {
  return Math.max(0, toBani(basePrice) - toBani(finalPrice(basePrice, discount))) / 100;
}

export const DISCOUNT_MESSAGES = {
  negative: 'Discountul nu poate fi negativ',
  fixedAboveBase: 'Discountul nu poate depăși prețul de bază',
  percentAbove100: 'Discountul procentual nu poate depăși 100%',
  decimals: 'Discountul poate avea cel mult 2 zecimale',
  invalid: 'Introduceți o valoare validă pentru discount'
} as const;

/**
 * What is wrong with an asked-for discount, or null: below 0, more than two decimals, a fixed sum
 * above the base price, a percentage above 100. An empty value is no discount and no fault.
 * Every form with a discount checks it here, rather than leaving it to the web view.
 */
export function discountError(discount: DiscountInput, basePrice: number | null | undefined): string | null {
  if (!discount.applyDiscount) return null;
  const unreadable = unreadableDiscount(discount);
  if (unreadable) return unreadable;
  const value = numberOfText(discount.discountValue, 2);
  if (value === null) return null;
  if (value < 0) return DISCOUNT_MESSAGES.negative;
  if (discount.discountType === 'fixed' && toBani(value) > toBani(basePrice)) return DISCOUNT_MESSAGES.fixedAboveBase;
  if (discount.discountType === 'percent' && value > 100) return DISCOUNT_MESSAGES.percentAbove100;
  return null;
}

/** The preset's instalments as a list; anything that is not a list gives none. */
export function presetInstallments(installments: Json | unknown): PresetInstallment[] {
  if (!Array.isArray(installments)) return [];
  return installments.map((entry) => {
    const e = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>;
    return { percent: numberOf(e.percent), due_days: Math.trunc(numberOf(e.due_days)) };
  });
}

/** A preset as the preset choices list it: "Name (3 rate) - Implicit". */
export function presetOptionLabel(preset: Pick<PaymentPreset, 'name' | 'installments' | 'is_default'>): string {
  return `${preset.name} (${presetInstallments(preset.installments).length} rate)${preset.is_default ? ' - Implicit' : ''}`;
}

export interface PlannedInstallment {
  installment_number: number;
  amount: number;
  due_date: string;
}

/**
 * The instalments of a total: each but the last takes its share rounded to the ban, the last
 * takes what is left of the total in bani; each falls due `due_days` calendar days after start.
 */
export function planInstallments(
  total: number,
  installments: readonly PresetInstallment[],
  start: string
): PlannedInstallment[] {
  const amounts = splitInstallmentAmounts(toBani(total) / 100, installments);
  const dates = installmentDueDates(start, installments);
  return installments.map((_, i) => ({
    installment_number: i + 1,
    // the last share is a difference in floating point; bring it back to whole bani
    amount: toBani(amounts[i]) / 100,
    due_date: dates[i]
  }));
}

export interface PaymentStructureDeps {
  client: Backend;
  /** the school's today as yyyy-mm-dd */
  today?: () => string;
}

export function createPaymentStructureService({ client, today = () => schoolToday() }: PaymentStructureDeps) {
  /** Writes the invoice with its instalments; answers the invoice row or throws `PaymentStructureError`. */
  async function createPaymentStructure(args: CreatePaymentStructureArgs): Promise<StudentInvoice> {
    const day = today();
    const discount: DiscountInput = {
      applyDiscount: args.applyDiscount,
      discountType: args.discountType,
      discountValue: args.discountValue
    };
    // a discount whose text is no number is refused here too, before anything is written
    const fault = unreadableDiscount(discount);
    if (fault) throw new Error(fault);
    const inForce = discountInForce(discount);
    const total = toBani(finalPrice(args.basePrice, discount)) / 100;
    const reason = typeof args.discountReason === 'string' ? args.discountReason : '';

    const numbered = await client.rpc('next_invoice_number', { p_school_id: args.schoolId });
    if (numbered.error) throw new PaymentStructureError('invoice_number', numbered.error);
    const invoiceNumber = numbered.data;
    if (invoiceNumber === null || invoiceNumber === undefined || String(invoiceNumber) === '') {
      throw new PaymentStructureError('invoice_number', null);
    }

    const start = args.scheduleStart && args.scheduleStart.trim() !== '' ? args.scheduleStart.slice(0, 10) : day;
    const plan = planInstallments(total, presetInstallments(args.preset.installments), start);
    const { data: invoice, error: invoiceError } = await client.rpc('create_invoice_with_schedule', {
      p_invoice: {
        school_id: args.schoolId,
        student_id: args.studentId,
        enrollment_id: args.enrollmentId ?? null,
        invoice_number: String(invoiceNumber),
        invoice_date: day,
        base_price: toBani(args.basePrice) / 100,
        discount_type: inForce ? args.discountType : null,
        discount_value: inForce ? discountNumber(args.discountValue) : 0,
        discount_reason: inForce && reason !== '' ? reason : null,
        total_price: total,
        payment_preset_id: args.preset.id,
        created_by: args.userId
      },
      p_installments: plan
    });
    if (invoiceError || !invoice) throw new PaymentStructureError('invoice', invoiceError ?? null);
    const row = invoice as StudentInvoice;
    return row;
  }

  return { createPaymentStructure };
}

export const { createPaymentStructure } = createPaymentStructureService({ client: supabase });
