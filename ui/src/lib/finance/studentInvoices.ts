// The student's invoices and their instalments, as the payments tab and the documents tab read
// them.
import type { Backend } from '$lib/accounts/client';
import type { PaymentSchedule, StudentInvoice } from '$lib/accounts/rows';
import { readInvoiceMoney, type InvoiceMoney } from './invoiceFigures';

export interface StudentInvoicesRead {
  invoices: StudentInvoice[];
  installments: PaymentSchedule[];
  /** each invoice's paid, left and owed figures, as the database works them out */
  figures: Map<string, InvoiceMoney>;
  /**
   * The failed read's error, or null. A failed read leaves its rows empty; the instalments and
   * the figures are not read when the invoices could not be.
   */
  error: unknown;
}

/** The student's live invoices, newest first, and all their live instalments, earliest due first. */
export async function readStudentInvoices(client: Backend, schoolId: string, studentId: string): Promise<StudentInvoicesRead> {
  const { data, error } = await client
    .from('student_invoices')
    .select('*')
    .eq('student_id', studentId)
    .eq('school_id', schoolId)
    .is('deleted_at', null)
    .order('created_at', { ascending: false });
  if (error) return { invoices: [], installments: [], figures: new Map(), error };
  const invoices = (data ?? []) as StudentInvoice[];
  if (invoices.length === 0) return { invoices, installments: [], figures: new Map(), error: null };
  const ids = invoices.map((i) => i.id);
  const [rows, money] = await Promise.all([
    client
      .from('payment_schedule')
      .select('*')
      .in('student_invoice_id', ids)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .order('due_date', { ascending: true }),
    readInvoiceMoney(client, schoolId, ids)
  ]);
  const failure = rows.error ?? money.error;
  if (failure) return { invoices, installments: [], figures: new Map(), error: failure };
  return { invoices, installments: (rows.data ?? []) as PaymentSchedule[], figures: money.figures, error: null };
}
