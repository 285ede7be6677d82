// A new invoice in the real window: a student's invoice made from a preset of two instalments is
// stored with its plan, and the invoice list shows it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, enrolledStudent, makeSchool, one, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

appTest('a new invoice is stored with its two instalments and shown in the invoice list', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  const { category } = enrolledStudent(app, schoolId, 'Ioana', 'Marin', 1000);
  sql(app, `insert into public.payment_presets (school_id, name, is_default, installments) values (${q(schoolId)}, 'Două rate', true,
             '[{"label": "Avans", "percent": 40, "due_days": 0}, {"label": "Rest", "percent": 60, "due_days": 30}]')`);
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);

  await app.goto('/dashboard/payments/new');
  await app.type('input[placeholder="Caută după nume sau CNP..."]', 'Marin');
  await app.click('Ioana Marin');
  const categorySelect = await app.browser.$('#category');
  await categorySelect.waitForDisplayed({ timeout: 10000 });
  await categorySelect.selectByAttribute('value', category);
  const preset = await app.browser.$('#preset');
  await app.browser.waitUntil(async () => (await preset.getValue()) !== '' || (await preset.$$('option')).length > 1, { timeout: 10000 });
  if ((await preset.getValue()) === '') await preset.selectByVisibleText('Două rate');
  await app.waitForText('Avans');
  await app.screenshot(path.join(outputDir, 'invoices-new.png'));
  await app.click('Creează factură');

  await app.browser.waitUntil(async () => one(app, `select count(*) from public.student_invoices where school_id = ${q(schoolId)}`) === '1', {
    timeout: 15000,
    timeoutMsg: 'the invoice was never stored'
  });
  const [[invoice, number, total]] = sql(app, `select id, invoice_number, total_price::text from public.student_invoices where school_id = ${q(schoolId)}`);
  assert.equal(total, '1000.00');
  assert.deepEqual(
    sql(app, `select installment_number, amount::text, due_date - current_date, status from public.payment_schedule
               where student_invoice_id = ${q(invoice)} order by installment_number`),
    [['1', '400.00', '0', 'pending'], ['2', '600.00', '30', 'pending']]
  );

  await app.goto('/dashboard/payments');
  await app.waitForText(number, 20000);
  await app.waitForText('Ioana Marin');
  await app.screenshot(path.join(outputDir, 'invoices-list.png'));
});
