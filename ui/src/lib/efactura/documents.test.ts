// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { DOCUMENTS_UNREACHABLE, DocumentRequestError, createEfacturaDocuments } from './documents';
import DocumentProblems from './DocumentProblems.svelte';

const ID = '11111111-2222-3333-4444-555555555555';
const IBAN = { field: 'Cont IBAN', message: 'Lipsește contul IBAN al școlii.', page: '/dashboard/settings/efactura' };
const TOTAL = { field: 'Total', message: 'Factura are totalul 0 RON.', page: `/dashboard/payments/${ID}` };

function service(answer: () => Promise<Response>, token: string | null = 'tok') {
  const fetch = vi.fn((_url: string, _init?: RequestInit) => answer());
  const docs = createEfacturaDocuments({
    backendUrl: 'http://127.0.0.1:54321/',
    publicKey: 'pk',
    accessToken: async () => token,
    fetch: fetch as unknown as typeof globalThis.fetch
  });
  return { docs, fetch };
}

describe('e-Factura documents', () => {
  it('asks for the problems of an invoice or of its credit note, signed in', async () => {
    const { docs, fetch } = service(async () => new Response(JSON.stringify({ problems: [IBAN] })));
    expect(await docs.problems(ID)).toEqual([IBAN]);
    await docs.problems(ID, 'credit_note');
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([
      `http://127.0.0.1:54321/efactura/v1/invoices/${ID}/problems`,
      `http://127.0.0.1:54321/efactura/v1/invoices/${ID}/problems?kind=credit_note`
    ]);
    expect(fetch.mock.calls[0][1]).toEqual({ headers: { apikey: 'pk', authorization: 'Bearer tok' } });
  });

  it('answers the XML with its file name, and a refusal with the back end’s text and problems', async () => {
    const ok = service(async () => new Response('<Invoice/>', { headers: { 'content-disposition': 'attachment; filename="INV-7.xml"' } }));
    expect(await ok.docs.xml(ID)).toEqual({ fileName: 'INV-7.xml', text: '<Invoice/>' });
    const refused = service(async () => new Response(JSON.stringify({ message: 'Datele lipsesc.', problems: [IBAN] }), { status: 422 }));
    const error = await refused.docs.xml(ID).catch((e) => e);
    expect(error).toBeInstanceOf(DocumentRequestError);
    expect([error.message, error.status, error.problems]).toEqual(['Datele lipsesc.', 422, [IBAN]]);
  });

  it('says so when the back end cannot be reached or nobody is signed in, without asking', async () => {
    const down = service(async () => Promise.reject(new TypeError('fetch failed')));
    await expect(down.docs.problems(ID)).rejects.toThrow(DOCUMENTS_UNREACHABLE);
    const out = service(async () => new Response('{}'), null);
    await expect(out.docs.problems(ID)).rejects.toMatchObject({ status: 401 });
    expect(out.fetch).not.toHaveBeenCalled();
  });
});

describe('the problems at the invoice', () => {
  let app: Record<string, unknown> | null = null;
  afterEach(() => {
    if (app) unmount(app);
    app = null;
    document.body.innerHTML = '';
  });

  async function shown(problems: () => Promise<unknown[]>) {
    app = mount(DocumentProblems, { target: document.body, props: { invoiceId: ID, documents: { problems: vi.fn(problems) as never } } });
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    return document.querySelector('[data-testid="efactura-problems"]');
  }

  it('names each field with a link to its page, but none to the invoice itself', async () => {
    const box = await shown(async () => [IBAN, TOTAL]);
    expect(box?.textContent).toContain('Cont IBAN: Lipsește contul IBAN al școlii.');
    expect(box?.textContent).toContain('Total: Factura are totalul 0 RON.');
    expect(Array.from(box?.querySelectorAll('a') ?? []).map((a) => a.getAttribute('href'))).toEqual(['/dashboard/settings/efactura']);
  });

  it('shows nothing when nothing is missing or the back end does not answer', async () => {
    expect(await shown(async () => [])).toBeNull();
    if (app) unmount(app);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await shown(async () => Promise.reject(new Error('down')))).toBeNull();
    log.mockRestore();
  });
});
