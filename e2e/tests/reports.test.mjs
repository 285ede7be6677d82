// The financial report in the real window, against payments the test made: the period's revenue
// card adds up the period's payments of every method and leaves out older ones; a cleared period
// counts them all.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, one, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

appTest('the financial report adds up the period’s payments of every method, and all of them for a cleared period', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  const s = q(schoolId);
  const student = one(app, `insert into public.students (school_id, first_name, last_name) values (${s}, 'Ioana', 'Marin') returning id`);
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                             values (${s}, ${q(student)}, 'INV-R', 3000, 3000) returning id`);
  const inst = one(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                          values (${s}, ${q(invoice)}, 1, 3000, current_date + 30) returning id`);
  const today = "(now() at time zone 'Europe/Bucharest')::date";
  sql(app, `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, receipt_number) values
             (${s}, ${q(student)}, ${q(inst)}, 300, date_trunc('month', ${today})::date, 'cash', 'R1'),
             (${s}, ${q(student)}, ${q(inst)}, 150.50, ${today}, 'card', 'R2'),
             (${s}, ${q(student)}, ${q(inst)}, 1000, ${today} - interval '2 years', 'transfer', 'R3')`);
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);

  await app.goto('/dashboard/reports/financial');
  await app.waitForText('Venituri în Perioadă', 20000);
  await app.browser.waitUntil(async () => /Venituri în Perioadă\s*450,50 RON/.test(await app.text()), {
    timeout: 20000,
    timeoutMsg: 'the period revenue never read 450,50 RON'
  });
  await app.screenshot(path.join(outputDir, 'reports-financial.png'));
  assert.doesNotMatch(await app.text(), /1\.450,50 RON/);

  // A cleared period counts every payment, not the last twelve months' chart.
  for (const input of await app.browser.$$('input[placeholder="ZZ.LL.AAAA"]')) {
    await input.click();
    await app.browser.execute((el) => { el.select(); }, input);
    await app.browser.keys(['Backspace', 'Tab']);
  }
  await app.click('Aplică');
  await app.browser.waitUntil(async () => /Venituri în Perioadă\s*1\.450,50 RON/.test(await app.text()), {
    timeout: 20000,
    timeoutMsg: 'the cleared period never read 1.450,50 RON'
  });
});
