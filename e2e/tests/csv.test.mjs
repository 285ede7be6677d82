// A report's CSV export in the real window, read back as text: it starts with the UTF-8
// byte-order mark, keeps the Romanian letters, and a name a spreadsheet would take for a formula
// is written as text.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { appTest, enrolledStudent, makeSchool, signInAfterRelaunch, unique } from '../lib/accounts.mjs';
import { standInDesktop } from '../lib/documents.mjs';

appTest('the student report exports a CSV with a byte-order mark and a formula-looking name kept as text', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  enrolledStudent(app, schoolId, '=HYPERLINK("x")', 'Ștefănescu', 800);
  const desktop = standInDesktop(app);
  await signInAfterRelaunch(app, email, 'Parola-Buna-123');

  await app.goto('/dashboard/reports/students');
  await app.waitForText('Ștefănescu', 20000);
  await app.click('Exportă CSV');
  const file = path.join(desktop.downloads, 'raport-cursanti.csv');
  // The download's file exists before its bytes are written: wait until it has a size that holds.
  let size = -1;
  await app.browser.waitUntil(
    async () => {
      const now = existsSync(file) ? statSync(file).size : -1;
      const done = now > 0 && now === size;
      size = now;
      return done;
    },
    { timeout: 15000, interval: 200, timeoutMsg: 'the CSV never reached Downloads' }
  );
  const bytes = readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'the file starts with the byte-order mark');
  const text = bytes.toString('utf8').slice(1);
  assert.match(text, /Ștefănescu/);
  assert.ok(text.includes(`'=HYPERLINK(""x"")`), text);
  assert.ok(!/(^|,)"?=HYPERLINK/m.test(text), 'no cell starts with the formula');
});
