// The instalments' statuses as the dashboard leaves them for every other reader: brought up to the
// school's day when the figures are read, and right again after a payment and after its void.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('instalment statuses', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let school;

  before(async () => {
    school = await makeSchool(be, `statuses-${process.pid}@scoala.ro`);
  });

  test('the figures refresh stale statuses by the Bucharest day; a payment and its void keep them right', async () => {
    const c = school.client;
    const [[today, yesterday]] = await be.sql(
      `select (now() at time zone 'Europe/Bucharest')::date::text, ((now() at time zone 'Europe/Bucharest')::date - 1)::text`,
    );
    const student = await ok(c.from('students').insert({ school_id: school.schoolId, first_name: 'Ana', last_name: 'Pop' }).select().single());
    const invoice = await ok(
      c
        .from('student_invoices')
        .insert({ school_id: school.schoolId, student_id: student.id, invoice_number: 'ST-1', base_price: 900, total_price: 900 })
        .select()
        .single(),
    );
    // Stored as the days before left them (as the superuser): 1 was due yesterday, 2 is due today,
    // 3 was overdue and its due date moved to 2999.
    await be.sql(
      `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, status) values ` +
        `(${lit(school.schoolId)}, ${lit(invoice.id)}, 1, 300, ${lit(yesterday)}, 'pending'), ` +
        `(${lit(school.schoolId)}, ${lit(invoice.id)}, 2, 300, ${lit(today)}, 'pending'), ` +
        `(${lit(school.schoolId)}, ${lit(invoice.id)}, 3, 300, '2999-01-01', 'overdue')`,
    );
    const statuses = async () =>
      (await be.sql(`select string_agg(status, ',' order by installment_number) from public.payment_schedule where student_invoice_id = ${lit(invoice.id)}`))[0][0];

    const figures = await ok(c.rpc('get_dashboard_figures', { p_school_id: school.schoolId, p_today: today }));
    assert.equal(Number(figures.overdue_outstanding), 300);
    assert.equal(await statuses(), 'overdue,pending,pending');

    const [[userId]] = await be.sql(`select id from public.users where auth_id = ${lit(school.user.id)}`);
    const payment = await ok(
      c.rpc('record_payment', {
        p_school_id: school.schoolId, p_invoice_id: invoice.id, p_amount: 300, p_payment_date: today,
        p_method: 'cash', p_receipt_number: 'R-1', p_notes: null, p_created_by: userId,
      }),
    );
    await ok(c.rpc('get_dashboard_figures', { p_school_id: school.schoolId, p_today: today }));
    assert.equal(await statuses(), 'paid,pending,pending');

    await ok(c.rpc('void_payment', { p_payment_id: payment.id, p_reason: 'greșeală' }));
    const after = await ok(c.rpc('get_dashboard_figures', { p_school_id: school.schoolId, p_today: today }));
    assert.equal(await statuses(), 'overdue,pending,pending');
    assert.equal(Number(after.overdue_outstanding), 300);
  });
});
