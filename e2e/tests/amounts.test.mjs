// Amounts typed in the real window the way the application writes them: a service's price of
// "2.850" is stored and listed as 2.850,00 RON (the web view's own number field read it as 2,85),
// a price that is no amount is refused in the dialog with nothing stored, and a payment of
// "1.000" is previewed and recorded as a thousand lei, not one leu.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, clickInDialog, dialogButton, makeSchool, one, q, signIn, sql, unique, waitForNoDialog } from '../lib/accounts.mjs';
import { savePayment } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';

const PASSWORD = 'Parola-Buna-123';
const shots = path.join(outputDir, 'amounts');

appTest('amounts typed as Romanians write them are stored as they read: a price of "2.850", a payment of "1.000"', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, PASSWORD);
  const s = q(schoolId);
  await app.waitForPath('/login');
  await signIn(app, email, PASSWORD);
  await app.waitForPath('/dashboard', 20000);

  // A service priced "2.850".
  await app.goto('/dashboard/settings/categories');
  await app.waitForText('Nu există servicii active', 15000);
  await app.click('Adaugă serviciu');
  await app.type('#cat-name', 'Curs Complet B');
  await app.type('#cat-price', '2.850');
  await clickInDialog(app, 'Creează');
  await waitForNoDialog(app);
  await app.waitForText('2.850,00 RON');
  assert.doesNotMatch(await app.text(), /2,85 RON/);
  assert.deepEqual(sql(app, `select name, base_price::text from public.categories where school_id = ${s}`), [['Curs Complet B', '2850.00']]);
  await app.screenshot(path.join(shots, 'servicii-2850.png'));

  // Edited: the stored price is offered as it reads back; text that is no amount is refused.
  const row = '//tr[.//td[normalize-space(.)="Curs Complet B"]]';
  await (await app.browser.$(`${row}//button[@aria-label="Editează"]`)).click();
  const price = await app.browser.$('#cat-price');
  await price.waitForDisplayed({ timeout: 10000 });
  assert.equal(await price.getValue(), '2850');
  await app.type('#cat-price', '2,850.50');
  await clickInDialog(app, 'Actualizează');
  await app.waitForText('„Preț bază (RON)” trebuie să fie un număr, scris ca 2.850 sau 2.850,50');
  await app.screenshot(path.join(shots, 'servicii-refuzat.png'));
  assert.equal(one(app, `select base_price::text from public.categories where school_id = ${s}`), '2850.00');
  await app.type('#cat-price', '2.850,50');
  await clickInDialog(app, 'Actualizează');
  await waitForNoDialog(app);
  await app.waitForText('2.850,50 RON');
  assert.equal(one(app, `select base_price::text from public.categories where school_id = ${s}`), '2850.50');

  // A payment of "1.000" against an invoice of 2.850,00 in one instalment.
  const category = one(app, `select id from public.categories where school_id = ${s}`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, category_id)
                              values (${s}, 'Ioana', 'Marin', ${q(category)}) returning id`);
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                              values (${s}, ${q(student)}, 'INV-SUME', 2850, 2850) returning id`);
  sql(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
              values (${s}, ${q(invoice)}, 1, 2850, current_date + 30)`);
  await app.goto(`/dashboard/students/${student}?tab=payments`);
  await app.waitForText('Factură INV-SUME', 20000);
  const pay = await app.browser.$('[data-testid="installment-row"] button');
  await pay.waitForClickable({ timeout: 10000 });
  await pay.click();
  await app.waitForText('Sumă primită (RON) *');
  assert.equal(await (await app.browser.$('#payment-amount')).getValue(), '2850');
  await app.type('#payment-amount', '1.000');
  await app.waitForText('Distribuție plată:');
  assert.match(await app.text(), /Rata #1: 1\.000,00 RON\s*\(din 2\.850,00 RON\)/);
  await app.type('#payment-receipt', 'CH-SUME-1');
  await app.screenshot(path.join(shots, 'plata-1000.png'));
  await savePayment(app);
  assert.deepEqual(sql(app, `select amount::text, receipt_number from public.payments where school_id = ${s}`), [["1000.00", "CH-SUME-1"]]);
  await app.waitForText('1.850,00 RON', 15000);
});
