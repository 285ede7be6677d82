// A school made on the sign-up page with only the fields it requires, and a student made on the
// student form with only its required fields, get every one of their documents from the student
// file's documents tab without a single unfilled placeholder: the nine the dialog offers, and the
// receipt of a payment, made on the invoice detail and opened again from the tab.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { appTest, call, fillSignUp, rest, unique } from '../lib/accounts.mjs';
import { flatPdfText, pdfsIn, standInDesktop } from '../lib/documents.mjs';
import { outputDir } from '../lib/harness.mjs';

// Born 1 January 1990 in Alba; the control digit is right.
const CNP = '1900101010011';
const FIRST = 'Ștefan';
const LAST = 'Bălan';

// What the dialog offers, by section: the template's title and the start of its file name.
const offered = [
  { title: 'Acord Prelucrare Date Personale', file: 'Acord_Prelucrare_Date', general: true },
  { title: 'Cerere de Înscriere', file: 'Cerere_Inscriere' },
  { title: 'Contract de Școlarizare', file: 'Contract_Scolarizare' },
  { title: 'Contract Ore Suplimentare', file: 'Contract_Ore_Suplimentare' },
  { title: 'Cerere Șef Serviciu', file: 'Cerere_Sef_Serviciu' },
  { title: 'Fișă de Școlarizare', file: 'Fise_Scolarizare' },
  { title: 'Caiet Cursant', file: 'Caiet_Cursant' },
  { title: 'Formular Consimțământ Cazier Judiciar', file: 'Formular_Cazier', general: true },
  { title: 'Fișă Penalizare Examen', file: 'Fisa_Penalizare_Examen' }
];

async function signUpWithRequiredFieldsOnly(app, email, password) {
  await app.goto('/signup');
  await fillSignUp(
    app,
    { name: 'Școala Nouă', address: 'Strada Mare 5', city: 'Alba Iulia', county: 'Alba', phone: '712345678', email: `contact-${unique()}@scoala-noua.ro` },
    { firstName: 'Ana', lastName: 'Pop', email, password }
  );
  await app.waitForPath('/dashboard', 20000);
}

async function studentWithRequiredFieldsOnly(app) {
  await app.goto('/dashboard/students/new');
  await app.waitForText('Adaugă Cursant Nou', 15000);
  await app.type('#sf-first_name', FIRST);
  await app.type('#sf-last_name', LAST);
  await app.type('#sf-cnp', CNP);
  const save = await app.browser.$('button[type="submit"]');
  await save.waitForClickable({ timeout: 10000 });
  await save.click();
  await app.waitForText('Cursant adăugat cu succes!', 15000);
  await app.browser.waitUntil(async () => /^\/dashboard\/students\/[0-9a-f-]{36}$/.test(await app.path()), {
    timeout: 10000, timeoutMsg: 'the student file never opened'
  });
  return (await app.path()).split('/').pop();
}

// Each document checked is kept among the test's output to be looked at.
const kept = path.join(outputDir, 'documents-new-school');

function assertComplete(file, what) {
  mkdirSync(kept, { recursive: true });
  copyFileSync(file, path.join(kept, path.basename(file)));
  const text = flatPdfText(file);
  assert.doesNotMatch(text, /\{\{|\}\}/, `${what} shows a placeholder`);
  assert.ok(text.includes(LAST) && text.includes(FIRST), `${what} does not name the student:\n${text}`);
}

appTest('a new school with sparse data gets all ten documents of a student without a placeholder', async (app) => {
  const desktop = standInDesktop(app);
  await app.relaunch();
  await app.waitForPath('/login');
  const email = `admin-${unique()}@scoala-noua.ro`;
  const password = 'Parola-Buna-123';
  await signUpWithRequiredFieldsOnly(app, email, password);
  const studentId = await studentWithRequiredFieldsOnly(app);

  // A training service, an enrolment, an invoice with one instalment and its payment, each with its
  // required columns only.
  const { access_token: token } = await call('/auth/v1/token?grant_type=password', { email, password });
  const [{ school_id: schoolId }] = await rest(`students?select=school_id&id=eq.${studentId}`, token, { method: 'GET' });
  const [category] = await rest('categories', token, { body: { school_id: schoolId, code: 'B', name: 'Autoturism' } });
  const [enrolment] = await rest('student_enrollments', token, {
    body: { school_id: schoolId, student_id: studentId, category_id: category.id }
  });
  const [invoice] = await rest('student_invoices', token, {
    body: { school_id: schoolId, student_id: studentId, invoice_number: 'F-1' }
  });
  await rest('payment_schedule', token, {
    body: { school_id: schoolId, student_invoice_id: invoice.id, installment_number: 1, amount: 150, due_date: '2026-12-31' }
  });

  await app.goto(`/dashboard/students/${studentId}?tab=documents`);
  await app.waitForText('Categoria B - Autoturism', 20000);
  const folder = path.join(app.dataDir, 'documents', 'generated', studentId);
  for (const doc of offered) {
    const section = doc.general ? 'general' : enrolment.id;
    const open = await app.browser.$(`(//section[@data-section='${section}']//button[normalize-space()='Generează'])[1]`);
    await open.waitForClickable({ timeout: 10000 });
    await open.click();
    const before = pdfsIn(folder);
    const generate = await app.browser.$(`//div[@data-template][.//p[normalize-space()='${doc.title}']]//button`);
    await generate.waitForClickable({ timeout: 10000 });
    await generate.click();
    await app.browser.waitUntil(async () => pdfsIn(folder).length === before.length + 1, {
      timeout: 30000, timeoutMsg: `${doc.title}: no PDF appeared`
    });
    const [name] = pdfsIn(folder).filter((f) => !before.includes(f));
    assert.match(name, new RegExp(`^Balan_Stefan_${doc.file}_\\d{8}_[0-9a-f]{8}\\.pdf$`));
    assertComplete(path.join(folder, name), doc.title);
    // The dialog closes once the document is recorded.
    await app.browser.waitUntil(async () => !(await (await app.browser.$('[data-template]')).isExisting()), {
      timeout: 15000, timeoutMsg: `${doc.title}: the dialog stayed open`
    });
    assert.doesNotMatch(await app.text(), /Eroare/, doc.title);
  }
  await app.browser.waitUntil(async () => (await app.browser.$$('[data-document-card]')).length === offered.length, {
    timeout: 15000, timeoutMsg: 'the tab does not show every document made'
  });

  // The receipt is made from its payment, not offered by the dialog.
  await (await app.browser.$(`(//section[@data-section='general']//button[normalize-space()='Generează'])[1]`)).click();
  await app.waitForText('Generează Document General');
  assert.doesNotMatch(await app.text(), /Chitanță/);
  await (await app.browser.$("//button[normalize-space()='Închide']")).click();

  const [me] = await rest(`users?select=id&email=eq.${encodeURIComponent(email)}`, token, { method: 'GET' });
  await rest('rpc/record_payment', token, {
    body: {
      p_school_id: schoolId, p_invoice_id: invoice.id, p_amount: 150, p_payment_date: new Date().toISOString().slice(0, 10),
      p_method: 'cash', p_receipt_number: 'CH-1', p_notes: null, p_created_by: me.id
    }
  });
  await app.goto(`/dashboard/payments/${invoice.id}`);
  await app.waitForText('Istoric plăți', 20000);
  await app.click('Chitanță');
  await app.browser.waitUntil(async () => pdfsIn(desktop.downloads).some((f) => f.startsWith('Chitanta_')), {
    timeout: 30000, timeoutMsg: 'the receipt was not made'
  });
  const receipt = pdfsIn(desktop.downloads).find((f) => f.startsWith('Chitanta_'));
  assertComplete(path.join(desktop.downloads, receipt), 'the receipt');
  // The page records the receipt after the PDF is made: leave it only once the row is stored.
  await app.browser.waitUntil(async () => (await rest(`student_documents?select=id&student_id=eq.${studentId}&document_name=like.Chitanta_*`,
    token, { method: 'GET' })).length === 1, { timeout: 15000, timeoutMsg: 'the receipt was not recorded' });

  // Opened from the documents tab, the receipt is made again from its snapshot.
  await app.goto(`/dashboard/students/${studentId}?tab=documents`);
  await app.waitForText('Chitanță', 20000);
  const cards = await app.browser.$$(`//section[@data-section='general']//div[@data-document-card][.//*[normalize-space()='Chitanță']]`);
  assert.equal(cards.length, 1);
  const openedBefore = desktop.opened().length;
  await (await cards[0].$('button[title="Descarcă"]')).click();
  await app.browser.waitUntil(async () => desktop.opened().length > openedBefore, {
    timeout: 30000, timeoutMsg: 'the receipt was not opened again'
  });
  const again = desktop.opened().at(-1);
  // Nothing in Downloads is replaced: the first receipt stays, the one made again goes beside it.
  assert.equal(path.basename(again), receipt.replace(/\.pdf$/, ' (1).pdf'));
  assert.ok(pdfsIn(desktop.downloads).includes(receipt));
  assertComplete(again, 'the receipt made again');
  assert.doesNotMatch(await app.text(), /Eroare/);
  await app.screenshot(path.join(outputDir, 'documents-new-school.png'));
}, { timeout: 300000 });
