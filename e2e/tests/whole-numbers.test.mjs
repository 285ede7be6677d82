// Whole numbers typed in the real window: a payment preset's due days of "1,5" or "30 zile" and a
// service's validity of "12 luni" are refused at the field with a Romanian message and nothing is
// stored; "45" and "24" are stored as the whole numbers they are.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, clickInDialog, one, q, signInToNewSchool, sql, waitForNoDialog } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

const PASSWORD = 'Parola-Buna-123';
const shots = path.join(outputDir, 'whole-numbers');

const alertText = (app) =>
  app.browser.execute(() => document.querySelector('[role="dialog"] form [role="alert"]')?.textContent?.trim() ?? '');

appTest('due days and months typed as text are refused at the field, with nothing stored', async (app) => {
  const schoolId = await signInToNewSchool(app, PASSWORD);
  const s = q(schoolId);
  await app.browser.setWindowSize(1280, 800);

  // A payment preset whose second instalment falls due "1,5", then "30 zile" days after.
  await app.goto('/dashboard/settings/payment-presets');
  await app.click('Adaugă preset');
  await app.type('#preset-name', 'Trei rate');
  const presetsBefore = one(app, `select count(*) from public.payment_presets where school_id = ${s}`);
  for (const [typed, file] of [['1,5', 'scadenta-1-5'], ['30 zile', 'scadenta-30-zile'], ['1.5', 'scadenta-1-punct-5']]) {
    await app.type('#rate-due-1', typed);
    await clickInDialog(app, 'Creează preset');
    await app.browser.waitUntil(async () => (await alertText(app)) !== '', { timeout: 10000, timeoutMsg: `no message for "${typed}"` });
    assert.equal(await alertText(app), '„Scadență (zile)” trebuie să fie un număr întreg', typed);
    assert.equal(await app.browser.execute(() => document.activeElement?.id), 'rate-due-1');
    await app.screenshot(path.join(shots, `${file}.png`));
    assert.equal(one(app, `select count(*) from public.payment_presets where school_id = ${s}`), presetsBefore);
  }
  // A percentage written with its sign is named, not counted as 0.
  await app.type('#rate-percent-1', '35%');
  await app.waitForText('„Procent (%)” trebuie să fie un număr, scris ca 30 sau 33,333 (rata „Rata 1”)');
  await app.screenshot(path.join(shots, 'procent-cu-semn.png'));
  await app.type('#rate-percent-1', '35');
  await app.type('#rate-due-1', '45');
  await clickInDialog(app, 'Creează preset');
  await waitForNoDialog(app);
  await app.waitForText('Scadență: 45 zile');
  const stored = JSON.parse(one(app, `select installments::text from public.payment_presets where school_id = ${s} and name = 'Trei rate'`));
  assert.deepEqual(stored.map((i) => i.due_days), [0, 45, 60]);

  // A service valid "12 luni".
  await app.goto('/dashboard/settings/categories');
  await app.waitForText('Nu există servicii active', 15000);
  await app.click('Adaugă serviciu');
  await app.type('#cat-name', 'Curs Complet B');
  await app.type('#cat-price', '2.850');
  for (const typed of ['12 luni', '1O']) {
    await app.type('#cat-validity', typed);
    await clickInDialog(app, 'Creează');
    await app.browser.waitUntil(async () => (await alertText(app)) !== '', { timeout: 10000, timeoutMsg: `no message for "${typed}"` });
    assert.equal(await alertText(app), '„Valabilitate (luni)” trebuie să fie un număr întreg', typed);
    // the text stays as typed; the field is not read as empty
    assert.equal(await (await app.browser.$('#cat-validity')).getValue(), typed);
    assert.equal(one(app, `select count(*) from public.categories where school_id = ${s}`), '0');
  }
  await app.screenshot(path.join(shots, 'valabilitate-12-luni.png'));
  await app.type('#cat-price', '99999999999');
  await app.type('#cat-validity', '24');
  await clickInDialog(app, 'Creează');
  await app.browser.waitUntil(async () => (await alertText(app)).includes('cel mult'), { timeout: 10000, timeoutMsg: 'no limit named' });
  assert.equal(await alertText(app), '„Preț bază (RON)” trebuie să fie cel mult 9.999.999.999,99');
  await app.screenshot(path.join(shots, 'pret-prea-mare.png'));
  assert.equal(one(app, `select count(*) from public.categories where school_id = ${s}`), '0');
  await app.type('#cat-price', '2.850');
  await clickInDialog(app, 'Creează');
  await waitForNoDialog(app);
  await app.waitForText('24 luni');
  assert.deepEqual(sql(app, `select validity_months::text, base_price::text from public.categories where school_id = ${s}`), [['24', '2850.00']]);
}, { timeout: 300000 });
