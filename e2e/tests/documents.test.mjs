// Document generation in the real window: a signed-in administrator opens a student's documents
// tab, generates the schooling contract of the student's enrolment and opens it again from its
// snapshot. The host writes the PDF into the data folder and hands it to the system's PDF viewer,
// here a stand-in registered for the test's own data and configuration folders.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchoolWithToken, rest, signInAfterRelaunch, unique } from '../lib/accounts.mjs';
import { flatPdfText, pdfsIn, pdfText, standInDesktop } from '../lib/documents.mjs';
import { outputDir } from '../lib/harness.mjs';

// A street with the characters HTML gives a meaning to, and Romanian letters: the interface's map
// escapes it once, the host fills it in as it stands, and both PDFs print it as typed.
const STREET = `Str. "Dorobanților" <Mari> & O'Neil`;

appTest('an administrator generates a student contract from the documents tab and opens it again', async (app) => {
  const desktop = standInDesktop(app);
  const { email, password, schoolId, token } = await makeSchoolWithToken(`Școala Avantaj ${unique()}`);
  const [category] = await rest('categories', token, {
    body: { school_id: schoolId, code: 'B', name: 'Autoturism', base_price: 2450 }
  });
  const [student] = await rest('students', token, {
    body: {
      school_id: schoolId, first_name: 'Mihai', last_name: 'Lungu', cnp: '1850315123456', category_id: category.id,
      address: STREET, address_number: '14', city: 'Cluj-Napoca', county: 'Cluj'
    }
  });
  await rest('student_enrollments', token, {
    body: { school_id: schoolId, student_id: student.id, category_id: category.id, enrollment_number: '15/2025' }
  });

  // The stand-in viewer is read by the desktop's file associations: start afresh with it in place.
  await signInAfterRelaunch(app, email, password);
  await app.goto(`/dashboard/students/${student.id}?tab=documents`);
  await app.waitForText('Categoria B - Autoturism', 20000);
  await app.waitForText('Serviciu #15/2025');

  await app.click('Generează');
  await app.waitForText('Generează Document - B');
  const contract = await app.browser.$(
    "//div[@data-template][.//p[normalize-space()='Contract de Școlarizare']]//button"
  );
  await contract.waitForClickable({ timeout: 10000 });
  await app.screenshot(path.join(outputDir, 'documents-dialog.png'));
  await contract.click();

  const folder = path.join(app.dataDir, 'documents', 'generated', student.id);
  await app.browser.waitUntil(async () => pdfsIn(folder).length === 1, {
    timeout: 30000, timeoutMsg: `no PDF appeared in ${folder}`
  });
  const [name] = pdfsIn(folder);
  assert.match(name, /^Lungu_Mihai_Contract_Scolarizare_\d{8}_[0-9a-f]{8}\.pdf$/);
  const text = pdfText(path.join(folder, name));
  assert.match(text, /Lungu Mihai/);
  assert.match(text, /1850315123456/);
  assert.match(text, /CONTRACT DE ȘCOLARIZARE/);
  assert.ok(flatPdfText(path.join(folder, name)).includes(STREET), 'the street prints as typed');
  assert.doesNotMatch(text, /&amp;|&lt;|&quot;|&#39;/);

  // The new document shows in its section, and the host handed the file to the viewer.
  await app.browser.waitUntil(async () => (await app.text()).includes('Generat:'), {
    timeout: 15000, timeoutMsg: 'the new document never showed in the tab'
  });
  assert.doesNotMatch(await app.text(), /Eroare/);
  await app.browser.waitUntil(async () => desktop.opened().length === 1, { timeout: 10000, timeoutMsg: 'the PDF was not opened' });
  assert.equal(desktop.opened()[0], path.join(folder, name));

  const rows = await rest(`student_documents?select=document_name,is_student_level,metadata&student_id=eq.${student.id}`, token, { method: 'GET' });
  assert.equal(rows.length, 1);
  assert.equal(rows[0].document_name, name);
  assert.equal(rows[0].is_student_level, false);
  assert.equal(rows[0].metadata.version, 1);
  assert.equal(rows[0].metadata.dataMap['student.full_name'], 'Lungu Mihai');
  assert.equal(rows[0].metadata.dataMap['student.address'], 'Str. &quot;Dorobanților&quot; &lt;Mari&gt; &amp; O&#39;Neil');

  // Opening the stored document makes it again from its snapshot, into the Downloads folder.
  await (await app.browser.$('button[title="Descarcă"]')).click();
  await app.browser.waitUntil(async () => pdfsIn(desktop.downloads).includes(name), {
    timeout: 30000, timeoutMsg: 'the document was not made again in Downloads'
  });
  assert.match(pdfText(path.join(desktop.downloads, name)), /Lungu Mihai/);
  assert.ok(flatPdfText(path.join(desktop.downloads, name)).includes(STREET), 'the street prints as typed again');
  await app.browser.waitUntil(async () => desktop.opened().length === 2, { timeout: 10000, timeoutMsg: 'the copy was not opened' });
  assert.equal(desktop.opened()[1], path.join(desktop.downloads, name));
  await app.screenshot(path.join(outputDir, 'documents-tab.png'));
}, { timeout: 180000 });
