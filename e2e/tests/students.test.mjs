// The student register in the real window: an administrator adds a student through the form,
// finds them in the list, corrects them on the edit page, and cannot register the same CNP twice.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, one, q, signInToNewSchool } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

// Born 1 January 1990 in Alba; the control digit is right.
const CNP = '1900101010011';

async function fillNewStudent(app, first, last) {
  await app.waitForText('Adaugă Cursant Nou', 15000);
  await app.type('#sf-first_name', first);
  await app.type('#sf-last_name', last);
  await app.type('#sf-cnp', CNP);
}

async function save(app) {
  const button = await app.browser.$('button[type="submit"]');
  await button.waitForClickable({ timeout: 10000 });
  await button.click();
}

appTest('an administrator adds a student, sees them in the list, corrects them, and a second student with the same CNP is refused', async (app) => {
  await signInToNewSchool(app);

  await app.goto('/dashboard/students');
  await app.waitForText('Începe prin a adăuga primul cursant', 15000);
  assert.match(await app.text(), /Nu există cursanți/);
  await (await app.byRole('link', '+ Adaugă Cursant')).click();
  await app.waitForPath('/dashboard/students/new');

  await fillNewStudent(app, 'Ion', 'Popescu');
  await app.waitForText('✓ Masculin, născut(ă) la 01.01.1990, Alba');
  await app.type('#sf-phone', '0712345678');
  await app.type('#sf-city', 'Alba Iulia');
  assert.equal(await (await app.browser.$('#sf-birth_date')).getValue(), '01.01.1990', 'the CNP fills the birth date');
  assert.equal(await (await app.browser.$('#sf-birth_county')).getValue(), 'Alba', 'and the county of birth');
  await app.browser.execute(() => document.querySelector('main')?.scrollTo(0, 0));
  await app.screenshot(path.join(outputDir, 'students-form.png'));
  await save(app);
  await app.waitForText('Cursant adăugat cu succes!', 15000);
  await app.browser.waitUntil(async () => /^\/dashboard\/students\/[0-9a-f-]{36}$/.test(await app.path()), {
    timeout: 10000,
    timeoutMsg: 'the student file never opened'
  });
  const id = (await app.path()).split('/').pop();

  await app.goto('/dashboard/students');
  await app.waitForText('Ion Popescu', 15000);
  const list = await app.text();
  assert.match(list, new RegExp(CNP));
  assert.match(list, /\+40712345678/);
  assert.match(list, /1 cursant/);
  assert.match(list, /Activ/);
  await app.screenshot(path.join(outputDir, 'students-list.png'));

  await app.goto(`/dashboard/students/${id}/edit`);
  await app.waitForText('Editare Cursant: Ion Popescu', 15000);
  assert.equal(await (await app.browser.$('#sf-city')).getValue(), 'Alba Iulia');
  await app.type('#sf-last_name', 'Popescu-Ionescu');
  await save(app);
  await app.waitForText('Cursant actualizat cu succes!', 15000);
  await app.waitForPath(`/dashboard/students/${id}`, 10000);

  await app.goto('/dashboard/students');
  await app.waitForText('Ion Popescu-Ionescu', 15000);

  await app.goto('/dashboard/students/new');
  await fillNewStudent(app, 'Maria', 'Pop');
  await save(app);
  await app.waitForText('Eroare la salvare', 15000);
  const form = await app.text();
  assert.equal(form.split('CNP deja înregistrat în această școală').length - 1, 2, 'shown in the box and under the CNP');
  assert.equal(await (await app.browser.$('button[type="submit"]')).isEnabled(), false, 'saving waits for another CNP');
  assert.equal(await app.path(), '/dashboard/students/new');
  await app.browser.waitUntil(
    () =>
      app.browser.execute(() => {
        const box = document.querySelector('[data-save-error]')?.getBoundingClientRect();
        return Boolean(box && box.top >= 0 && box.bottom <= window.innerHeight);
      }),
    { timeout: 5000, timeoutMsg: 'the save error was never brought into view' }
  );
  await app.screenshot(path.join(outputDir, 'students-duplicate-cnp.png'));
}, { timeout: 180000 });

appTest('an expired identity card typed into the form keeps its text and reason in view, and the student is not saved until it is cleared', async (app) => {
  const schoolId = await signInToNewSchool(app);
  const students = () => Number(one(app, `select count(*) from public.students where school_id = ${q(schoolId)}`));
  await app.goto('/dashboard/students/new');
  await fillNewStudent(app, 'Ana', 'Ionescu');
  await app.type('#sf-id_expiry_date', '10.05.2025');
  const expiry = await app.browser.$('#sf-id_expiry_date');
  assert.equal(await expiry.getValue(), '10.05.2025', 'the refused date keeps its text');

  // With the calendar open again the reason stands in view, not under the pop-up.
  await expiry.click();
  const reasonShown = () => app.browser.execute(() => {
    const p = document.querySelector('#sf-id_expiry_date-error');
    if (!p) return null;
    const r = p.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + Math.min(40, r.width / 2), r.top + r.height / 2);
    return { text: p.textContent.trim(), inView: r.top >= 0 && r.bottom <= window.innerHeight, onTop: hit === p || p.contains(hit),
             calendar: !!document.querySelector('[data-calendar]') };
  });
  const expected = { text: 'Data este în afara intervalului permis', inView: true, onTop: true, calendar: true };
  let reason = null;
  // (the calendar opens, and the page settles around it, as fast as the machine lets it)
  await app.browser.waitUntil(async () => JSON.stringify(reason = await reasonShown()) === JSON.stringify(expected),
    { timeout: 10000 }).catch(() => {});
  assert.deepEqual(reason, expected);
  await app.screenshot(path.join(outputDir, 'students-refused-expiry.png'));

  await save(app);
  await app.browser.pause(1500);
  assert.equal(await app.path(), '/dashboard/students/new');
  assert.equal(students(), 0, 'the student was saved with the refused date left out');
  assert.equal(await expiry.getValue(), '10.05.2025');

  // Cleared by the user, the form saves.
  await expiry.click();
  await app.browser.keys(['Control', 'a']);
  await app.browser.keys(['Backspace']);
  await save(app);
  await app.waitForText('Cursant adăugat cu succes!', 15000);
  assert.equal(students(), 1);
  assert.equal(one(app, `select coalesce(id_expiry_date::text, 'null') from public.students where school_id = ${q(schoolId)}`), 'null');
}, { timeout: 180000 });
