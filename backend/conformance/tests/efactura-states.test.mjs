// e-Factura's rows in the database: the working days of the five-day limit, each school's
// documents seen by that school only and written by the back end alone, a sent invoice that no
// longer changes, and the states the window reads.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchoolAndNeighbour, lit, skipWithoutPg } from '../lib/backend.mjs';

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
});
