/**
 * The invoice detail's reads and figures: one invoice of the school with its student and preset,
 * its instalments, and the payments booked on them (voided ones too, so the history shows them).
 * Paid and owed amounts come from what the back end stored; nothing here recomputes a balance
 * the database keeps.
 */
import { supabase, type Backend } from '$lib/accounts';
import type { Payment, PaymentPreset, PaymentSchedule, Student, StudentInvoice } from '$lib/accounts/rows';
import { daysUntil } from '$lib/shell/dates';
import { dayCount } from '$lib/shell/format';
import { progressPercent } from '$lib/shell/money';
import { readInvoiceMoney, type InvoiceMoney } from '../invoiceFigures';

export type InvoiceStudent = Pick<Student, 'id' | 'first_name' | 'last_name' | 'cnp' | 'phone' | 'email' | 'enrollment_date'>;

export type DetailInvoice = StudentInvoice & {
  student: InvoiceStudent | null;
  payment_preset: Pick<PaymentPreset, 'id' | 'name' | 'description'> | null;
};

export type DetailPayment = Payment & { student: Pick<Student, 'id' | 'first_name' | 'last_name'> | null };

export const INVOICE_DETAIL_SELECT =
  '*, student:students!student_invoices_student_id_fkey(id, first_name, last_name, cnp, phone, email, enrollment_date), ' +
  'payment_preset:payment_presets(id, name, description)';

export const PAYMENT_HISTORY_SELECT = '*, student:students!payments_student_id_fkey(id, first_name, last_name)';

export const INVOICE_NOT_FOUND_IN_SCHOOL = 'Factura nu a fost găsită sau nu aparține școlii selectate';
export const INVOICE_NOT_FOUND = 'Factura nu a fost găsită';
export const INVOICE_LOAD_FAILED = 'Eroare la încărcarea facturii';
export const PAYMENTS_LOAD_FAILED = 'Istoricul plăților nu a putut fi încărcat.';

/** A failed read of the invoice or its instalments, with the text the page shows. */
export class InvoiceLoadError extends Error {
  constructor(message: string, readonly backendError: unknown = null) {
    super(message);
    this.name = 'InvoiceLoadError';
  }
}

export interface InvoiceDetail {
  invoice: DetailInvoice;
  installments: PaymentSchedule[];
  /** null when the payments could not be read: the page says so, never "no payment" */
  payments: DetailPayment[] | null;
  /** the invoice's paid and left figures, as the database works them out */
  money: InvoiceMoney | null;
}

export interface InvoiceFigures {
  paid: number;
  remaining: number;
  progress: number;
  status: 'paid' | 'overdue' | 'pending';
}

/** Paid, still owed, progress and the header's status, from the database's figures. */
export function invoiceFigures(
  invoice: Pick<StudentInvoice, 'total_price'>,
  installments: readonly Pick<PaymentSchedule, 'status'>[],
  money: Pick<InvoiceMoney, 'paid' | 'remaining'> | null
): InvoiceFigures {
  const paid = money?.paid ?? 0;
  const remaining = money?.remaining ?? (Number(invoice.total_price) || 0);
  const status = remaining <= 0 ? 'paid' : installments.some((s) => s.status === 'overdue') ? 'overdue' : 'pending';
  return { paid, remaining, progress: progressPercent(paid, Number(invoice.total_price) || 0), status };
}

export type DueMark = { kind: 'soon' | 'late'; text: string } | null;

const days = dayCount;

/** The mark beside a due date: coming within a week (pending only), or late (not cancelled). */
export function dueMark(inst: Pick<PaymentSchedule, 'due_date' | 'status'>, until: number = daysUntil(inst.due_date)): DueMark {
  if (!Number.isFinite(until)) return null;
  if (until >= 1 && until <= 7 && inst.status === 'pending') return { kind: 'soon', text: `(${days(until)})` };
  if (until < 0 && inst.status !== 'cancelled') return { kind: 'late', text: `(întârziat ${days(-until)})` };
  return null;
}

interface Failure {
  code?: unknown;
}

export interface InvoiceDetailDeps {
  client: Backend;
}

export function createInvoiceDetailService({ client }: InvoiceDetailDeps) {
  async function loadInvoiceDetail(schoolId: string, invoiceId: string): Promise<InvoiceDetail> {
    const { data: invoice, error } = await client
      .from('student_invoices')
      .select(INVOICE_DETAIL_SELECT)
      .eq('id', invoiceId)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .single();
    if (error || !invoice) {
      const code = (error as Failure | null)?.code;
      if (code === 'PGRST116') throw new InvoiceLoadError(INVOICE_NOT_FOUND_IN_SCHOOL, error);
      if (code === '22P02') throw new InvoiceLoadError(INVOICE_NOT_FOUND, error);
      console.error('Error loading invoice:', error);
      throw new InvoiceLoadError(INVOICE_LOAD_FAILED, error);
    }

    const [{ data: installments, error: scheduleError }, money] = await Promise.all([
      client
        .from('payment_schedule')
        .select('*')
        .eq('student_invoice_id', invoiceId)
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .order('installment_number', { ascending: true }),
      readInvoiceMoney(client, schoolId, [invoiceId])
    ]);
    const readError = scheduleError ?? money.error;
    if (readError) {
      console.error('Error loading invoice:', readError);
      throw new InvoiceLoadError(INVOICE_LOAD_FAILED, readError);
    }
    const plan = (installments ?? []) as PaymentSchedule[];

    let payments: DetailPayment[] | null = [];
    if (plan.length > 0) {
      const { data, error: paymentsError } = await client
        .from('payments')
        .select(PAYMENT_HISTORY_SELECT)
        .eq('school_id', schoolId)
        .in(
          'payment_schedule_id',
          plan.map((s) => s.id)
        )
        .is('deleted_at', null)
        .order('payment_date', { ascending: false })
        .order('created_at', { ascending: false });
      if (paymentsError) console.error('Error loading payments:', paymentsError);
      payments = paymentsError ? null : ((data ?? []) as unknown as DetailPayment[]);
    }
    return { invoice: invoice as unknown as DetailInvoice, installments: plan, payments, money: money.figures.get(invoiceId) ?? null };
  }

  return { loadInvoiceDetail };
}

export const { loadInvoiceDetail } = createInvoiceDetailService({ client: supabase });
