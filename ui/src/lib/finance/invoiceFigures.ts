// An invoice's money figures as the database works them out (get_invoice_figures): what its
// instalments add up to, what was paid on them, what is left to pay after cancelled instalments
// (a withdrawal) and what they still ask. Every page that shows these reads them from here.
import type { Backend } from '$lib/accounts/client';

export interface InvoiceMoney {
  invoice_id: string;
  total: number;
  planned: number;
  paid: number;
  remaining: number;
  owed: number;
  overdue: number;
}

const num = (v: unknown) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** The figures of the invoices named, by invoice id; nothing is asked for no invoice. */
export async function readInvoiceMoney(
  client: Backend,
  schoolId: string,
  invoiceIds: readonly string[]
): Promise<{ figures: Map<string, InvoiceMoney>; error: unknown }> {
  const figures = new Map<string, InvoiceMoney>();
  if (invoiceIds.length === 0) return { figures, error: null };
  const { data, error } = await client.rpc('get_invoice_figures', { p_school_id: schoolId, p_invoice_ids: [...invoiceIds] });
  if (error) return { figures, error };
  for (const r of (data ?? []) as Record<string, unknown>[]) {
    const id = String(r.invoice_id);
    figures.set(id, {
      invoice_id: id,
      total: num(r.total),
      planned: num(r.planned),
      paid: num(r.paid),
      remaining: num(r.remaining),
      owed: num(r.owed),
      overdue: num(r.overdue)
    });
  }
  return { figures, error: null };
}
