// @vitest-environment jsdom
// The e-Factura part of an invoice's page: the invoice and its credit note each with its own
// state, deadline and "Retrimite"; what a document lacks; why a late one waits and when it tries
// again; the refusal's reasons gone as soon as "Retrimite" is pressed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, clearPage, settleTurns, showPage } from '$lib/testing/components';
import type { EfacturaDetail } from './efactura';
import type { EfacturaDocument } from './states';

const deps = vi.hoisted(() => ({
  loadEfacturaDetail: vi.fn(),
  sendInvoice: vi.fn(),
  downloadStored: vi.fn(),
  showToast: vi.fn()
}));

vi.mock('$lib/shell/toasts', () => ({ showToast: deps.showToast }));
vi.mock('./efactura', async () => ({
  ...(await import('./states')),
  loadEfacturaDetail: deps.loadEfacturaDetail,
  sendInvoice: deps.sendInvoice,
  downloadStored: deps.downloadStored
}));

import EfacturaPanel from './EfacturaPanel.svelte';

const doc = (over: Partial<EfacturaDocument>): EfacturaDocument => ({
  id: 'd',
  kind: 'invoice',
  state: 'queued',
  upload_index: null,
  reasons: [],
  last_error: null,
  xml_object: null,
  answer_object: null,
  answered_at: null,
  ...over
});

const detail = (over: Partial<EfacturaDetail>): EfacturaDetail => ({
  state: 'in_progress',
  deadline: '2026-12-21',
  connected: true,
  send_from: '2026-12-01',
  can_send: false,
  can_resend: false,
  credit_note: null,
  documents: [],
  ...over
});

const show = () => showPage(EfacturaPanel, { invoiceId: 'inv-1', invoiceNumber: 'F-1' }, 10);
const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const buttons = (within: Element | null = document.body) =>
  [...(within?.querySelectorAll('button') ?? [])].map((b) => b.textContent?.trim());

beforeEach(() => {
  deps.loadEfacturaDetail.mockReset();
  deps.sendInvoice.mockReset();
  deps.sendInvoice.mockResolvedValue(undefined);
});
afterEach(clearPage);

describe('EfacturaPanel', () => {
  it('shows a refused credit note beside its accepted invoice, with its own deadline, reasons and "Retrimite"', async () => {
    deps.loadEfacturaDetail.mockResolvedValue(
      detail({
        state: 'accepted',
        credit_note: { state: 'refused', issue_date: '2026-12-04', deadline: '2026-12-11', can_resend: true },
        documents: [
          doc({ kind: 'invoice', state: 'accepted', upload_index: '5001', xml_object: 'a.xml', answer_object: 'a.zip' }),
          doc({ kind: 'credit_note', state: 'refused', upload_index: '5002', reasons: ['E: [BR-RO-010] motiv'] })
        ]
      })
    );
    await show();
    const credit = document.querySelector('[data-testid="efactura-credit-note"]');
    expect(credit?.querySelector('[data-testid="efactura-state"]')?.textContent).toBe('Respinsă');
    expect(text('efactura-credit-note')).toContain('Termen de transmitere: 11.12.2026');
    expect(text('efactura-credit-note-reasons')).toBe('Motivele respingerii: E: [BR-RO-010] motiv');
    expect(buttons(credit)).toEqual(['Retrimite']);
    // the invoice itself is accepted: nothing to resend there
    expect(buttons()).toEqual(['Descarcă XML', 'Descarcă răspunsul ANAF', 'Retrimite']);

    // "Retrimite" of the credit note: its reasons go at once, before the page reads again
    let reread: (value: EfacturaDetail) => void = () => {};
    deps.loadEfacturaDetail.mockReturnValue(new Promise((resolve) => (reread = resolve)));
    (credit?.querySelector('button') as HTMLButtonElement).click();
    await settleTurns(10);
    expect(deps.sendInvoice).toHaveBeenCalledWith('inv-1', 'credit_note');
    expect(text('efactura-credit-note-reasons')).toBeNull();
    expect(text('efactura-credit-note-state')).toBe('În așteptare pentru trimitere.');
    reread(detail({ state: 'accepted', documents: [] }));
    await settleTurns(10);
  });

  it.each([
    [
      'a document lacking data names the fields to fill in',
      detail({ state: 'incomplete', documents: [doc({ missing: 'Oraș, Stradă', problems: [] } as Partial<EfacturaDocument>)] }),
      'Date lipsă',
      'Nu poate fi transmisă până nu completați: Oraș, Stradă.'
    ],
    [
      'a late document says in Romanian why it waits and when it tries again',
      detail({
        state: 'overdue',
        documents: [
          doc({
            last_error: 'the national system answered HTTP 503',
            waiting_reason: 'Sistemul național are o problemă temporară (HTTP 503).',
            next_try_at: '2026-12-18T07:41:00Z'
          })
        ]
      }),
      'Depășit termenul',
      'Sistemul național are o problemă temporară (HTTP 503). Se reîncearcă automat pe 18.12.2026, ora 09:41.'
    ]
  ])('%s', async (_, answer, badge, line) => {
    deps.loadEfacturaDetail.mockResolvedValue(answer);
    await show();
    expect(document.querySelector('[data-testid="efactura-state"]')?.textContent).toBe(badge);
    expect(text('efactura-document-state')).toBe(line);
    expect(document.body.textContent).not.toContain('the national system');
  });

  it('an invoice of 0 RON says it is not sent and offers no "Trimite"', async () => {
    deps.loadEfacturaDetail.mockResolvedValue(detail({ state: 'not_sent', zero_total: true, can_send: false }));
    await show();
    expect(text('efactura-zero-total')).toBe('Factura are totalul 0 RON: nu se transmite în e-Factura.');
    expect(buttons()).toEqual([]);
  });

  it('a state that cannot be read is said with "Reîncearcă", which reads it again', async () => {
    deps.loadEfacturaDetail.mockRejectedValueOnce(new Error('Starea e-Factura a facturii nu a putut fi citită.'));
    deps.loadEfacturaDetail.mockResolvedValueOnce(detail({ state: 'not_sent', can_send: true }));
    await show();
    expect(document.querySelector('[data-load-failed]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
      'Starea e-Factura a facturii nu a putut fi citită. Reîncearcă'
    );
    buttonByText('Reîncearcă').click();
    await settleTurns(10);
    expect(document.querySelector('[data-load-failed]')).toBeNull();
    expect(buttons()).toEqual(['Trimite']);
  });
});
