// The invoice list as columns: the same invoices, in the same order and with the same values as
// the list read one array per invoice (get_invoice_list), for a school with every edge the list
// has (voided and deleted payments, cancelled and deleted instalments, deleted invoices, an
// invoice of an archived student or without instalments, several methods, ties in the creation time),
// and nothing of another school.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchool, makeSchoolAndNeighbour, lit, skipWithoutPg } from '../lib/backend.mjs';

const METHODS = ['cash', 'card', 'transfer', 'other'];
const STATUSES = ['pending', 'paid', 'overdue'];
const TODAY = '2026-03-15';

// The columns' answer as the rows of get_invoice_list.
const asRows = (columns) =>
  columns[0].map((_, i) => [
    ...columns.slice(0, 9).map((c) => c[i]),
    METHODS.filter((_, bit) => columns[9][i] & (1 << bit)),
    STATUSES[columns[10][i]],
  ]);

describe('the invoice list as columns', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const { one } = be;

  before(async () => {
    ({ a, b } = await makeSchoolAndNeighbour(be, 'facturi'));
    for (const s of [a, b]) {
      const sid = lit(s.schoolId);
      const ana = await one(`insert into public.students (school_id, first_name, last_name, cnp)
        values (${sid}, 'Ana "Maria"', 'Pop\\ă', '2900101123456') returning id`);
      const ion = await one(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Ion', 'Stan') returning id`);
      const gone = await one(`insert into public.students (school_id, first_name, last_name, deleted_at)
        values (${sid}, 'Vasile', 'Arhivat', now()) returning id`);
      // [number, student, total, discount, created, deleted, instalments as [amount, paid, due, status, deleted]]
      const invoices = [
        ['F-1', ana, 1000.5, `'percent', 12.5`, '10:00:00', false, [[600, 600, '2026-01-01', 'paid'], [400.5, 100, '2026-03-01', 'pending']]],
        ['F-2', ana, 300, `'fixed', 50`, '10:00:00', false, [[200, 200, '2026-01-01', 'paid'], [100, 0, '2026-01-01', 'cancelled']]],
        ['F-3', ion, 250, 'null, 0', '10:00:00', false, [[100, 40, '2026-03-14', 'cancelled'], [100, 100, '2026-04-01', 'paid']]],
        ['F-4', ion, 500, 'null, 0', '09:00:00', false, []],
        ['F-5', gone, 80, 'null, 0', '08:00:00', false, [[80, 0, '2026-03-15', 'overdue']]],
        ['F-6', ana, 90, 'null, 0', '07:00:00', false, [[90, 90, '2026-01-01', 'paid', true], [90, 0, '2026-01-01', 'pending']]],
        ['F-7', ana, 70, 'null, 0', '06:00:00', true, [[70, 0, '2026-01-01', 'pending']]],
        ['F-8', ion, 60, 'null, 0', '05:00:00', false, [[60, 0, '2026-01-01', 'pending', true]]],
      ];
      for (const [number, student, total, discount, created, deleted, plan] of invoices) {
        const invoice = await one(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date,
            base_price, total_price, discount_type, discount_value, created_at, deleted_at)
          values (${sid}, ${lit(student)}, ${lit(number)}, date '2026-02-01' + ${number.at(-1)}, ${{ 'F-1': 1143.43, 'F-2': 350 }[number] ?? total}, ${total},
            ${discount}, timestamptz '2026-03-01 ${created}+00', ${deleted ? 'now()' : 'null'}) returning id`);
        for (const [n, [amount, paid, due, status, gone]] of plan.entries()) {
          await be.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, paid_amount,
              due_date, status, deleted_at)
            values (${sid}, ${lit(invoice)}, ${n + 1}, ${amount}, ${paid}, ${lit(due)}, ${lit(status)}, ${gone ? 'now()' : 'null'})`);
        }
      }
      // Payments on the instalments, each [invoice, instalment, method, voided, deleted].
      const payments = [
        ['F-1', 1, 'card'], ['F-1', 2, 'transfer'], ['F-1', 2, 'card'], ['F-1', 2, 'other', true],
        ['F-2', 1, 'cash'], ['F-2', 2, 'other', false, true],
        ['F-3', 1, 'cash'], ['F-3', 2, 'other'],
        ['F-5', 1, 'card', true],
        ['F-6', 1, 'transfer'], ['F-6', 2, 'cash'],
        ['F-7', 1, 'cash'],
        ['F-8', 1, 'card'],
      ];
      for (const [number, n, method, voided, deleted] of payments) {
        await be.sql(`insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method,
            voided_at, deleted_at)
          select ${sid}, i.student_id, ps.id, 1, date '2026-03-01', ${lit(method)},
                 ${voided ? 'now()' : 'null'}, ${deleted ? 'now()' : 'null'}
            from public.payment_schedule ps join public.student_invoices i on i.id = ps.student_invoice_id
           where i.school_id = ${sid} and i.invoice_number = ${lit(number)} and ps.installment_number = ${n}`);
      }
    }
  });

  const call = async (s, fn, school = s.schoolId) => {
    const { data, error } = await s.client.rpc(fn, { p_school_id: school, p_today: TODAY });
    assert.equal(error, null, JSON.stringify(error));
    return data;
  };

  test('the same invoices, order and values as the list of one array per invoice', async () => {
    const rows = await call(a, 'get_invoice_list');
    const columns = await call(a, 'get_invoice_list_columns');
    assert.equal(columns.length, 11);
    assert.ok(columns.every((c) => Array.isArray(c) && c.length === columns[0].length), 'every column as long as the ids');
    assert.deepEqual(asRows(columns), rows);
    // the edges, spelled out: a deleted invoice is never listed, a voided or deleted payment never
    // names its method, cancelled and deleted instalments count as the status rule says
    const by = Object.fromEntries(asRows(columns).map((r) => [r[1], r]));
    const order = asRows(columns).map((r) => r[1]);
    assert.deepEqual([...order.slice(0, 3)].sort(), ['F-1', 'F-2', 'F-3'], 'made in one instant: first, then by id');
    assert.deepEqual(order.slice(0, 3).map((n) => by[n][0]), order.slice(0, 3).map((n) => by[n][0]).sort());
    assert.deepEqual(order.slice(3), ['F-4', 'F-5', 'F-6', 'F-8']);
    assert.deepEqual(by['F-1'].slice(9), [['card', 'transfer'], 'overdue']);
    assert.deepEqual(by['F-2'].slice(9), [['cash'], 'paid']);
    assert.deepEqual(by['F-3'].slice(9), [['cash', 'other'], 'pending']);
    assert.deepEqual(by['F-4'].slice(9), [[], 'pending']);
    assert.deepEqual(by['F-5'].slice(6), ['Vasile', 'Arhivat', null, [], 'pending'], 'an archived student keeps the name');
    assert.deepEqual(by['F-6'].slice(9), [['cash'], 'overdue']);
    assert.deepEqual(by['F-8'].slice(9), [[], 'pending']);
  });

  test("nothing of another school, and another school's list is refused", async () => {
    const mine = new Set((await call(a, 'get_invoice_list_columns'))[0]);
    const theirs = await call(b, 'get_invoice_list_columns');
    assert.equal(theirs[0].length, 7);
    assert.ok(!theirs[0].some((id) => mine.has(id)));
    const { data, error } = await a.client.rpc('get_invoice_list_columns', { p_school_id: b.schoolId, p_today: TODAY });
    assert.equal(data, null);
    assert.equal(error?.code, '42501');
  });

  test('a school without invoices: eleven empty columns', async () => {
    const c = await makeSchool(be, `facturi-c-${process.pid}@scoala.ro`, { name: 'Școala Nouă' });
    assert.deepEqual(await call(c, 'get_invoice_list_columns'), Array.from({ length: 11 }, () => []));
  });
});
