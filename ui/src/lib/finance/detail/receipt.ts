/**
 * The receipt of a payment: the receipt template filled with fifteen escaped values, turned
 * into a PDF by the desktop host (written to Downloads and opened) or, in a plain browser, by the
 * page itself, and then recorded among the student's documents with a snapshot so that it can be
 * made again. The PDF is the answer the user waits for; a failure to record it afterwards is
 * reported separately (`saved` false).
 */
import { getCurrentUserId as currentUser, supabase, type Backend } from '$lib/accounts';
import type { School } from '$lib/accounts/rows';
import {
  createDocumentSnapshot,
  DESKTOP_PLATFORM,
  documentsService,
  escapeHtml,
  fillTemplate,
  schoolAddressFull,
  WEB_PLATFORM
} from '$lib/documents';
import { invoke as invokeHost } from '$lib/shell/bridge';
import { formatDate, roundDecimal } from '$lib/shell/format';
import { getTemplateFile, templatePath } from '$lib/documents/types';
import { isSavedButNotOpened } from '$lib/documents/opening';
import type { DetailInvoice, DetailPayment } from './invoiceDetail';
import { PAYMENT_NOTES_LIMIT } from '../payments';

export const RECEIPT_TYPE = 'payment_receipt';
export const VOIDED_RECEIPT_REFUSAL = 'Nu se poate emite chitanță pentru o plată anulată';
export const RECEIPT_TEMPLATE_MISSING = 'Receipt template not registered (migration 20261017000005 not applied?)';

export type ReceiptSchool = Pick<School, 'name' | 'cui' | 'reg_com' | 'address' | 'city' | 'county'>;

const receiptMethodLabels: Readonly<Record<string, string>> = {
  cash: 'Numerar',
  card: 'Card',
  transfer: 'Transfer bancar',
  other: 'Altele'
};

/** An amount in ro-RO digits with two decimals and no currency: 1234.5 → "1.234,50". */
export function formatAmount(amount: unknown): string {
  const n = typeof amount === 'number' ? amount : Number(amount);
  const r = roundDecimal(Number.isFinite(n) ? n : 0, 2);
  return `${r.negative ? '-' : ''}${r.integer.replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${r.fraction}`;
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

/**
 * The notes as the receipt prints them. The dialog and the database hold notes to what the
 * receipt's closing panel carries on one sheet; a note stored before that limit is printed up to
 * it and ends in "…", so the panel is never cut across two sheets.
 */
export function receiptNotes(notes: unknown): string {
  const chars = [...text(notes)];
  if (chars.length <= PAYMENT_NOTES_LIMIT) return chars.join('');
  return `${chars.slice(0, PAYMENT_NOTES_LIMIT - 1).join('').trimEnd()}…`;
}

/** The receipt's own map, every value HTML-escaped. */
export function buildReceiptDataMap(
  school: Partial<ReceiptSchool> | null,
  invoice: Pick<DetailInvoice, 'invoice_number' | 'student'>,
  payment: Pick<DetailPayment, 'receipt_number' | 'payment_date' | 'amount' | 'payment_method' | 'notes'>
): Record<string, string> {
  const student = invoice.student;
  const map: Record<string, string> = {
    'school.name': text(school?.name),
    'school.cui': text(school?.cui),
    'school.reg_com': text(school?.reg_com),
    'school.address': text(school?.address),
    'school.city': text(school?.city),
    'school.county': text(school?.county),
    'school.address_full': schoolAddressFull(text(school?.address), text(school?.city), text(school?.county)),
    'student.full_name': student ? `${text(student.last_name)} ${text(student.first_name)}` : '',
    'student.cnp': text(student?.cnp),
    'invoice.number': text(invoice.invoice_number),
    'payment.receipt_number': text(payment.receipt_number),
    'payment.date': formatDate(payment.payment_date),
    'payment.amount': formatAmount(payment.amount),
    'payment.method': receiptMethodLabels[payment.payment_method] ?? 'Altele',
    'payment.notes': receiptNotes(payment.notes)
  };
  for (const key of Object.keys(map)) map[key] = escapeHtml(map[key]);
  return map;
}

/** "Chitanta_<receipt or first 8 of the id, made safe>_<payment date>.pdf". */
export function receiptFileName(payment: Pick<DetailPayment, 'id' | 'receipt_number' | 'payment_date'>): string {
  const base = payment.receipt_number ? payment.receipt_number : payment.id.slice(0, 8);
  return `Chitanta_${base.replace(/[^A-Za-z0-9-]/g, '_')}_${payment.payment_date}.pdf`;
}

export interface ReceiptDeps {
  client: Backend;
  getCurrentUserId: () => Promise<string>;
  isDesktopApp: () => boolean;
  loadTemplate: (path: string) => Promise<string>;
  invoke: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  renderPdfInBrowser: (html: string, options: { templatePath?: string; outputFilename?: string }) => Promise<Blob>;
  savePdfAndOpen: (blob: Blob, fileName: string) => Promise<void>;
}

export interface ReceiptRequest {
  schoolId: string;
  invoice: DetailInvoice;
  payment: DetailPayment;
}

export function createReceiptService(deps: ReceiptDeps) {
  /** Stores the produced receipt among the student's documents; throws what went wrong. */
  async function recordReceiptDocument(
    req: ReceiptRequest,
    templateText: string,
    map: Record<string, string>,
    fileName: string
  ): Promise<void> {
    const { data: templates, error } = await deps.client
      .from('document_templates')
      .select('id, template_type_id, template_type:document_template_types!inner(name)')
      .is('school_id', null)
      .eq('is_active', true)
      .is('deleted_at', null)
      .eq('template_type.name', RECEIPT_TYPE);
    if (error) throw error;
    const rows = (templates ?? []) as { id: string; template_type_id: string }[];
    if (rows.length > 1) throw new Error('More than one global receipt template is registered');
    if (rows.length === 0) throw new Error(RECEIPT_TEMPLATE_MISSING);
    const template = rows[0];

    let userId: string | null = null;
    try {
      userId = await deps.getCurrentUserId();
    } catch (lookup) {
      console.error('User lookup error:', lookup);
    }
    const snapshot = await createDocumentSnapshot(
      templateText,
      map,
      { id: template.id, type_name: RECEIPT_TYPE },
      { platform: deps.isDesktopApp() ? DESKTOP_PLATFORM : WEB_PLATFORM }
    );
    const row: Record<string, unknown> = {
      school_id: req.schoolId,
      student_id: req.payment.student_id,
      template_id: template.id,
      document_type_id: template.template_type_id,
      document_name: fileName,
      file_path: null,
      generated_at: new Date().toISOString(),
      metadata: snapshot,
      is_student_level: true
    };
    if (userId) row.generated_by = userId;
    const { error: insertError } = await deps.client.from('student_documents').insert(row);
    if (insertError) throw insertError;
  }

  /**
   * Produces and opens the receipt; answers whether it was also recorded among the student's
   * documents, and, when the host wrote it but could not show it, why (`notOpened`). Throws (a
   * text from the host, or an error) when the PDF could not be made.
   */
  async function generateReceipt(req: ReceiptRequest): Promise<{ saved: boolean; fileName: string; notOpened?: unknown }> {
    if (req.payment.voided_at) throw new Error(VOIDED_RECEIPT_REFUSAL);
    const { data: school, error } = await deps.client
      .from('schools')
      .select('name, cui, reg_com, address, city, county')
      .eq('id', req.schoolId)
      .single();
    if (error) throw error;

    const map = buildReceiptDataMap(school as ReceiptSchool, req.invoice, req.payment);
    const file = getTemplateFile(RECEIPT_TYPE) ?? 'chitanta-plata.html';
    const templateText = await deps.loadTemplate(templatePath(file));
    const html = fillTemplate(templateText, map);
    const fileName = receiptFileName(req.payment);

    let notOpened: unknown = undefined;
    if (deps.isDesktopApp()) {
      try {
        await deps.invoke('generate_pdf_from_html', { htmlContent: html, templateFilename: file, outputFilename: fileName });
      } catch (failure) {
        // the receipt is in the Downloads folder all the same: it is recorded like any other
        if (!isSavedButNotOpened(failure)) throw failure;
        notOpened = failure;
      }
    } else {
      const blob = await deps.renderPdfInBrowser(html, { templatePath: templatePath(file), outputFilename: fileName });
      await deps.savePdfAndOpen(blob, fileName);
    }

    const opened = notOpened === undefined ? {} : { notOpened };
    try {
      await recordReceiptDocument(req, templateText, map, fileName);
      return { saved: true, fileName, ...opened };
    } catch (failure) {
      console.error('Error saving receipt document record:', failure);
      return { saved: false, fileName, ...opened };
    }
  }

  return { generateReceipt };
}

export const { generateReceipt } = createReceiptService({
  client: supabase,
  getCurrentUserId: currentUser,
  isDesktopApp: documentsService.isDesktopApp,
  loadTemplate: documentsService.loadTemplate,
  invoke: invokeHost,
  renderPdfInBrowser: documentsService.renderPdfInBrowser,
  savePdfAndOpen: documentsService.savePdfAndOpen
});
