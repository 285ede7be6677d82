// An invoice's figures are worked out once, in the database: its total from its base price and
// discount (held on every path that writes an invoice), the plan of a preset, and what its
// instalments add up to, what was paid and what is left, which every page reads.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { suiteBackend, ok, makeSchool, lit, skipWithoutPg, onOlderRelease, repoRoot } from '../lib/backend.mjs';

const rules = JSON.parse(readFileSync(`${repoRoot}/config/money-rules.json`, 'utf8'));
const REFUSAL = /^Totalul facturii este [0-9.]+,\d\d RON, dar prețul de bază [0-9.]+,\d\d RON (fără reducere|cu reducerea de [0-9.,]+(%| RON)) dă [0-9.]+,\d\d RON\.$/;

describe('invoice figures', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let school;
  let student;
  let userId;
  let n = 0;
  const invoice = (fields = {}) => ({
    school_id: school.schoolId, student_id: student, invoice_number: `FG-${++n}`, invoice_date: '2026-03-01',
    base_price: 1500, discount_type: 'percent', discount_value: 10, total_price: 1350, ...fields,
  });
  const refused = async (query, what) => {
    const { data, error } = await query;
    assert.ok(error, `${what}: accepted ${JSON.stringify(data)}`);
    assert.equal(error.code, '23514', `${what}: ${JSON.stringify(error)}`);
    assert.match(error.message, REFUSAL, what);
    return error.message;
  };

  before(async () => {
    school = await makeSchool(be, be.email('cifre'));
    student = (await be.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(school.schoolId)}, 'Ana', 'Pop') returning id`))[0][0];
    userId = (await be.sql(`select id from public.users where auth_id = ${lit(school.user.id)}`))[0][0];
  });

  test('the total and the plan of a preset give the cases the interface previews', async () => {
    const totals = rules.invoice_total.map((c) => `(${lit(c.case)}, private.invoice_total(${c.base}, ${lit(c.discount_type)}, ${c.discount_value})::float8)`);
    for (const [name, total] of await be.sql(`select * from (values ${totals.join(', ')}) v`)) {
      assert.equal(Number(total), rules.invoice_total.find((c) => c.case === name).total, name);
    }
    for (const c of rules.preset_plan) {
      const rows = await be.sql(`select amount::float8, due_date::text from private.preset_plan(${c.total}, ${lit(JSON.stringify(c.installments))}::jsonb, ${lit(c.start)})`);
      assert.deepEqual(rows.map(([amount, due]) => ({ amount: Number(amount), due_date: due })), c.plan, c.case);
    }
  });

  test('a total that is not the base price less its discount is refused on every path, with the figures', async () => {
    const message = await refused(school.client.from('student_invoices').insert(invoice({ total_price: 1300 })), 'staff, REST');
    assert.equal(message, 'Totalul facturii este 1.300,00 RON, dar prețul de bază 1.500,00 RON cu reducerea de 10% dă 1.350,00 RON.');
    await refused(be.serviceClient().from('student_invoices').insert(invoice({ discount_type: 'fixed', discount_value: 150.5, total_price: 1350 })), 'service role, REST');
    await refused(school.client.rpc('create_invoice_with_schedule', {
      p_invoice: invoice({ total_price: 1349.99 }), p_installments: [{ installment_number: 1, amount: 1349.99, due_date: '2026-03-01' }],
    }), 'the procedure');
    // half a ban: 0,03 less 50 % is 0,02, not 0,01
    await refused(school.client.from('student_invoices').insert(invoice({ base_price: 0.03, discount_value: 50, total_price: 0.01 })), 'half a ban');
    await refused(be.serviceClient().from('student_invoices').insert(invoice({ discount_type: null, discount_value: 0, total_price: 1350 })), 'no discount');

    // By the rule it goes in; an update that breaks it is refused, one that keeps it goes through.
    const kept = await ok(school.client.from('student_invoices').insert(invoice()).select('id').single());
    await refused(be.serviceClient().from('student_invoices').update({ discount_value: 20 }).eq('id', kept.id), 'service role, update');
    await assert.rejects(be.sql(`update public.student_invoices set total_price = 1000 where id = ${lit(kept.id)}`), /Totalul facturii este 1\.000,00 RON, dar prețul de bază 1\.500,00 RON cu reducerea de 10% dă 1\.350,00 RON\./, 'the operator');
    await ok(be.serviceClient().from('student_invoices').update({ discount_value: 20, total_price: 1200 }).eq('id', kept.id));
    // staff never change an invoice's row
    const staff = await school.client.from('student_invoices').update({ total_price: 1 }).eq('id', kept.id);
    assert.equal(staff.error?.code, '42501', JSON.stringify(staff));
    assert.equal(await be.one(`select total_price::text from public.student_invoices where id = ${lit(kept.id)}`), '1200.00');
    assert.equal(await be.one(`select count(*) from public.student_invoices where school_id = ${lit(school.schoolId)}`), '1');
  });

  test('the procedure makes the total, and the plan of the preset it names', async () => {
    const [[preset]] = await be.sql(`insert into public.payment_presets (school_id, name, installments) values (${lit(school.schoolId)}, 'Trei rate',
      '[{"label":"1","percent":33.33,"due_days":0},{"label":"2","percent":33.33,"due_days":30},{"label":"3","percent":33.34,"due_days":45}]') returning id`);
    const made = await ok(school.client.rpc('create_invoice_with_schedule', {
      p_invoice: invoice({ base_price: 1143.43, discount_value: 12.5, total_price: null, payment_preset_id: preset, schedule_start: '2025-03-01' }),
      p_installments: null,
    }));
    assert.equal(made.total_price, 1000.5);
    const plan = await be.sql(`select amount::text, due_date::text from public.payment_schedule where student_invoice_id = ${lit(made.id)} order by installment_number`);
    assert.deepEqual(plan, [['333.47', '2025-03-01'], ['333.47', '2025-03-31'], ['333.56', '2025-04-15']]);
    // a plan sent that is not the preset's is refused, naming both
    const { error } = await school.client.rpc('create_invoice_with_schedule', {
      p_invoice: invoice({ base_price: 1000, discount_type: null, discount_value: 0, total_price: 1000, payment_preset_id: preset }),
      p_installments: [{ installment_number: 1, amount: 500, due_date: '2026-03-01' }, { installment_number: 2, amount: 500, due_date: '2026-04-01' }],
    });
    assert.equal(error?.code, '22023', JSON.stringify(error));
    assert.equal(error.message, 'Ratele trimise (500,00 + 500,00 RON) nu sunt cele ale structurii de plată pentru totalul de 1.000,00 RON (333,30 + 333,30 + 333,40 RON).');
  });

  test("paid, left and owed over 1 and 24 instalments, a withdrawal after partial payments and a voided payment; the school's sums agree", async () => {
    const c = school.client;
    const plan = (total, count) => {
      const each = Math.round((total * 100) / count);
      return Array.from({ length: count }, (_, i) => ({
        installment_number: i + 1, amount: (i < count - 1 ? each : total * 100 - each * (count - 1)) / 100, due_date: `2026-${String(1 + (i % 12)).padStart(2, '0')}-10`,
      }));
    };
    const make = async (base, count) => (await ok(c.rpc('create_invoice_with_schedule', {
      p_invoice: invoice({ base_price: base, discount_type: null, discount_value: 0, total_price: base }), p_installments: plan(base, count),
    }))).id;
    const pay = (id, amount) => ok(c.rpc('record_payment', {
      p_school_id: school.schoolId, p_invoice_id: id, p_amount: amount, p_payment_date: '2026-02-01', p_method: 'cash',
      p_receipt_number: `R-${++n}`, p_notes: null, p_created_by: userId,
    }));
    const one = await make(2850, 1);
    const many = await make(2850, 24);
    const quit = await make(900, 3);
    const voided = await make(600, 2);
    await pay(one, 1000);
    await pay(many, 250);
    await pay(quit, 450);
    // the withdrawal cancels what was not yet paid
    await be.sql(`update public.payment_schedule set status = 'cancelled' where student_invoice_id = ${lit(quit)} and status is distinct from 'paid'`);
    const wrong = await pay(voided, 400);
    await ok(c.rpc('void_payment', { p_payment_id: wrong.id, p_reason: 'greșeală' }));
    await pay(voided, 100);

    const figures = await ok(c.rpc('get_invoice_figures', { p_school_id: school.schoolId, p_invoice_ids: [one, many, quit, voided], p_today: '2026-03-01' }));
    const byId = Object.fromEntries(figures.map((f) => [f.invoice_id, [f.planned, f.paid, f.remaining, f.owed, f.overdue]]));
    assert.deepEqual(byId[one], [2850, 1000, 1850, 1850, 1850]);
    assert.deepEqual(byId[many], [2850, 250, 2600, 2600, 4 * 118.75 - 250]);
    assert.deepEqual(byId[quit], [900, 450, 0, 0, 0]);
    assert.deepEqual(byId[voided], [600, 100, 500, 500, 500]);
    // without ids: all the school's live invoices; the dashboard's and the reports' money is their sum
    const all = await ok(c.rpc('get_invoice_figures', { p_school_id: school.schoolId, p_today: '2026-03-01' }));
    assert.ok(all.length >= 4);
    const sum = (key) => all.reduce((bani, f) => bani + Math.round(f[key] * 100), 0) / 100;
    const [totals] = await ok(c.rpc('get_school_payment_totals', { p_school_id: school.schoolId, p_today: '2026-03-01' }));
    assert.deepEqual([totals.outstanding, totals.overdue_outstanding], [sum('owed'), sum('overdue')]);
    const dashboard = await ok(c.rpc('get_dashboard_figures', { p_school_id: school.schoolId, p_today: '2026-03-01' }));
    assert.equal(Number(dashboard.overdue_outstanding), sum('overdue'));
    assert.ok(sum('overdue') > 0);
    // the invoice list's status says the same: paid when nothing is left, overdue when a due rest is unpaid
    const columns = await ok(c.rpc('get_invoice_list_columns', { p_school_id: school.schoolId, p_today: '2026-03-01' }));
    const status = Object.fromEntries(columns[0].map((id, i) => [id, ['pending', 'paid', 'overdue'][columns[10][i]]]));
    for (const f of all.filter((x) => x.planned > 0)) {
      assert.equal(status[f.invoice_id], f.remaining <= 0 ? 'paid' : f.overdue > 0 ? 'overdue' : 'pending', f.invoice_id);
    }
    assert.deepEqual([one, many, quit, voided].map((id) => status[id]), ['overdue', 'overdue', 'paid', 'overdue']);
    const stranger = await makeSchool(be, be.email('straina'));
    const { error } = await stranger.client.rpc('get_invoice_figures', { p_school_id: school.schoolId });
    assert.ok(error, 'another school read the figures');
  });

  test("an invoice stored before the rule keeps its total; only a write that changes its figures is held", async () => {
    await onOlderRelease('0470', async (previous, upgrade) => {
      const old = await makeSchool(previous, `cifre-vechi-${process.pid}@scoala.ro`);
      const s = lit(old.schoolId);
      const [[st]] = await previous.sql(`insert into public.students (school_id, first_name, last_name) values (${s}, 'Ion', 'Pop') returning id`);
      const [[id]] = await previous.sql(`insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                                         values (${s}, ${lit(st)}, 'V-1', 0, 1000) returning id`);
      const be2 = await upgrade();
      assert.equal((await be2.sql(`select total_price::text from public.student_invoices where id = ${lit(id)}`))[0][0], '1000.00');
      await ok(be2.serviceClient().from('student_invoices').update({ discount_reason: 'notă' }).eq('id', id));
      const { error } = await be2.serviceClient().from('student_invoices').update({ total_price: 900 }).eq('id', id);
      assert.equal(error?.code, '23514', JSON.stringify(error));
      await ok(be2.serviceClient().from('student_invoices').update({ deleted_at: new Date().toISOString() }).eq('id', id));
      assert.equal((await be2.sql(`select total_price::text from public.student_invoices where id = ${lit(id)}`))[0][0], '1000.00');
    });
  });
});
