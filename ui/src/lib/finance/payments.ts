/**
 * The payments service: reading the school's payments page by page, adding amounts up in whole
 * bani, judging due dates against today's local day, and recording or cancelling a payment
 * through the back end's procedures. The interface never writes the `payments` table itself:
 * `record_payment` books the money (and refuses more than the invoice still owes) and
 * `void_payment` takes it back off exactly the instalments it paid.
 *
 * Every operation over the back end is made by `createPaymentsService({ client })`; the module's
 * own exports are bound to the interface's client.
 */
import { supabase, type Backend } from '$lib/accounts';
import type { Payment } from '$lib/accounts/rows';
import { toLocalIsoDate } from '$lib/shell/dates';
import { schoolToday } from '$lib/shell/schoolTime';
import { getErrorMessage } from '$lib/shell/errors';
import { toBani } from '$lib/shell/money';
import { logger } from '$lib/shell/logger';
import { readAllPagesConcurrently } from '$lib/shell/paging';

/** Rows read per page of `fetchAllPayments`. */
export const PAGE_SIZE = 1000;

/** Student ids named in one read of `fetchAllPayments` (each takes 37 characters of the address). */
export const STUDENT_IDS_PER_READ = 100;

export type PaymentMethod = 'cash' | 'card' | 'transfer' | 'other';

export const PAYMENT_METHODS: readonly PaymentMethod[] = ['cash', 'card', 'transfer', 'other'];

export interface PaymentFilters {
  /** yyyy-mm-dd; payments on or after it */
  from?: string;
  /** yyyy-mm-dd; payments on or before it */
  to?: string;
  /** only these students' payments; an empty list matches nothing */
  studentIds?: readonly string[];
}

export interface RecordPaymentInput {
  schoolId: string;
  /** the `student_invoices` row the money is paid against */
  invoiceId: string;
  /** RON, at most two decimals, already validated by the caller */
  amount: number;
  /** yyyy-mm-dd */
  paymentDate: string;
  method: PaymentMethod | string;
  receiptNumber: string | null | undefined;
  notes: string | null | undefined;
  /** the signed-in user's `users` id */
  createdBy: string;
}

export const DUPLICATE_RECEIPT_MESSAGE = 'Numărul de chitanță există deja';
export const DUPLICATE_RECEIPT_VOIDED_MESSAGE = 'Numărul de chitanță există deja (poate aparține unei plăți anulate)';
export const RECORD_PAYMENT_FALLBACK = 'Eroare la înregistrarea plății';
/** The most characters a payment's notes may have: what its receipt prints on one sheet. */
export const PAYMENT_NOTES_LIMIT = 2000;

/** A receipt number the school already used; told apart from other failures by its type. */
export class DuplicateReceiptError extends Error {
  constructor(message: string = DUPLICATE_RECEIPT_MESSAGE) {
    super(message);
    this.name = 'DuplicateReceiptError';
  }
}

/** RON total of rows with an `amount`, added in whole bani so 0.10 + 0.20 is exactly 0.30. */
export function sumInBani(rows: ReadonlyArray<{ amount?: unknown }> | null | undefined): number {
  let total = 0;
  for (const row of rows ?? []) total += toBani(row?.amount);
  return total / 100;
}

/** yyyy-mm-dd of a moment's local calendar day. */
export function localIsoDate(date: Date): string {
  return toLocalIsoDate(date);
}

/** Today's local calendar day (not the UTC day) as yyyy-mm-dd. */
export function todayLocalIso(): string {
  return localIsoDate(new Date());
}

export const FUTURE_PAYMENT_DATE_MESSAGE = 'Data plății nu poate fi în viitor.';

/** The school's calendar day (Bucharest's, whatever the computer's zone): the back end dates payments by it. */
export const schoolTodayIso = schoolToday;

/** Why a payment date (yyyy-mm-dd) is refused: one after the school's today; null otherwise. */
export function paymentDateError(paymentDate: string, schoolToday: string = schoolTodayIso()): string | null {
  return paymentDate.slice(0, 10) > schoolToday ? FUTURE_PAYMENT_DATE_MESSAGE : null;
}

/**
 * True when the due date's day (its first ten characters, so a timestamp counts by its written
 * date) comes before today's; a due date of today is not past due.
 */
export function isPastDue(dueDate: string, today: string = schoolTodayIso()): boolean {
  if (typeof dueDate !== 'string' || dueDate.length < 10) return false;
  return dueDate.slice(0, 10) < today.slice(0, 10);
}

/** Leading and trailing blanks removed; nothing left gives null. */
export function trimmedOrNull(value: string | null | undefined): string | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  return t === '' ? null : t;
}

interface BackendFailure {
  code?: unknown;
  message?: unknown;
  hint?: unknown;
  details?: unknown;
}

/** The one error a failed `record_payment` turns into. */
export function recordPaymentError(failure: unknown): Error {
  const f = (typeof failure === 'object' && failure !== null ? failure : {}) as BackendFailure;
  if (f.code === '23505') {
    if (f.hint === 'duplicate_receipt_number') return new DuplicateReceiptError(DUPLICATE_RECEIPT_MESSAGE);
    if (typeof f.message === 'string' && f.message.includes('payments_school_receipt_number_key')) {
      return new DuplicateReceiptError(DUPLICATE_RECEIPT_VOIDED_MESSAGE);
    }
  }
  return new Error(getErrorMessage(failure, RECORD_PAYMENT_FALLBACK));
}

export interface PaymentsServiceDeps {
  client: Backend;
}

export function createPaymentsService({ client }: PaymentsServiceDeps) {
  /**
   * Every matching live, not voided payment with the chosen columns, 1000 rows a read. A long
   * list of students is asked for in groups of `STUDENT_IDS_PER_READ`, so that no address grows
   * past what a server accepts.
   */
  async function fetchAllPayments<T = Payment>(
    schoolId: string,
    columns: string,
    filters: PaymentFilters = {}
  ): Promise<T[]> {
    const read = (studentIds?: readonly string[]) =>
      readAllPagesConcurrently<T>((from, to) => {
        let query = client
          .from('payments')
          .select(columns)
          .eq('school_id', schoolId)
          .is('deleted_at', null)
          .is('voided_at', null);
        if (filters.from) query = query.gte('payment_date', filters.from);
        if (filters.to) query = query.lte('payment_date', filters.to);
        if (studentIds) query = query.in('student_id', [...studentIds]);
        return query.order('id', { ascending: true }).range(from, to);
      });
    const ids = filters.studentIds;
    if (!ids) return read();
    if (ids.length === 0) return [];
    const groups: (readonly string[])[] = [];
    for (let i = 0; i < ids.length; i += STUDENT_IDS_PER_READ) groups.push(ids.slice(i, i + STUDENT_IDS_PER_READ));
    return (await Promise.all(groups.map((g) => read(g)))).flat();
  }

  /**
   * RON total of the matching payments, added up by the back end (`get_payments_total`); a list
   * of students is added up from their payments' rows.
   */
  async function sumPayments(schoolId: string, filters: PaymentFilters = {}): Promise<number> {
    if (filters.studentIds) return sumInBani(await fetchAllPayments<{ amount: number }>(schoolId, 'amount', filters));
    const { data, error } = await client.rpc('get_payments_total', {
      p_school_id: schoolId,
      p_from: filters.from || null,
      p_to: filters.to || null
    });
    if (error) throw error;
    return toBani(data) / 100;
  }

  /**
   * Records money received against an invoice. The back end spreads it over the invoice's open
   * instalments, earliest due first, and refuses an amount above what is still owed.
   * Throws `DuplicateReceiptError` for a receipt number already used in the school, else an
   * error with a Romanian message.
   */
  /**
   * A receipt number the back end found taken: when no payment in force holds it, the holder is a
   * voided payment, and the message says that it may be one. A failed look-up keeps the message.
   */
  async function explainDuplicateReceipt(
    schoolId: string,
    receipt: string | null,
    error: DuplicateReceiptError
  ): Promise<DuplicateReceiptError> {
    if (!receipt) return error;
    try {
      const { count, error: readError } = await client
        .from('payments')
        .select('id', { count: 'exact', head: true })
        .eq('school_id', schoolId)
        .eq('receipt_number', receipt)
        .is('voided_at', null);
      if (!readError && count === 0) return new DuplicateReceiptError(DUPLICATE_RECEIPT_VOIDED_MESSAGE);
    } catch {
      // the plain message stands
    }
    return error;
  }

  async function recordPayment(input: RecordPaymentInput): Promise<unknown> {
    let answer: { data: unknown; error: unknown };
    try {
      answer = await client.rpc('record_payment', {
        p_school_id: input.schoolId,
        p_invoice_id: input.invoiceId,
        p_amount: input.amount,
        p_payment_date: input.paymentDate,
        p_method: input.method,
        p_receipt_number: trimmedOrNull(input.receiptNumber),
        p_notes: trimmedOrNull(input.notes),
        p_created_by: input.createdBy
      });
    } catch (thrown) {
      throw recordPaymentError(thrown);
    }
    if (answer.error) {
      const error = recordPaymentError(answer.error);
      if (error instanceof DuplicateReceiptError && error.message === DUPLICATE_RECEIPT_MESSAGE) {
        throw await explainDuplicateReceipt(input.schoolId, trimmedOrNull(input.receiptNumber), error);
      }
      throw error;
    }
    return answer.data;
  }

  /**
   * Cancels a payment with a reason: it stays listed, marked voided, and its amount comes off the
   * instalments it had paid. Throws the back end's error (with its code and message).
   */
  async function voidPayment(paymentId: string, reason: string): Promise<void> {
    const { error } = await client.rpc('void_payment', { p_payment_id: paymentId, p_reason: reason.trim() });
    if (error) throw error;
  }

  /** Asks the back end to bring the stored instalment statuses up to date; never throws. */
  async function refreshInstallmentStatuses(schoolId: string): Promise<void> {
    try {
      const { error } = await client.rpc('refresh_payment_schedule_statuses', { p_school_id: schoolId });
      if (error) logger.error('Error refreshing instalment statuses:', error);
    } catch (error) {
      logger.error('Error refreshing instalment statuses:', error);
    }
  }

  return { fetchAllPayments, sumPayments, recordPayment, voidPayment, refreshInstallmentStatuses };
}

export type PaymentsService = ReturnType<typeof createPaymentsService> & {
  sumInBani: typeof sumInBani;
  isPastDue: typeof isPastDue;
  todayLocalIso: typeof todayLocalIso;
  localIsoDate: typeof localIsoDate;
  PAGE_SIZE: number;
};

export const paymentsService: PaymentsService = {
  ...createPaymentsService({ client: supabase }),
  sumInBani,
  isPastDue,
  todayLocalIso,
  localIsoDate,
  PAGE_SIZE
};

export const { fetchAllPayments, sumPayments, recordPayment, voidPayment, refreshInstallmentStatuses } =
  paymentsService;

// ---------------------------------------------------------------------------------------------
// How an amount spreads over an invoice's instalments. The back end's `record_payment` books
// the money by the same rule; the payment dialog shows it beforehand.

/** The instalment fields the spreading reads. */
export interface AllocatableInstallment {
  id: string;
  installment_number: number;
  amount: number | string | null;
  paid_amount: number | string | null;
  due_date: string;
  status: string | null;
}

export interface PaymentAllocation<T extends AllocatableInstallment = AllocatableInstallment> {
  schedule: T;
  /** RON */
  amount: number;
  completesInstallment: boolean;
}

/** What is left to pay on one instalment, in whole bani. */
export function installmentRestBani(inst: Pick<AllocatableInstallment, 'amount' | 'paid_amount'>): number {
  return toBani(inst.amount) - toBani(inst.paid_amount);
}

/**
 * The instalments still owing (not cancelled, a rest above 0), earliest due date first and, on
 * the same day, lowest number first.
 */
export function openInstallments<T extends AllocatableInstallment>(all: readonly T[]): T[] {
  return all
    .filter((s) => s.status !== 'cancelled' && installmentRestBani(s) > 0)
    .sort((a, b) =>
      a.due_date < b.due_date ? -1 : a.due_date > b.due_date ? 1 : a.installment_number - b.installment_number
    );
}

/** The parts of `amount` each open instalment takes, in booking order. */
export function allocatePayment<T extends AllocatableInstallment>(
  amount: number,
  all: readonly T[]
): PaymentAllocation<T>[] {
  let left = toBani(amount);
  const lines: PaymentAllocation<T>[] = [];
  for (const schedule of openInstallments(all)) {
    if (left <= 0) break;
    const rest = installmentRestBani(schedule);
    const part = Math.min(left, rest);
    lines.push({ schedule, amount: part / 100, completesInstallment: part === rest });
    left -= part;
  }
  return lines;
}

/**
 * Whether the spread is worth showing: not when the whole amount goes, as proposed, to the
 * selected instalment and is exactly its rest.
 */
export function isAllocationWorthShowing(
  lines: readonly PaymentAllocation[],
  selected: Pick<AllocatableInstallment, 'id' | 'amount' | 'paid_amount'>
): boolean {
  if (lines.length === 0) return false;
  if (lines.length > 1) return true;
  const [line] = lines;
  return line.schedule.id !== selected.id || toBani(line.amount) !== installmentRestBani(selected);
}
