/**
 * What the student file's payments tab reads and works out: the student's invoices with all
 * their instalments (two reads, whatever the number of invoices), the student's category when
 * the file could not read it, the presets for the creation dialog, the status an instalment is shown with and the invoice totals.
 */
import { supabase, type Backend } from '$lib/accounts';
import type { Category, PaymentPreset, PaymentSchedule, StudentInvoice } from '$lib/accounts/rows';
import { isPastDue, schoolTodayIso } from '../payments';
import type { InvoiceMoney } from '../invoiceFigures';
import { readStudentInvoices } from '../studentInvoices';

export interface StudentPayments {
  invoices: StudentInvoice[];
  installments: PaymentSchedule[];
  figures: Map<string, InvoiceMoney>;
}

/** An instalment with the status it is shown with ("overdue" once its due day has passed). */
export type ShownInstallment = PaymentSchedule & { status: string | null };

/** Not paid, not cancelled and due before today: overdue, whatever is stored. */
export function shownStatus(inst: Pick<PaymentSchedule, 'status' | 'due_date'>, today: string = schoolTodayIso()): string | null {
  if (inst.status !== 'paid' && inst.status !== 'cancelled' && isPastDue(inst.due_date, today)) return 'overdue';
  return inst.status;
}

export function withShownStatus(inst: PaymentSchedule, today: string = schoolTodayIso()): ShownInstallment {
  return { ...inst, status: shownStatus(inst, today) };
}

export type BadgeKind = 'paid' | 'overdue' | 'cancelled' | 'pending';

/** The badge of an instalment row, by the first rule that holds. */
export function installmentBadge(inst: Pick<PaymentSchedule, 'status' | 'due_date'>, today: string = schoolTodayIso()): {
  kind: BadgeKind;
  label: string;
} {
  if (inst.status === 'paid') return { kind: 'paid', label: 'Plătit' };
  if (shownStatus(inst, today) === 'overdue') return { kind: 'overdue', label: 'Restanță' };
  if (inst.status === 'cancelled') return { kind: 'cancelled', label: 'Anulată' };
  return { kind: 'pending', label: 'În așteptare' };
}

/** The instalments of one invoice, in the list's order. */
export function installmentsOf<T extends Pick<PaymentSchedule, 'student_invoice_id'>>(
  invoiceId: string,
  all: readonly T[]
): T[] {
  return all.filter((s) => s.student_invoice_id === invoiceId);
}

/** "Total plătit" and "Rest de plată" of an invoice card: the database's figures (none read: 0 paid, the whole total left). */
export function invoiceTotals(invoice: Pick<StudentInvoice, 'id' | 'total_price'>, figures: ReadonlyMap<string, InvoiceMoney>): { paid: number; remaining: number } {
  const f = figures.get(invoice.id);
  return { paid: f?.paid ?? 0, remaining: f?.remaining ?? Number(invoice.total_price ?? 0) };
}

/** The preset the creation dialog starts with: the first default one, else the first. */
export function initialPresetId(presets: readonly Pick<PaymentPreset, 'id' | 'is_default'>[]): string {
  return (presets.find((p) => p.is_default) ?? presets[0])?.id ?? '';
}

export { presetOptionLabel } from '../paymentStructure';

/** What the creation dialog hands the tab. */
export interface StructureChoice {
  presetId: string;
  /** the chosen enrolment when a choice was needed, else "" */
  enrollmentId: string;
  applyDiscount: boolean;
  discountType: 'percent' | 'fixed';
  discountValue: number | null;
  discountReason: string;
}

export interface PaymentsTabDeps {
  client: Backend;
}

export function createPaymentsTabService({ client }: PaymentsTabDeps) {
  /** The student's live invoices, newest first, and all their live instalments, earliest due first. */
  async function loadStudentPayments(schoolId: string, studentId: string): Promise<StudentPayments> {
    const { invoices, installments, figures, error } = await readStudentInvoices(client, schoolId, studentId);
    if (error) throw error;
    return { invoices, installments, figures };
  }

  /** The school's active presets, the default one first. */
  async function loadPaymentPresets(schoolId: string): Promise<PaymentPreset[]> {
    const { data, error } = await client
      .from('payment_presets')
      .select('*')
      .eq('school_id', schoolId)
      .eq('is_active', true)
      .is('deleted_at', null)
      .order('is_default', { ascending: false });
    if (error) throw error;
    return (data ?? []) as PaymentPreset[];
  }

  /** The student's own category, read by the tab when the file could not give it. */
  async function loadStudentCategory(schoolId: string, categoryId: string): Promise<Category> {
    const { data, error } = await client
      .from('categories')
      .select('*')
      .eq('id', categoryId)
      .eq('school_id', schoolId)
      .single();
    if (error) throw error;
    return data as Category;
  }

  return { loadStudentPayments, loadPaymentPresets, loadStudentCategory };
}

export const { loadStudentPayments, loadPaymentPresets, loadStudentCategory } = createPaymentsTabService({
  client: supabase
});
