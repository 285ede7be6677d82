// A report's CSV export in the real window, read back as text: it starts with the UTF-8
// byte-order mark, keeps the Romanian letters, and a name a spreadsheet would take for a formula
// is written as text.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { appTest, makeSchool, one, q, signInAfterRelaunch, sql, unique } from '../lib/accounts.mjs';
import { standInDesktop } from '../lib/documents.mjs';

appTest('the student report exports a CSV with a byte-order mark and a formula-looking name kept as text', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  const category = one(app, `insert into public.categories (school_id, code, name, base_price)
                              values (${q(schoolId)}, 'B', 'Categoria B', 800) returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, category_id)
                             values (${q(schoolId)}, '=HYPERLINK("x")', 'Ștefănescu', ${q(category)}) returning id`);
  sql(app, `insert into public.student_enrollments (school_id, student_id, category_id) values (${q(schoolId)}, ${q(student)}, ${q(category)})`);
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
