// Reads the back end refuses, in the real window: the payments page says its invoices could not
// be loaded, with "Reîncearcă", and shows no count for them; the new invoice page says which of
// its lists could not be loaded and offers no empty choice for it. A retry after the back end
// answers again shows what there is.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, one, q, signInToNewSchool, sql } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

const PASSWORD = 'Parola-Buna-123';
const shots = path.join(outputDir, 'refused-reads');

const tabTexts = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-testid="invoice-tab"]')].map((t) => t.textContent.trim()));
const failedBlocks = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-load-failed]')].map((b) => b.firstElementChild.textContent.trim()));

appTest('refused reads of the payments page and the new invoice page are said, with no count and no empty choice', async (app) => {
  const schoolId = await signInToNewSchool(app, PASSWORD);
  const s = q(schoolId);
  await app.browser.setWindowSize(1280, 800);
  const category = one(app, `insert into public.categories (school_id, code, name, base_price) values (${s}, 'B', 'Autoturism', 2850) returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, category_id)
                            values (${s}, 'Ioana', 'Marin', ${q(category)}) returning id`);
  sql(app, `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
              values (${s}, ${q(student)}, 'INV-1', 2850, 2850)`);
  sql(app, `insert into public.payment_presets (school_id, name, installments, is_default)
              values (${s}, 'Integral', '[{"label":"Tot","percent":100,"due_days":0}]', true)`);

  // The invoice list refused.
  sql(app, 'revoke execute on function public.get_invoice_list_columns from authenticated');
  try {
    await app.goto('/dashboard/payments');
    await app.waitForText('Facturile nu au putut fi încărcate', 20000);
    assert.deepEqual(await tabTexts(app), ['Toate', 'În așteptare', 'Achitate', 'Întârziate']);
    const page = await app.text();
    assert.match(page, /Reîncearcă/);
    assert.doesNotMatch(page, /\(0\)|Nu există facturi|permission denied|42501/);
    await app.screenshot(path.join(shots, 'plati-refuzate.png'));
  } finally {
    sql(app, 'grant execute on function public.get_invoice_list_columns to authenticated');
  }
  await app.click('Reîncearcă');
  await app.browser.waitUntil(async () => (await tabTexts(app))[0] === 'Toate (1)', { timeout: 20000, timeoutMsg: 'the retry never showed the invoice' });
  assert.deepEqual(await failedBlocks(app), []);

  // The presets refused, then the services too.
  for (const [tables, expected, file] of [
    [['payment_presets'], ['Preseturile de plată nu au putut fi încărcate.'], 'factura-noua-preseturi-refuzate.png'],
    [['payment_presets', 'categories'], ['Serviciile școlii nu au putut fi încărcate.', 'Preseturile de plată nu au putut fi încărcate.'],
      'factura-noua-liste-refuzate.png']
  ]) {
    for (const t of tables) sql(app, `revoke select on public.${t} from authenticated`);
    try {
      await app.goto('/dashboard/payments/new');
      await app.browser.waitUntil(async () => (await failedBlocks(app)).length === expected.length, {
        timeout: 20000, timeoutMsg: `never said ${expected.join(' / ')}`
      });
      assert.deepEqual(await failedBlocks(app), expected);
      const choices = await app.browser.execute(() => [...document.querySelectorAll('select#category, select#preset')].map((e) => e.id));
      assert.deepEqual(choices, tables.length === 1 ? ['category'] : []);
      assert.doesNotMatch(await app.text(), /permission denied|42501/);
      await app.screenshot(path.join(shots, file));
    } finally {
      for (const t of tables) sql(app, `grant select on public.${t} to authenticated`);
    }
  }
  await app.click('Reîncearcă');
  await app.browser.waitUntil(async () => (await failedBlocks(app)).length === 0, { timeout: 20000, timeoutMsg: 'the retry never read the lists' });
  const offered = await app.browser.execute(() => ({
    preset: document.querySelector('#preset').selectedOptions[0].textContent.trim(),
    categories: [...document.querySelector('#category').options].map((o) => o.textContent.trim())
  }));
  assert.deepEqual(offered, { preset: 'Integral (implicit)', categories: ['Selectează categoria', 'B - Autoturism (2.850,00 RON)'] });
}, { timeout: 300000 });
