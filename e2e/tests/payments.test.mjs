// Money in the real window: a student with an invoice of two instalments, a payment recorded from
// the student file's payments tab that covers the first instalment and part of the second, the
// row in the database and the new balance on the tab and on the invoice detail.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, one, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { savePayment } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';


/** A student of category B with invoice INV-E2E of 800 RON: 300 overdue, 500 due in a month. */
function studentWithInvoice(app, schoolId) {
  const category = one(app, `insert into public.categories (school_id, code, name, base_price)
                               values (${q(schoolId)}, 'B', 'Categoria B', 800) returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, category_id)
                              values (${q(schoolId)}, 'Ioana', 'Marin', ${q(category)}) returning id`);
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                              values (${q(schoolId)}, ${q(student)}, 'INV-E2E', 800, 800) returning id`);
  sql(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date) values
              (${q(schoolId)}, ${q(invoice)}, 1, 300, current_date - 5),
              (${q(schoolId)}, ${q(invoice)}, 2, 500, current_date + 30)`);
  return { student, invoice };
}

appTest('a payment recorded from the student file is booked in due order and the new balance is shown', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  const { student, invoice } = studentWithInvoice(app, schoolId);
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);

  await app.goto(`/dashboard/students/${student}?tab=payments`);
  await app.waitForText('Factură INV-E2E', 20000);
  const tab = await app.text();
  assert.match(tab, /Restanță/, 'the instalment due five days ago shows as overdue');
  assert.match(tab, /Rest de plată:\s*800,00 RON/);
  await app.waitForText('Factură INV-E2E', 20000);
  await app.screenshot(path.join(outputDir, 'payments-tab.png'));

  // Opened on the second instalment: the money still goes to the overdue first one first.
  const payButtons = await app.browser.$$('[data-testid="installment-row"] button');
  assert.equal(payButtons.length, 2);
  await payButtons[1].click();
  await app.waitForText('Sumă primită (RON) *');
  const amount = await app.browser.$('#payment-amount');
  assert.equal(await amount.getValue(), '500');
  await amount.setValue('400');
  await app.waitForText('Distribuție plată:');
  const preview = await app.text();
  assert.match(preview, /Rata #1: 300,00 RON\s*\(achită complet\)/);
  assert.match(preview, /Rata #2: 100,00 RON\s*\(din 500,00 RON\)/);
  await app.type('#payment-receipt', 'CH-E2E-1');
  // The notes take what the receipt prints on one sheet, and the field says so.
  await app.waitForText('Maximum 2000 de caractere');
  await app.type('#payment-notes', 'Avans pentru cursul de conducere. '.repeat(60));
  assert.equal((await (await app.browser.$('#payment-notes')).getValue()).length, 2000);
  await (await app.browser.$('#payment-notes-limit')).scrollIntoView({ block: 'center' });
  await app.screenshot(path.join(outputDir, 'payments-dialog-notes.png'));
  await app.type('#payment-notes', 'Avans');
  await app.screenshot(path.join(outputDir, 'payments-dialog.png'));
  await savePayment(app);
  await app.browser.waitUntil(async () => /Rest de plată:\s*400,00 RON/.test(await app.text()), {
    timeout: 15000,
    timeoutMsg: 'the new balance was never shown'
  });
  const after = await app.text();
  assert.match(after, /Total plătit:\s*400,00 RON/);
  assert.match(after, /Plătit:\s*100,00 RON/);
  assert.match(after, /Rest:\s*400,00 RON/);
  assert.equal((await app.browser.$$('[data-testid="installment-row"] button')).length, 1, 'the paid instalment offers no payment');
  await app.screenshot(path.join(outputDir, 'payments-tab-after.png'));

  assert.deepEqual(
    sql(app, `select amount::text, payment_method, receipt_number, student_id from public.payments where school_id = ${q(schoolId)}`),
    [['400.00', 'cash', 'CH-E2E-1', student]]
  );
  assert.deepEqual(
    sql(app, `select installment_number, paid_amount::text, status from public.payment_schedule
               where student_invoice_id = ${q(invoice)} order by installment_number`),
    [['1', '300.00', 'paid'], ['2', '100.00', 'pending']]
  );

  // The same receipt number again, from the invoice detail: refused under the receipt field.
  await app.goto(`/dashboard/payments/${invoice}`);
  await app.waitForText('Istoric plăți', 20000);
  const detail = await app.text();
  assert.match(detail, /Achitat\s*400,00 RON/);
  assert.match(detail, /Restant\s*400,00 RON/);
  assert.match(detail, /CH-E2E-1/);
  await app.screenshot(path.join(outputDir, 'payments-invoice-detail.png'));
  await (await app.browser.$('[data-testid="schedule-row"] button')).click();
  await app.waitForText('Sumă primită (RON) *');
  assert.equal(await (await app.browser.$('#payment-amount')).getValue(), '400');
  await app.type('#payment-receipt', 'CH-E2E-1');
  await (await app.browser.$('button[type="submit"]')).click();
  await app.waitForText('Numărul de chitanță există deja', 15000);
  await app.screenshot(path.join(outputDir, 'payments-duplicate-receipt.png'));
  assert.equal(one(app, `select count(*) from public.payments where school_id = ${q(schoolId)}`), '1');
});
