// e-Factura's rows in the database: the working days of the five-day limit, each school's
// documents seen by that school only and written by the back end alone, a sent invoice that no
// longer changes, and the states the window reads.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchoolAndNeighbour, signedUpClient, addSchoolUser, onOlderRelease, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('e-Factura states', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const { one } = be;
  const invoice = async (school, number, date, total = 100) => {
    const student = await one(`insert into public.students (school_id, first_name, last_name)
      values (${lit(school.schoolId)}, 'Ana', 'Pop') returning id`);
    return one(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
      values (${lit(school.schoolId)}, ${lit(student)}, ${lit(number)}, ${lit(date)}, ${total}, ${total}) returning id`);
  };
  // A member of school a with that role, signed in through the official client.
  const member = async (role) => {
    const email = be.email(role.toLowerCase());
    const { client, user } = await signedUpClient(be, email);
    await addSchoolUser(be, user.id, a.schoolId, a.roles[role], email);
    return client;
  };
  const docOf = async (id, kind) => (await be.sql(`select state, jsonb_array_length(answer_reasons), jsonb_array_length(history),
      issue_date::text from public.efactura_documents where invoice_id = ${lit(id)} and kind = ${lit(kind)}`))[0];

  before(async () => {
    ({ a, b } = await makeSchoolAndNeighbour(be, 'efstari'));
  });

  test('Orthodox Easter and the fifth working day after an invoice, holidays and weekends skipped', async () => {
    const easter = await be.sql(`select private.ro_orthodox_easter(y)::text from unnest(array[2024, 2025, 2026, 2027]) y`);
    assert.deepEqual(easter.map((r) => r[0]), ['2024-05-05', '2025-04-20', '2026-04-12', '2027-05-02']);
    // [invoice date, fifth working day]
    const cases = [
      ['2026-12-14', '2026-12-21'], // a plain week: Monday to the next Monday
      ['2026-12-22', '2026-12-30'], // Christmas (25-26) and a weekend
      ['2026-12-29', '2027-01-08'], // New Year (1-2), the weekend, 6-7 January
      ['2027-01-20', '2027-01-27'], // 24 January falls on a Sunday
      ['2026-04-08', '2026-04-17'], // Good Friday, Easter Sunday and Monday
      ['2026-05-27', '2026-06-04'], // Pentecost Monday (1 June) and Children's Day on the same day
      ['2026-08-12', '2026-08-19'], // 15 August on a Saturday
      ['2026-11-26', '2026-12-07'], // 30 November and 1 December
      ['2026-12-19', '2026-12-28'], // an invoice of a Saturday
    ];
    const rows = await be.sql(
      `select d::text, private.ro_working_day_after(d::date, 5)::text from unnest(array[${cases.map(([d]) => lit(d)).join(',')}]) d`,
    );
    assert.deepEqual(rows, cases);
  });

  test('staff read their own school only and cannot write a state; sending is asked through the procedure', async () => {
    const mine = await invoice(a, 'EF-1', '2026-12-01');
    const theirs = await invoice(b, 'EF-1', '2026-12-01');
    await be.sql(`insert into public.efactura_connections (school_id, send_from) values (${lit(a.schoolId)}, '2026-12-01'),
      (${lit(b.schoolId)}, '2026-12-01')`);
    await be.sql(`select private.efactura_queue_due()`);
    const seen = await a.client.from('efactura_documents').select('invoice_id, state');
    assert.equal(seen.error, null);
    assert.deepEqual(seen.data, [{ invoice_id: mine, state: 'queued' }]);
    const forged = await a.client.from('efactura_documents').update({ state: 'accepted' }).eq('invoice_id', mine).select();
    assert.ok(forged.error, 'an update of a state is refused');
    const inserted = await a.client.from('efactura_documents').insert({ school_id: a.schoolId, invoice_id: mine, kind: 'credit_note', state: 'accepted' });
    assert.ok(inserted.error);
    assert.equal(await one(`select state from public.efactura_documents where invoice_id = ${lit(mine)}`), 'queued');
    const other = await a.client.rpc('get_efactura_invoice', { p_invoice_id: theirs, p_today: '2026-12-02' });
    assert.match(other.error?.message ?? '', /Nu aveți acces/);
    const sendOther = await a.client.rpc('efactura_send_invoice', { p_invoice_id: theirs });
    assert.match(sendOther.error?.message ?? '', /Nu aveți acces/);
  });

  test('a sent invoice keeps its fields, with the reason; a refused one may be mended; cancelling stays possible', async () => {
    const id = await invoice(a, 'EF-2', '2026-12-02');
    await be.sql(`select private.efactura_queue_due()`);
    // Staff never update an invoice's row directly; the rule holds for every writer (procedures,
    // the back end, an operator).
    const edit = (total) => be.sql(`update public.student_invoices set base_price = ${total}, total_price = ${total} where id = ${lit(id)}`).then(() => null, (e) => e.message);
    assert.equal(await edit(120), null, 'queued, not uploaded yet: still editable');
    await be.sql(`update public.efactura_documents set state = 'uploaded', upload_index = '77' where invoice_id = ${lit(id)}`);
    assert.match(await edit(130), /Factura a fost transmisă în e-Factura; corecturile se fac prin factură storno\./);
    assert.equal(await one(`select total_price from public.student_invoices where id = ${lit(id)}`), '120.00');
    await be.sql(`update public.efactura_documents set state = 'refused', answer = 'nok',
      answer_reasons = '["Codul fiscal al cumpărătorului lipsește."]' where invoice_id = ${lit(id)}`);
    assert.equal(await edit(140), null, 'a refused one is mended');
    const resent = await a.client.rpc('efactura_send_invoice', { p_invoice_id: id });
    assert.equal(resent.error, null);
    const row = (await be.sql(`select state, upload_index is null, jsonb_array_length(history), history->0->>'upload_index'
      from public.efactura_documents where invoice_id = ${lit(id)}`))[0];
    assert.deepEqual(row, ['queued', 't', '1', '77']);
    const again = await a.client.rpc('efactura_send_invoice', { p_invoice_id: id });
    assert.equal(again.error?.message, 'Factura este deja în e-Factura.');
    await be.sql(`update public.efactura_documents set state = 'accepted' where invoice_id = ${lit(id)}`);
    await be.sql(`update public.student_invoices set deleted_at = now() where id = ${lit(id)}`);
    await be.sql(`select private.efactura_queue_due()`);
    assert.equal(await one(`select state from public.efactura_documents where invoice_id = ${lit(id)} and kind = 'credit_note'`), 'queued');
  });

  test('the list, the detail and the invoices due after five working days', async () => {
    const today = '2026-12-17';
    const ids = {
      old: await invoice(a, 'EF-OLD', '2026-11-20'), // before the first sent date, never sent
      late: await invoice(a, 'EF-LATE', '2026-12-09'), // fifth working day 2026-12-16: past
      due: await invoice(a, 'EF-DUE', '2026-12-10'), // fifth working day today
      fresh: await invoice(a, 'EF-NEW', '2026-12-15'),
      ok: await invoice(a, 'EF-OK', '2026-12-03'),
      bad: await invoice(a, 'EF-BAD', '2026-12-14'),
    };
    await be.sql(`select private.efactura_queue_due()`);
    await be.sql(`update public.efactura_documents set state = 'accepted' where invoice_id = ${lit(ids.ok)}`);
    await be.sql(`update public.efactura_documents set state = 'refused', answer_reasons = '["motiv"]' where invoice_id = ${lit(ids.bad)}`);
    const { data, error } = await a.client.rpc('get_efactura_states', { p_school_id: a.schoolId, p_today: today });
    assert.equal(error, null);
    assert.equal(data.connected, true);
    const state = Object.fromEntries(data.states[0].map((id, i) => [id, data.states[1][i]]));
    assert.deepEqual(
      Object.fromEntries(Object.entries(ids).map(([k, id]) => [k, state[id]])),
      { old: 'not_sent', late: 'overdue', due: 'in_progress', fresh: 'in_progress', ok: 'accepted', bad: 'refused' },
    );
    const due = await a.client.rpc('get_efactura_due', { p_school_id: a.schoolId, p_today: today });
    assert.equal(due.error, null);
    const numbers = due.data.map((r) => r.invoice_number);
    assert.ok(numbers.includes('EF-LATE') && numbers.includes('EF-DUE'), numbers.join());
    assert.ok(!numbers.includes('EF-OLD') && !numbers.includes('EF-NEW') && !numbers.includes('EF-OK'), numbers.join());
    const detail = await a.client.rpc('get_efactura_invoice', { p_invoice_id: ids.old, p_today: today });
    assert.equal(detail.error, null);
    assert.equal(detail.data.can_send, true);
    assert.equal(detail.data.deadline, '2026-11-27');
    const sent = await a.client.rpc('efactura_send_invoice', { p_invoice_id: ids.old });
    assert.equal(sent.error, null);
    const after = await a.client.rpc('get_efactura_invoice', { p_invoice_id: ids.old, p_today: today });
    assert.equal(after.data.state, 'overdue');
    assert.equal(after.data.can_send, false);
  });

  test('a credit note has its own state, deadline and "Retrimite" beside its invoice\'s, on every path', async () => {
    const id = await invoice(a, 'EF-CN', '2026-12-01');
    await be.sql(`select private.efactura_queue_due()`);
    await be.sql(`update public.efactura_documents set state = 'accepted' where invoice_id = ${lit(id)}`);
    // cancelled on 2026-12-04 (Bucharest): the credit note is of that day, kept once queued
    await be.sql(`update public.student_invoices set deleted_at = '2026-12-04T10:00:00Z' where id = ${lit(id)}`);
    await be.sql(`select private.efactura_queue_due()`);
    assert.deepEqual(await docOf(id, 'credit_note'), ['queued', '0', '0', '2026-12-04']);
    await be.sql(`update public.efactura_documents set state = 'refused', answer = 'nok', upload_index = '91',
      answer_reasons = '["E: [BR-RO-010] motiv"]' where invoice_id = ${lit(id)} and kind = 'credit_note'`);
    const detail = await a.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: '2026-12-17' });
    assert.equal(detail.error, null);
    assert.equal(detail.data.state, 'accepted');
    assert.equal(detail.data.can_resend, false);
    assert.deepEqual(detail.data.credit_note, { state: 'refused', issue_date: '2026-12-04', deadline: '2026-12-11', can_resend: true });
    // the list of a school's live invoices leaves out the cancelled one; a live invoice whose
    // plan was cut by a withdrawal shows both states, checked below through get_efactura_due
    const due = await a.client.rpc('get_efactura_due', { p_school_id: a.schoolId, p_today: '2026-12-17' });
    const line = due.data.find((r) => r.invoice_id === id);
    assert.deepEqual([line.kind, line.state, line.deadline], ['credit_note', 'refused', '2026-12-11']);

    const secretary = await member('Secretary');
    const instructor = await member('Instructor');
    const refusedFor = async (client, kind) => (await client.rpc('efactura_send_invoice', { p_invoice_id: id, p_kind: kind })).error?.message ?? null;
    assert.match(await refusedFor(instructor, 'credit_note'), /Doar administratorul sau secretariatul/);
    assert.equal(await refusedFor(secretary, 'invoice'), 'Factura este deja în e-Factura.');
    assert.equal(await refusedFor(secretary, 'storno'), 'Tipul documentului nu este cunoscut.');
    assert.equal(await refusedFor(secretary, 'credit_note'), null);
    // "Retrimite" puts the refusal's reasons aside at once, into the history
    assert.deepEqual(await docOf(id, 'credit_note'), ['queued', '0', '1', '2026-12-04']);
    assert.equal(await refusedFor(a.client, 'credit_note'), 'Factura storno este deja în e-Factura.');
    const after = await a.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: '2026-12-17' });
    assert.deepEqual([after.data.credit_note.state, after.data.credit_note.can_resend], ['overdue', false]);
    // two members pressing "Retrimite" at once: it is queued once, the other is told it already is
    await be.sql(`update public.efactura_documents set state = 'refused' where invoice_id = ${lit(id)} and kind = 'credit_note'`);
    const both = await Promise.all([refusedFor(a.client, 'credit_note'), refusedFor(secretary, 'credit_note')]);
    assert.deepEqual(both.sort(), ['Factura storno este deja în e-Factura.', null].sort());
    assert.deepEqual(await docOf(id, 'credit_note'), ['queued', '0', '2', '2026-12-04']);
    // the service role (the back end) may ask too; another school's staff may not
    await be.sql(`update public.efactura_documents set state = 'refused' where invoice_id = ${lit(id)} and kind = 'credit_note'`);
    assert.equal((await be.serviceClient().rpc('efactura_send_invoice', { p_invoice_id: id, p_kind: 'credit_note' })).error, null);
    assert.match((await b.client.rpc('efactura_send_invoice', { p_invoice_id: id, p_kind: 'credit_note' })).error?.message ?? '', /Nu aveți acces/);
  });

  test('the list shows a credit note beside its invoice, and an invoice lacking data names the fields', async () => {
    const today = '2026-12-17';
    const withdrawn = await invoice(a, 'EF-WD', '2026-12-01', 1200);
    const lacking = await invoice(a, 'EF-LIPSA', '2026-12-15');
    const lateLacking = await invoice(a, 'EF-LIPSA-VECHE', '2026-12-03');
    await be.sql(`select private.efactura_queue_due()`);
    await be.sql(`update public.efactura_documents set state = 'accepted' where invoice_id = ${lit(withdrawn)}`);
    await be.sql(`insert into public.efactura_documents (school_id, invoice_id, kind, state, issue_date)
      values (${lit(a.schoolId)}, ${lit(withdrawn)}, 'credit_note', 'uploaded', '2026-12-16')`);
    // the sender kept what the document lacks on the row
    await be.sql(`update public.efactura_documents set problems = '[{"field":"Stradă","message":"Lipsește adresa cursantului.","page":"/x"},
        {"field":"Oraș","message":"Lipsește localitatea cursantului.","page":"/x"}]'
      where invoice_id in (${lit(lacking)}, ${lit(lateLacking)})`);
    const { data, error } = await a.client.rpc('get_efactura_states', { p_school_id: a.schoolId, p_today: today });
    assert.equal(error, null);
    const [ids, codes, credit, missing] = data.states;
    const at = (id) => [codes[ids.indexOf(id)], credit[ids.indexOf(id)], missing[ids.indexOf(id)]];
    assert.deepEqual(at(withdrawn), ['accepted', 'in_progress', null]);
    // past its deadline too: what must be filled in is said first
    assert.deepEqual(at(lacking), ['incomplete', null, 'Oraș, Stradă']);
    assert.deepEqual(at(lateLacking), ['incomplete', null, 'Oraș, Stradă']);
    const detail = await a.client.rpc('get_efactura_invoice', { p_invoice_id: lacking, p_today: today });
    assert.equal(detail.data.state, 'incomplete');
    assert.equal(detail.data.documents[0].missing, 'Oraș, Stradă');
    const due = await a.client.rpc('get_efactura_due', { p_school_id: a.schoolId, p_today: today });
    const line = due.data.find((r) => r.invoice_id === lateLacking);
    assert.deepEqual([line.kind, line.state, line.missing], ['invoice', 'incomplete', 'Oraș, Stradă']);
  });

  test('a failed try says in Romanian why it waits and when it tries again; the English text stays for the log', async () => {
    const id = await invoice(a, 'EF-503', '2026-12-03');
    await be.sql(`select private.efactura_queue_due()`);
    await be.sql(`update public.efactura_documents set last_error = 'the national system answered HTTP 503',
      waiting_reason = 'Sistemul național are o problemă temporară (HTTP 503).', next_try_at = '2026-12-17T08:41:00Z'
      where invoice_id = ${lit(id)}`);
    const [doc] = (await a.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: '2026-12-17' })).data.documents;
    assert.equal(doc.waiting_reason, 'Sistemul național are o problemă temporară (HTTP 503).');
    assert.equal(Date.parse(doc.next_try_at), Date.parse('2026-12-17T08:41:00Z'));
    // a row an earlier release failed, with no Romanian reason kept: still said in Romanian
    await be.sql(`update public.efactura_documents set waiting_reason = null where invoice_id = ${lit(id)}`);
    const [older] = (await a.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: '2026-12-17' })).data.documents;
    assert.equal(older.waiting_reason, 'Sistemul național nu a putut fi contactat.');
    // an upload whose answer was lost is not tried again on a timer: its note says what is known
    await be.sql(`update public.efactura_documents set state = 'sending', sending_started_at = now(), attempts = 1,
      last_error = 'Trimiterea din 17.12.2026 10:40 nu a primit răspuns; se caută în lista de mesaje ANAF.',
      waiting_reason = 'Sistemul național nu a răspuns la timp.' where invoice_id = ${lit(id)}`);
    const [lost] = (await a.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: '2026-12-17' })).data.documents;
    assert.deepEqual([lost.state, lost.waiting_reason], ['sending', null]);
    assert.match(lost.last_error, /se caută în lista de mesaje ANAF/);
  });

  test('an invoice of 0 RON is not due: not queued, not listed, not sent by hand', async () => {
    const zero = await invoice(a, 'EF-ZERO', '2026-12-01', 0);
    await be.sql(`select private.efactura_queue_due()`);
    assert.equal(await docOf(zero, 'invoice'), undefined);
    const states = (await a.client.rpc('get_efactura_states', { p_school_id: a.schoolId, p_today: '2027-01-20' })).data.states;
    assert.equal(states[1][states[0].indexOf(zero)], 'not_sent');
    const due = (await a.client.rpc('get_efactura_due', { p_school_id: a.schoolId, p_today: '2027-01-20' })).data;
    assert.ok(!due.some((r) => r.invoice_id === zero));
    const detail = (await a.client.rpc('get_efactura_invoice', { p_invoice_id: zero, p_today: '2027-01-20' })).data;
    assert.deepEqual([detail.state, detail.zero_total, detail.can_send], ['not_sent', true, false]);
    const sent = await a.client.rpc('efactura_send_invoice', { p_invoice_id: zero });
    assert.equal(sent.error?.message, 'Factura are totalul 0 RON: nu se transmite în e-Factura.');
    // queued, then mended to 0 RON before its first try: out of the queue
    const mended = await invoice(a, 'EF-ZERO-2', '2026-12-01', 100);
    await be.sql(`select private.efactura_queue_due()`);
    assert.equal((await docOf(mended, 'invoice'))[0], 'queued');
    await be.sql(`update public.student_invoices set total_price = 0, base_price = 0 where id = ${lit(mended)}`);
    await be.sql(`select private.efactura_queue_due()`);
    assert.equal(await docOf(mended, 'invoice'), undefined);
  });

  test('a payment on an instalment a sent credit note covers is not voided, with the reason; before sending it is', async () => {
    const id = await invoice(a, 'EF-RATE', '2026-12-01', 1200);
    const student = await one(`select student_id from public.student_invoices where id = ${lit(id)}`);
    const plan = await be.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status)
      values (${lit(a.schoolId)}, ${lit(id)}, 1, 600, '2026-12-01', 300, 'cancelled'),
             (${lit(a.schoolId)}, ${lit(id)}, 2, 600, '2027-01-01', 0, 'cancelled') returning id`);
    const pay = async () => {
      const p = await one(`insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method)
        values (${lit(a.schoolId)}, ${lit(student)}, ${lit(plan[0][0])}, 100, '2026-12-01', 'cash') returning id`);
      await be.sql(`insert into public.payment_allocations (school_id, payment_id, payment_schedule_id, amount)
        values (${lit(a.schoolId)}, ${lit(p)}, ${lit(plan[0][0])}, 100)`);
      return p;
    };
    const first = await pay();
    const second = await pay();
    await be.sql(`insert into public.efactura_documents (school_id, invoice_id, kind, state) values
      (${lit(a.schoolId)}, ${lit(id)}, 'invoice', 'accepted'), (${lit(a.schoolId)}, ${lit(id)}, 'credit_note', 'queued')`);
    // not sent yet: the credit note is made from the books as they are
    assert.equal((await a.client.rpc('void_payment', { p_payment_id: first, p_reason: 'greșeală' })).error, null);
    await be.sql(`update public.efactura_documents set state = 'accepted' where invoice_id = ${lit(id)} and kind = 'credit_note'`);
    const refused = await a.client.rpc('void_payment', { p_payment_id: second, p_reason: 'greșeală' });
    assert.equal(refused.error?.message,
      'Plata nu poate fi anulată: rata anulată pe care o acoperă este cuprinsă în factura storno transmisă în e-Factura.');
    assert.equal(refused.error?.hint, 'efactura_credit_note_sent');
    // every writer, the back end's role and the superuser's statements among them
    assert.ok((await be.serviceClient().rpc('void_payment', { p_payment_id: second, p_reason: 'x' })).error);
    await assert.rejects(be.sql(`update public.payment_schedule set paid_amount = 0 where id = ${lit(plan[0][0])}`), /factura storno transmisă/);
    assert.deepEqual(await be.sql(`select paid_amount::text from public.payment_schedule where id = ${lit(plan[0][0])}`), [['200.00']]);
    assert.equal(await one(`select voided_at is null from public.payments where id = ${lit(second)}`), 't');
  });

  test('the rows of the earlier release: a credit note gets its day, a queued invoice of 0 RON leaves the queue', async () => {
    await onOlderRelease('0430', async (older, upgrade) => {
      const sid = lit((await older.sql(`insert into public.schools (name) values ('Școala Veche') returning id`))[0][0]);
      const student = (await older.sql(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Ana', 'Pop') returning id`))[0][0];
      const add = async (number, total, deleted = 'null') => (await older.sql(`insert into public.student_invoices
        (school_id, student_id, invoice_number, invoice_date, base_price, total_price, deleted_at)
        values (${sid}, ${lit(student)}, ${lit(number)}, '2026-11-02', ${total}, ${total}, ${deleted}) returning id`))[0][0];
      const zero = await add('V-0', 0);
      const sentZero = await add('V-0S', 0);
      const cancelled = await add('V-1', 100, `'2026-11-05T09:00:00Z'`);
      await older.sql(`insert into public.efactura_documents (school_id, invoice_id, kind, state, attempts, upload_index) values
        (${sid}, ${lit(zero)}, 'invoice', 'queued', 0, null), (${sid}, ${lit(sentZero)}, 'invoice', 'uploaded', 1, '77'),
        (${sid}, ${lit(cancelled)}, 'invoice', 'accepted', 1, '78'), (${sid}, ${lit(cancelled)}, 'credit_note', 'queued', 0, null)`);
      const now = await upgrade();
      const rows = await now.sql(`select i.invoice_number, d.kind, d.state, coalesce(d.issue_date::text, '') from public.efactura_documents d
        join public.student_invoices i on i.id = d.invoice_id where d.school_id = ${sid} order by 1, 2`);
      assert.deepEqual(rows, [
        ['V-0S', 'invoice', 'uploaded', ''],
        ['V-1', 'credit_note', 'queued', '2026-11-05'],
        ['V-1', 'invoice', 'accepted', ''],
      ]);
    });
  });
});
