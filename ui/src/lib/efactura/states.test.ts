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
      incomplete: 'Date lipsă',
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
    [{ state: 'queued', upload_index: null, last_error: 'HTTP 500' }, 'În așteptare; trimiterea se reîncearcă automat.'],
    // what the school must fill in comes before anything else of a queued document
    [{ state: 'queued', upload_index: null, last_error: null, missing: 'Oraș, Stradă' }, 'Nu poate fi transmisă până nu completați: Oraș, Stradă.'],
    // a failed try: why it waits, in Romanian, and when it is tried again on the school's clock
    [
      { state: 'queued', upload_index: null, last_error: 'the national system answered HTTP 503', waiting_reason: 'Sistemul național are o problemă temporară (HTTP 503).', next_try_at: '2026-12-18T07:41:10Z' },
      'Sistemul național are o problemă temporară (HTTP 503). Se reîncearcă automat pe 18.12.2026, ora 09:41.'
    ],
    [
      { state: 'uploaded', upload_index: '5004', last_error: 'x', waiting_reason: 'Sistemul național nu a răspuns la timp.', next_try_at: '2026-07-01T21:30:00Z' },
      'Sistemul național nu a răspuns la timp. Se reîncearcă automat pe 02.07.2026, ora 00:30.'
    ]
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
    for (const bad of [null, {}, { states: [['a'], []] }, { states: [['a']] }, { states: [['a'], ['accepted'], 'x'] }])
      expect(() => statesFromAnswer(bad)).toThrow(STATES_LOAD_FAILED);
  });

  it('reads beside each invoice its credit note\'s own state and the fields its document lacks', () => {
    const states = statesFromAnswer({
      connected: true,
      send_from: null,
      states: [
        ['a', 'b', 'c'],
        ['accepted', 'incomplete', 'refused'],
        ['refused', null, 'newer'],
        [null, 'Oraș, Stradă', null]
      ]
    });
    expect([...states.byInvoice.values()]).toEqual(['accepted', 'incomplete', 'refused']);
    expect([...states.creditNotes]).toEqual([
      ['a', 'refused'],
      ['c', 'not_sent']
    ]);
    expect([...states.missing]).toEqual([['b', 'Oraș, Stradă']]);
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
    // a credit note has a line of its own, beside its invoice's
    const credit = dueLine({ ...item, kind: 'credit_note', state: 'refused', deadline: '2026-12-16' }, '2026-12-17');
    expect(credit.key).toBe('efactura-storno-i1');
    expect(credit.what).toBe('Factura storno a facturii F-7 (Pop Ana) nu este acceptată în e-Factura, respinsă');
    const missing = dueLine({ ...item, state: 'incomplete', missing: 'Oraș, Stradă', deadline: '2026-12-17' }, '2026-12-17');
    expect(missing.what).toBe('Factura F-7 (Pop Ana) nu este acceptată în e-Factura, lipsesc: Oraș, Stradă');
  });

  it('names the downloaded files by the invoice number, without characters a file name cannot hold', () => {
    expect(storedFileName('F-12', 'invoice', false)).toBe('F-12.xml');
    expect(storedFileName('F/12 ă', 'credit_note', true)).toBe('F_12_ă-storno-raspuns-ANAF.zip');
  });
});
