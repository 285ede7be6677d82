/**
 * The e-Factura documents of the school's invoices, as the local back end makes them
 * (/efactura/v1): what keeps an invoice's document from being sent, and the document itself.
 */
export type DocumentKind = 'invoice' | 'credit_note';

/** Something the school must fill in: the field as its page labels it, the sentence, the page's address. */
export interface DocumentProblem {
  field: string;
  message: string;
  page: string;
}

export interface DocumentsDeps {
  backendUrl: string;
  publicKey: string;
  accessToken: () => Promise<string | null>;
  fetch?: typeof fetch;
}

export const DOCUMENTS_UNREACHABLE = 'Serviciul e-Factura nu răspunde. Încercați din nou.';
const SIGNED_OUT = 'Sesiune invalidă sau expirată. Autentificați-vă din nou.';

export class DocumentRequestError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly problems: DocumentProblem[] = []
  ) {
    super(message);
  }
}

function problemsOf(value: unknown): DocumentProblem[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is DocumentProblem => !!p && typeof p === 'object' && typeof (p as DocumentProblem).message === 'string')
    .map((p) => ({ field: String(p.field ?? ''), message: p.message, page: String(p.page ?? '') }));
}

export function createEfacturaDocuments(deps: DocumentsDeps) {
  const doFetch = deps.fetch ?? fetch;
  async function get(invoiceId: string, suffix: string, kind: DocumentKind): Promise<Response> {
    const token = await deps.accessToken();
    if (!token) throw new DocumentRequestError(SIGNED_OUT, 401);
    const query = kind === 'credit_note' ? '?kind=credit_note' : '';
    try {
      return await doFetch(`${deps.backendUrl.replace(/\/+$/, '')}/efactura/v1/invoices/${encodeURIComponent(invoiceId)}${suffix}${query}`, {
        headers: { apikey: deps.publicKey, authorization: `Bearer ${token}` }
      });
    } catch {
      throw new DocumentRequestError(DOCUMENTS_UNREACHABLE, 0);
    }
  }
  async function refusal(res: Response): Promise<DocumentRequestError> {
    const body = (await res.json().catch(() => null)) as { message?: unknown; problems?: unknown } | null;
    const message = typeof body?.message === 'string' && body.message ? body.message : DOCUMENTS_UNREACHABLE;
    return new DocumentRequestError(message, res.status, problemsOf(body?.problems));
  }
  return {
    /** What keeps the invoice's document from being sent; an empty list when nothing does. */
    async problems(invoiceId: string, kind: DocumentKind = 'invoice'): Promise<DocumentProblem[]> {
      const res = await get(invoiceId, '/problems', kind);
      if (!res.ok) throw await refusal(res);
      const body = (await res.json().catch(() => null)) as { problems?: unknown } | null;
      return problemsOf(body?.problems);
    },
    /** The document's XML and its file name ("Descarcă XML"); refused with the problems while some remain. */
    async xml(invoiceId: string, kind: DocumentKind = 'invoice'): Promise<{ fileName: string; text: string }> {
      const res = await get(invoiceId, '.xml', kind);
      if (!res.ok) throw await refusal(res);
      const disposition = res.headers.get('content-disposition') ?? '';
      const fileName = /filename="([^"]+)"/.exec(disposition)?.[1] ?? 'factura.xml';
      return { fileName, text: await res.text() };
    }
  };
}

export type EfacturaDocuments = ReturnType<typeof createEfacturaDocuments>;
