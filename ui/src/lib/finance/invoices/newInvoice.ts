/**
 * Issuing one invoice to a student from the new-invoice page: the form and its checks, the total
 * after discount, the instalment plan drawn from a payment preset, and the writes (number from the back end, then the invoice with its instalments in one transaction).
 *
 * The total is kept in whole bani before it is split and stored: the table holds two decimals,
 * and the instalments then add up to the stored total exactly.
 */
import { getCurrentUserId as currentUserDefault, supabase, type Backend } from '$lib/accounts';
import type { Category, PaymentPreset, Student, StudentInvoice } from '$lib/accounts/rows';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { foldForSearch } from '$lib/shell/validators';
import { discountedPrice, installmentDueDates, splitInstallmentAmounts, toBani } from '$lib/shell/money';
import { DISCOUNT_MESSAGES, discountError, discountNumber, unreadableDiscount } from '../paymentStructure';
import { containsPattern, containsText } from '$lib/shell/likePattern';
import { parseIsoDay } from '$lib/shell/dates';

export type DiscountType = 'fixed' | 'percent';

export interface InvoiceForm {
  student_id: string;
  category_id: string;
  /** RON, from the chosen category */
  base_price: number;
  discount_type: DiscountType | null;
  /** RON for "fixed", per cent for "percent": the field's text as typed (or a number) */
  discount_value: string | number | null;
  discount_reason: string;
  payment_preset_id: string;
  /** yyyy-mm-dd */
  invoice_date: string;
}

export const initialInvoiceForm = (today: string): InvoiceForm => ({
  student_id: '',
  category_id: '',
  base_price: 0,
  discount_type: null,
  discount_value: '0',
  discount_reason: '',
  payment_preset_id: '',
  invoice_date: today
});

/** One instalment of a preset as stored in its `installments` list. */
export interface PresetStep {
  label: string;
  percent: number;
  due_days: number;
}

export interface PlanPreviewRow {
  label: string;
  amount: number;
  dueDate: string;
  percent: number;
}

function numberOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : 0;
  return Number.isFinite(n) ? n : 0;
}

/** The preset's instalments in its order; anything that is not a list gives none. */
export function presetSteps(installments: unknown): PresetStep[] {
  if (!Array.isArray(installments)) return [];
  return installments.map((entry, i) => {
    const e = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>;
    return {
      label: typeof e.label === 'string' && e.label !== '' ? e.label : `Rata ${i + 1}`,
      percent: numberOf(e.percent),
      due_days: Math.trunc(numberOf(e.due_days))
    };
  });
}

/** The amount due after the discount, in whole bani (never below 0). */
export function invoiceTotal(form: Pick<InvoiceForm, 'base_price' | 'discount_type' | 'discount_value'>): number {
  return toBani(discountedPrice(numberOf(form.base_price), form.discount_type, discountNumber(form.discount_value))) / 100;
}

/**
 * The instalments of a total: each but the last takes its share rounded to the ban, the last the
 * rest; each falls due its `due_days` calendar days after the invoice date.
 */
export function planInstallments(total: number, steps: readonly PresetStep[], invoiceDate: string): PlanPreviewRow[] {
  const amounts = splitInstallmentAmounts(total, steps);
  const dates = installmentDueDates(invoiceDate, steps);
  return steps.map((s, i) => ({
    label: s.label,
    percent: s.percent,
    amount: toBani(amounts[i]) / 100,
    dueDate: dates[i]
  }));
}

/** What the plan table shows: nothing without a preset or for a total of 0. */
export function planPreview(
  total: number,
  preset: Pick<PaymentPreset, 'installments'> | null | undefined,
  invoiceDate: string
): PlanPreviewRow[] {
  // without an invoice date no instalment has a due date: nothing to preview
  if (!preset || total === 0 || !parseIsoDay(invoiceDate)) return [];
  return planInstallments(total, presetSteps(preset.installments), invoiceDate);
}

export const MESSAGES = {
  noStudent: 'Selectați un cursant',
  enrollmentsNotLoaded: 'Înscrierile cursantului nu au putut fi încărcate. Selectați din nou cursantul.',
  enrollmentNeeded: 'Selectați înscrierea pentru care se creează structura de plată.',
  noCategory: 'Selectați o categorie',
  noPreset: 'Selectați un preset de plată',
  noInvoiceDate: 'Selectați data facturii',
  negativeDiscount: DISCOUNT_MESSAGES.negative,
  invalidDiscount: DISCOUNT_MESSAGES.invalid,
  fixedAboveBase: DISCOUNT_MESSAGES.fixedAboveBase,
  percentAbove100: DISCOUNT_MESSAGES.percentAbove100,
  noSchool: 'Școala nu a putut fi identificată',
  noNumber: 'Numărul facturii nu a putut fi alocat',
  createFailed: 'Eroare la crearea facturii',
  loadFailed: 'Eroare la încărcarea datelor',
  categoriesFailed: 'Serviciile școlii nu au putut fi încărcate.',
  presetsFailed: 'Preseturile de plată nu au putut fi încărcate.'
} as const;

/** "Serviciile școlii nu au putut fi încărcate." with the failure's own Romanian words, when it has some. */
export function optionsFailureText(what: string, error: unknown): string {
  const detail = getErrorMessage(error, '');
  return detail === '' ? what : `${what} ${detail}`;
}

export interface SubmitState {
  form: InvoiceForm;
  /** the student the enrolments were read for (empty when none were read) */
  enrollmentsLoadedFor: string;
  needsEnrollmentChoice: boolean;
  chosenEnrollmentId: string;
}

/** The first reason the form cannot be submitted, or null. */
export function validateInvoiceForm({
  form,
  enrollmentsLoadedFor,
  needsEnrollmentChoice,
  chosenEnrollmentId
}: SubmitState): string | null {
  if (!form.student_id) return MESSAGES.noStudent;
  if (enrollmentsLoadedFor !== form.student_id) return MESSAGES.enrollmentsNotLoaded;
  if (needsEnrollmentChoice && !chosenEnrollmentId) return MESSAGES.enrollmentNeeded;
  if (!form.category_id) return MESSAGES.noCategory;
  if (!form.payment_preset_id) return MESSAGES.noPreset;
  if (!parseIsoDay(form.invoice_date)) return MESSAGES.noInvoiceDate;
  // a value hidden with "Fără discount" is not applied, so it is not judged either
  if (form.discount_type === null) return null;
  return discountError(
    { applyDiscount: true, discountType: form.discount_type, discountValue: form.discount_value },
    form.base_price
  );
}

/**
 * "text: " and the shared Romanian message of the failure (the back end's own words only where
 * they are meant for the user), as the payments tab words a failed creation.
 */
export function failureText(error: unknown, text: string): string {
  return `${text}: ${getErrorMessage(error)}`;
}

/** A failure of the page's own making, carried with its Romanian message. */
export class InvoiceCreationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'InvoiceCreationError';
  }
}

export interface InvoiceOptions {
  categories: Category[];
  presets: PaymentPreset[];
  /** why the services could not be read (their list is then empty and is not offered) */
  categoriesError?: unknown;
  /** why the presets could not be read */
  presetsError?: unknown;
}

export interface CreateInvoiceInput {
  schoolId: string;
  form: InvoiceForm;
  enrollmentId: string | null;
  preset: Pick<PaymentPreset, 'id' | 'installments'>;
}

export interface NewInvoiceDeps {
  client: Backend;
  getCurrentUserId?: () => Promise<string>;
}

export function createNewInvoiceService({ client, getCurrentUserId = currentUserDefault }: NewInvoiceDeps) {
  /**
   * The school's active training services by code and active presets, the default first. A list
   * that could not be read comes back empty with its failure beside it, never as a list with
   * nothing to choose.
   */
  async function loadInvoiceOptions(schoolId: string): Promise<InvoiceOptions> {
    const [categories, presets] = await Promise.all([
      client
        .from('categories')
        .select('*')
        .eq('school_id', schoolId)
        .eq('is_active', true)
        .is('deleted_at', null)
        .order('code', { ascending: true }),
      client
        .from('payment_presets')
        .select('*')
        .eq('school_id', schoolId)
        .eq('is_active', true)
        .is('deleted_at', null)
        .order('is_default', { ascending: false })
        .order('created_at', { ascending: false })
    ]);
    if (categories.error) logger.error('[PaymentNew] Error loading categories:', categories.error);
    if (presets.error) logger.error('[PaymentNew] Error loading presets:', presets.error);
    return {
      categories: categories.error ? [] : ((categories.data ?? []) as Category[]),
      presets: presets.error ? [] : ((presets.data ?? []) as PaymentPreset[]),
      categoriesError: categories.error ?? null,
      presetsError: presets.error ?? null
    };
  }

  /**
   * Allocates the number, then stores the invoice with its instalments in one procedure (one
   * transaction): a failure leaves neither written, and is thrown like any other.
   */
  async function createInvoice({ schoolId, form, enrollmentId, preset }: CreateInvoiceInput): Promise<StudentInvoice> {
    const userId = await getCurrentUserId();
    if (!schoolId) throw new InvoiceCreationError(MESSAGES.noSchool);

    const numbered = await client.rpc('next_invoice_number', { p_school_id: schoolId });
    if (numbered.error) throw numbered.error;
    const number = numbered.data;
    if (number === null || number === undefined || String(number).trim() === '') {
      throw new InvoiceCreationError(MESSAGES.noNumber);
    }

    // a discount whose text is no number is refused here too, before a number is taken
    const fault =
      form.discount_type === null
        ? null
        : unreadableDiscount({ applyDiscount: true, discountType: form.discount_type, discountValue: form.discount_value });
    if (fault) throw new InvoiceCreationError(fault);
    const total = invoiceTotal(form);
    const discounted = form.discount_type !== null;
    const reason = form.discount_reason.trim();
    const plan = planInstallments(total, presetSteps(preset.installments), form.invoice_date);
    const { data: invoice, error: invoiceError } = await client.rpc('create_invoice_with_schedule', {
      p_invoice: {
        school_id: schoolId,
        student_id: form.student_id,
        enrollment_id: enrollmentId,
        invoice_number: String(number),
        invoice_date: form.invoice_date,
        base_price: numberOf(form.base_price),
        discount_type: form.discount_type,
        // without a discount type nothing was taken off: no value or reason is kept with it
        discount_value: discounted ? discountNumber(form.discount_value) : 0,
        discount_reason: discounted && reason !== '' ? form.discount_reason : null,
        total_price: total,
        payment_preset_id: preset.id,
        created_by: userId
      },
      p_installments: plan.map((p, i) => ({ installment_number: i + 1, amount: p.amount, due_date: p.dueDate }))
    });
    if (invoiceError) throw invoiceError;
    const row = invoice as StudentInvoice;
    return row;
  }

  return { loadInvoiceOptions, createInvoice };
}

export const { loadInvoiceOptions, createInvoice } = createNewInvoiceService({ client: supabase });
