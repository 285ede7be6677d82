/**
 * The school's invoice list: every live invoice with what the page shows, the methods of its live
 * payments and its payment status as of today's local day, built by the back end in one value;
 * the month's invoiced and collected sums; and the in-memory search, period, method, tab and sort
 * of the loaded list.
 */
import { supabase, type Backend } from '$lib/accounts';
import type { StudentInvoice as InvoiceRow, Student } from '$lib/accounts/rows';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { formatStoredPercent } from '$lib/shell/format';
import { addMonths, dayAfter, schoolToday } from '$lib/shell/schoolTime';
import {
  PAYMENT_METHODS,
  refreshInstallmentStatuses as refreshDefault,
  sumPayments as sumPaymentsDefault,
  type PaymentFilters
} from '../payments';

export type InvoiceListStatus = 'pending' | 'paid' | 'overdue';

/**
 * An invoice as the list reads it. `computed_status`, the first rule that fits: no instalments →
 * pending; nothing left to pay (the total minus every paid amount minus the unpaid rest of
 * cancelled instalments) → paid; an instalment not cancelled, paid below its amount and due
 * before today → overdue; otherwise pending. `methods`: the methods of the invoice's live
 * payments (neither deleted nor voided), each once.
 */
export type StudentInvoice = Pick<
  InvoiceRow,
  'id' | 'invoice_number' | 'invoice_date' | 'total_price' | 'discount_type' | 'discount_value'
> & {
  student: Pick<Student, 'first_name' | 'last_name' | 'cnp'> | null;
  methods: string[];
  computed_status: InvoiceListStatus;
};

export const INVOICE_COLUMNS_ERROR = 'Lista facturilor nu a putut fi citită în întregime. Reîncercați.';

/** The methods' bits in `get_invoice_list_columns`' answer, in the order of PAYMENT_METHODS. */
const METHOD_BITS = PAYMENT_METHODS.map((m, i) => [m, 1 << i] as const);
/** Every set of methods an invoice can have, by its bits: shared, so 12,000 invoices make no arrays of their own. */
const METHOD_SETS: readonly string[][] = Array.from({ length: 1 << METHOD_BITS.length }, (_, bits) =>
  METHOD_BITS.filter(([, bit]) => bits & bit).map(([m]) => m)
);
const STATUSES: readonly InvoiceListStatus[] = ['pending', 'paid', 'overdue'];
const COLUMNS = 11;

/**
 * The invoices of `get_invoice_list_columns`' answer, in its order: eleven arrays of one length
 * (ids, numbers, dates, totals, discount types and values, the student's first name, last name
 * and cnp, the methods as bits, the status as 0 pending, 1 paid, 2 overdue). An answer of another
 * shape is an error, not an empty or shorter list.
 */
export function invoicesFromColumns(value: unknown): StudentInvoice[] {
  if (!Array.isArray(value) || value.length !== COLUMNS || !value.every(Array.isArray)) throw new Error(INVOICE_COLUMNS_ERROR);
  const [ids, numbers, dates, totals, discountTypes, discountValues, firstNames, lastNames, cnps, methods, statuses] =
    value as unknown[][];
  const n = ids.length;
  if (value.some((column: unknown[]) => column.length !== n)) throw new Error(INVOICE_COLUMNS_ERROR);
  const rows: StudentInvoice[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const methodSet = METHOD_SETS[methods[i] as number];
    const status = STATUSES[statuses[i] as number];
    if (methodSet === undefined || status === undefined) throw new Error(INVOICE_COLUMNS_ERROR);
    const first_name = firstNames[i] as string | null;
    rows[i] = {
      id: ids[i] as string,
      invoice_number: numbers[i] as string,
      invoice_date: dates[i] as string,
      total_price: totals[i] as number,
      discount_type: discountTypes[i] as StudentInvoice['discount_type'],
      discount_value: discountValues[i] as number,
      student:
        first_name === null
          ? null
          : { first_name, last_name: (lastNames[i] as string | null) ?? '', cnp: cnps[i] as string | null },
      methods: methodSet,
      computed_status: status
    };
  }
  return rows;
}

export interface InvoiceSummary {
  total_revenue_current_month: number;
  pending_payments_count: number;
  overdue_payments_count: number;
  collected_current_month: number;
}

export const emptySummary = (): InvoiceSummary => ({
  total_revenue_current_month: 0,
  pending_payments_count: 0,
  overdue_payments_count: 0,
  collected_current_month: 0
});

export const INVOICES_FAILED = 'Facturile nu au putut fi încărcate.';
export const SUMMARY_FAILED = 'Totalurile nu au putut fi încărcate.';

/** The first and last day of the school's month `now` lies in, as yyyy-mm-dd. */
export function monthBounds(now: Date): { from: string; to: string } {
  const today = schoolToday(now);
  const first = `${today.slice(0, 8)}01`;
  return { from: first, to: dayAfter(addMonths(first, 1), -1) };
}

export type InvoiceTab = 'all' | InvoiceListStatus;
export type InvoiceSort = 'date' | 'amount' | 'student';

export interface InvoiceListControls {
  tab: InvoiceTab;
  search: string;
  /** yyyy-mm-dd or empty */
  from: string;
  /** yyyy-mm-dd or empty */
  to: string;
  /** a payment method key, or empty for all */
  method: string;
  sort: InvoiceSort;
}

export const initialControls = (): InvoiceListControls => ({
  tab: 'all',
  search: '',
  from: '',
  to: '',
  method: '',
  sort: 'date'
});

export type TabCounts = Record<InvoiceTab, number>;

const collator = new Intl.Collator('ro');

const studentSortKey = (i: StudentInvoice) => `${i.student?.last_name ?? ''} ${i.student?.first_name ?? ''}`;

/**
 * The invoices a user sees and the tab counts. The counts are taken after search, method and
 * period, before the tab, so switching tabs never changes them.
 */
export function filterInvoices(
  invoices: readonly StudentInvoice[],
  controls: InvoiceListControls
): { shown: StudentInvoice[]; counts: TabCounts } {
  let list = [...invoices];
  const needle = controls.search.toLowerCase();
  if (needle !== '') {
    list = list.filter((i) => {
      const name = `${i.student?.first_name ?? ''} ${i.student?.last_name ?? ''}`.toLowerCase();
      return name.includes(needle) || (i.invoice_number ?? '').toLowerCase().includes(needle);
    });
  }
  if (controls.method) {
    list = list.filter((i) => i.methods.includes(controls.method));
  }
  if (controls.from) list = list.filter((i) => i.invoice_date >= controls.from);
  if (controls.to) list = list.filter((i) => i.invoice_date <= controls.to);

  const counts: TabCounts = { all: list.length, pending: 0, paid: 0, overdue: 0 };
  for (const i of list) counts[i.computed_status]++;

  if (controls.tab !== 'all') list = list.filter((i) => i.computed_status === controls.tab);

  if (controls.sort === 'date') {
    list.sort((a, b) => (a.invoice_date < b.invoice_date ? 1 : a.invoice_date > b.invoice_date ? -1 : 0));
  } else if (controls.sort === 'amount') {
    list.sort((a, b) => Number(b.total_price) - Number(a.total_price));
  } else {
    list.sort((a, b) => collator.compare(studentSortKey(a), studentSortKey(b)));
  }
  return { shown: list, counts };
}

/** The discount column: "10%" for a percentage, the amount for a fixed one, "-" without one. */
export function discountText(
  invoice: Pick<InvoiceRow, 'discount_type' | 'discount_value'>,
  formatAmount: (n: number) => string
): string {
  const value = Number(invoice.discount_value);
  if (!(value > 0)) return '-';
  return invoice.discount_type === 'percent' ? formatStoredPercent(value) : formatAmount(value);
}

/** "Totalurile nu au putut fi încărcate." with the error's own text when it has one. */
export function summaryErrorText(error: unknown): string {
  const detail = getErrorMessage(error, '');
  return detail === '' ? SUMMARY_FAILED : `${SUMMARY_FAILED} ${detail}`;
}

export interface InvoiceListLoad {
  /** null when the invoices could not be read */
  invoices: StudentInvoice[] | null;
  invoiceError: string;
  /** null when the month's sums could not be read */
  sums: Pick<InvoiceSummary, 'total_revenue_current_month' | 'collected_current_month'> | null;
  summaryError: string;
}

/** The month's figures of a load: the counts from the invoices, the sums as read (0 where not read). */
export function invoiceSummary(load: InvoiceListLoad): InvoiceSummary {
  const summary = emptySummary();
  if (load.invoices) {
    summary.pending_payments_count = load.invoices.filter((i) => i.computed_status === 'pending').length;
    summary.overdue_payments_count = load.invoices.filter((i) => i.computed_status === 'overdue').length;
  }
  if (load.sums) {
    summary.total_revenue_current_month = load.sums.total_revenue_current_month;
    summary.collected_current_month = load.sums.collected_current_month;
  }
  return summary;
}

export interface InvoiceListDeps {
  client: Backend;
  refreshInstallmentStatuses?: (schoolId: string) => Promise<void>;
  sumPayments?: (schoolId: string, filters?: PaymentFilters) => Promise<number>;
  now?: () => Date;
}

export function createInvoiceListService({
  client,
  refreshInstallmentStatuses = refreshDefault,
  sumPayments = sumPaymentsDefault,
  now = () => new Date()
}: InvoiceListDeps) {
  /**
   * Every live invoice of the school, newest first, with its status as of the school's day: one value built by the back end (`get_invoice_list_columns`), so no row cap shortens the
   * list.
   */
  async function fetchInvoices(schoolId: string): Promise<StudentInvoice[]> {
    const { data, error } = await client.rpc('get_invoice_list_columns', {
      p_school_id: schoolId,
      p_today: schoolToday(now())
    });
    if (error) throw error;
    return invoicesFromColumns(data);
  }

  /** The month's collected sum and invoiced sum (stored totals), both added up by the back end. */
  async function fetchMonthSums(schoolId: string): Promise<NonNullable<InvoiceListLoad['sums']>> {
    const { from, to } = monthBounds(now());
    const [collected, invoiced] = await Promise.all([
      sumPayments(schoolId, { from, to }),
      client.rpc('get_invoiced_total', { p_school_id: schoolId, p_from: from, p_to: to }).then(({ data, error }) => {
        if (error) throw error;
        return Number(data) || 0;
      })
    ]);
    return { total_revenue_current_month: invoiced, collected_current_month: collected };
  }

  /**
   * Reads the invoices and the month's sums side by side, each succeeding or failing on its own.
   * The stored instalment statuses are brought up to date at the same time for the other pages;
   * the list's statuses do not depend on them, so nothing waits for it (it never throws).
   */
  async function loadInvoiceList(schoolId: string): Promise<InvoiceListLoad> {
    void refreshInstallmentStatuses(schoolId);
    const [invoices, sums] = await Promise.allSettled([fetchInvoices(schoolId), fetchMonthSums(schoolId)]);
    const result: InvoiceListLoad = { invoices: null, invoiceError: '', sums: null, summaryError: '' };
    if (invoices.status === 'fulfilled') {
      result.invoices = invoices.value;
    } else {
      logger.error('Error loading invoices:', invoices.reason);
      result.invoiceError = getErrorMessage(invoices.reason, INVOICES_FAILED);
    }
    if (sums.status === 'fulfilled') {
      result.sums = sums.value;
    } else {
      logger.error('Error loading summary:', sums.reason);
      result.summaryError = summaryErrorText(sums.reason);
    }
    return result;
  }

  return { fetchInvoices, fetchMonthSums, loadInvoiceList };
}

export const { fetchInvoices, fetchMonthSums, loadInvoiceList } = createInvoiceListService({ client: supabase });
