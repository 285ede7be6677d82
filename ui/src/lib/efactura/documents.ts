/**
 * The e-Factura documents of the school's invoices, as the local back end makes them
 * (/efactura/v1): what keeps an invoice's document from being sent, and the document itself.
 */
import { SESSION_INVALID, ServiceRequestError, serviceRequests, type ServiceDeps } from '$lib/accounts/serviceRequest';

export type DocumentKind = 'invoice' | 'credit_note';

/** Something the school must fill in: the field as its page labels it, the sentence, the page's address. */
export interface DocumentProblem {
  field: string;
  message: string;
  page: string;
}

export type DocumentsDeps = ServiceDeps;

export const DOCUMENTS_UNREACHABLE = 'Serviciul e-Factura nu răspunde. Încercați din nou.';

export class DocumentRequestError extends ServiceRequestError {
  constructor(
    message: string,
    status: number,
    readonly problems: DocumentProblem[] = []
  ) {
    super(message, status);
  }
}

function problemsOf(value: unknown): DocumentProblem[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is DocumentProblem => !!p && typeof p === 'object' && typeof (p as DocumentProblem).message === 'string')
    .map((p) => ({ field: String(p.field ?? ''), message: p.message, page: String(p.page ?? '') }));
}

export function createEfacturaDocuments(deps: DocumentsDeps) {
  const service = serviceRequests('/efactura/v1', deps, {
    signedOut: SESSION_INVALID,
    unreachable: DOCUMENTS_UNREACHABLE,
    refused: DOCUMENTS_UNREACHABLE
  });
  /** The answer of the invoice's document `suffix`; a refusal with the problems the back end named. */
  async function get(invoiceId: string, suffix: string, kind: DocumentKind): Promise<Response> {
    const query = kind === 'credit_note' ? '?kind=credit_note' : '';
    try {
      return await service.send('GET', `/invoices/${encodeURIComponent(invoiceId)}${suffix}${query}`);
    } catch (failure) {
      if (!(failure instanceof ServiceRequestError)) throw failure;
      throw new DocumentRequestError(failure.message, failure.status, problemsOf(failure.answer?.problems));
    }
  }
  return {
    /** What keeps the invoice's document from being sent; an empty list when nothing does. */
    async problems(invoiceId: string, kind: DocumentKind = 'invoice'): Promise<DocumentProblem[]> {
      const res = await get(invoiceId, '/problems', kind);
      const body = (await res.json().catch(() => null)) as { problems?: unknown } | null;
      return problemsOf(body?.problems);
    },
    /** The document's XML and its file name ("Descarcă XML"); refused with the problems while some remain. */
    async xml(invoiceId: string, kind: DocumentKind = 'invoice'): Promise<{ fileName: string; text: string }> {
      const res = await get(invoiceId, '.xml', kind);
      const disposition = res.headers.get('content-disposition') ?? '';
      const fileName = /filename="([^"]+)"/.exec(disposition)?.[1] ?? 'factura.xml';
      return { fileName, text: await res.text() };
    }
  };
}

export type EfacturaDocuments = ReturnType<typeof createEfacturaDocuments>;
