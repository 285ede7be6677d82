import { describe, expect, it } from 'vitest';
import {
  EFACTURA_STATE_LABELS,
  STATES_LOAD_FAILED,
  documentStateText,
  dueLine,
  efacturaStateLabel,
  statesFromAnswer,
  storedFileName
} from './states';

describe('the e-Factura states in words', () => {
  it('names each state as the list and the detail show it; an unknown code never reads as accepted', () => {
    expect(EFACTURA_STATE_LABELS).toEqual({
      not_sent: 'Netransmisă',
      in_progress: 'În curs',
      accepted: 'Acceptată',
      refused: 'Respinsă',
      overdue: 'Depășit termenul'
    });
    for (const unknown of ['queued', 'ok', '', null, undefined, 3]) expect(efacturaStateLabel(unknown)).toBe('Netransmisă');
  });

  it.each([
    [{ state: 'accepted', upload_index: '5001', last_error: null }, 'Acceptată de sistemul național (index 5001).'],
    [{ state: 'refused', upload_index: '5002', last_error: null }, 'Respinsă de sistemul național (index 5002).'],
    [{ state: 'uploaded', upload_index: '5003', last_error: null }, 'Trimisă (index 5003); se așteaptă răspunsul sistemului național.'],
    [{ state: 'sending', upload_index: null, last_error: 'Trimiterea din 18.12.2026 09:12 nu a primit răspuns.' },
      'Se verifică la ANAF. Trimiterea din 18.12.2026 09:12 nu a primit răspuns.'],
    [{ state: 'queued', upload_index: null, last_error: null }, 'În așteptare pentru trimitere.'],
    [{ state: 'queued', upload_index: null, last_error: 'HTTP 500' }, 'În așteptare; trimiterea se reîncearcă automat.']
  ] as const)('a document %o reads %s', (doc, text) => {
    expect(documentStateText(doc)).toBe(text);
  });

  it('reads the list answer into a state per invoice and refuses an answer of another shape', () => {
    const states = statesFromAnswer({ connected: true, send_from: '2026-12-01', states: [['a', 'b', 'c'], ['accepted', 'overdue', 'later']] });
    expect(states.connected).toBe(true);
    expect(states.sendFrom).toBe('2026-12-01');
    expect([...states.byInvoice]).toEqual([
      ['a', 'accepted'],
      ['b', 'overdue'],
      ['c', 'not_sent']
    ]);
    for (const bad of [null, {}, { states: [['a'], []] }, { states: [['a']] }]) expect(() => statesFromAnswer(bad)).toThrow(STATES_LOAD_FAILED);
  });

  it('words the warning of an invoice due today or late, with the days past its fifth working day', () => {
    const item = { invoice_id: 'i1', invoice_number: 'F-7', invoice_date: '2026-12-09', state: 'in_progress', student_name: 'Pop Ana' };
    expect(dueLine({ ...item, deadline: '2026-12-17' }, '2026-12-17')).toEqual({
      key: 'efactura-i1',
      href: '/dashboard/payments/i1',
      what: 'Factura F-7 (Pop Ana) nu este acceptată în e-Factura',
      when: 'termen azi',
      tone: 'today'
    });
    expect(dueLine({ ...item, deadline: '2026-12-16' }, '2026-12-17').when).toBe('termen depășit de o zi');
    const refused = dueLine({ ...item, state: 'refused', student_name: null, deadline: '2026-12-10' }, '2026-12-17');
    expect(refused.what).toBe('Factura F-7 nu este acceptată în e-Factura, respinsă');
    expect(refused.when).toBe('termen depășit de 7 zile');
    expect(refused.tone).toBe('late');
  });

  it('names the downloaded files by the invoice number, without characters a file name cannot hold', () => {
    expect(storedFileName('F-12', 'invoice', false)).toBe('F-12.xml');
    expect(storedFileName('F/12 ă', 'credit_note', true)).toBe('F_12_ă-storno-raspuns-ANAF.zip');
  });
});
