// The student's invoices and their instalments, as the payments tab and the documents tab read
// them.
import type { Backend } from '$lib/accounts/client';
import type { PaymentSchedule, StudentInvoice } from '$lib/accounts/rows';

export interface StudentInvoicesRead {
  invoices: StudentInvoice[];
  installments: PaymentSchedule[];
  /**
   * The failed read's error, or null. A failed read leaves its rows empty; the instalments are
   * not read when the invoices could not be.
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
  if (error) return { invoices: [], installments: [], error };
  const invoices = (data ?? []) as StudentInvoice[];
  if (invoices.length === 0) return { invoices, installments: [], error: null };
  const rows = await client
    .from('payment_schedule')
    .select('*')
    .in(
      'student_invoice_id',
      invoices.map((i) => i.id)
    )
    .eq('school_id', schoolId)
    .is('deleted_at', null)
    .order('due_date', { ascending: true });
  if (rows.error) return { invoices, installments: [], error: rows.error };
  return { invoices, installments: (rows.data ?? []) as PaymentSchedule[], error: null };
}
