// Backups in the real window, on the embedded back end (its own private cluster): the dashboard
// warns the Admin that there is no backup, "Copii de siguranță" takes a folder from the chooser
// and a passphrase, "Creează acum" writes the backup there and the section shows it; a student
// archived afterwards comes back with "Restaurează din copie…", after the back end and the
// window have started again and the Admin has signed in anew.
// The window cannot reach the system's chooser: the test runs the update check's host
// (scripts/update-test-build), which answers it with the first line of the file
// TARVELIN_TEST_CHOOSER_ANSWER names. A release host never reads that variable.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { appTest, makeSchool, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

const testBuild = process.env.TARVELIN_UPDATE_BUILD_DIR;
const binary = testBuild && path.join(testBuild, 'host', 'tarvelin');

const PASSWORD = 'Parola-Buna-123';
const PASSPHRASE = 'copiile scolii 2026';
const shots = path.join(outputDir, 'backups');
const answerFile = path.join(os.tmpdir(), `tarvelin-chooser-${process.pid}`);
const folder = mkdtempSync(path.join(os.tmpdir(), 'tarvelin-e2e-copii-'));
chmodSync(folder, 0o700);
process.once('exit', () => {
  rmSync(folder, { recursive: true, force: true });
  rmSync(answerFile, { force: true });
});

/** Rows of a statement, or null while the back end's cluster is down (it starts again after a restore). */
function trySql(app, text) {
  try {
    return sql(app, text);
  } catch {
    return null;
  }
}

const backupTest = binary && existsSync(binary) ? appTest
  : (name) => test.skip(`${name} (needs TARVELIN_UPDATE_BUILD_DIR from scripts/update-test-build)`);

backupTest('a backup made in the window brings back a student archived after it', async (app) => {
  const email = `copii-${unique()}@scoala.ro`;
  const schoolId = await makeSchool('Școala Copiilor de Siguranță', email, PASSWORD);
  sql(app, `insert into public.students (school_id, first_name, last_name, status)
            values (${q(schoolId)}, 'Ilie', 'Arhivatu', 'active')`);

  await signIn(app, email, PASSWORD);
  await app.waitForPath('/dashboard', 30000);
  await app.waitForText('Datele școlii nu au încă nicio copie de siguranță.', 20000);
  await app.screenshot(path.join(shots, 'panou-fara-copie.png'));

  await app.goto('/dashboard/settings/backups');
  await app.waitForText('Ultima copie reușită', 20000);
  await app.waitForText('Nu există încă nicio copie de siguranță.');

  writeFileSync(answerFile, folder);
  await app.click('Alege dosarul…');
  await app.waitForText('Dosarul a fost salvat.');
  assert.equal(await (await app.browser.$('[data-testid="backup-folder"]')).getText(), folder);

  // two passphrases that differ: the refusal stands at the two fields, not at the top of the page
  await app.type('[data-testid="backup-pass1"]', PASSPHRASE);
  await app.type('[data-testid="backup-pass2"]', `${PASSPHRASE}.`);
  await app.click('Setează parola');
  await app.waitForText('Cele două parole nu sunt la fel.');
  const gap = await app.browser.execute(() => {
    const field = document.querySelector('[data-testid="backup-pass2"]').getBoundingClientRect();
    const said = document.querySelector('[data-testid="backup-pass-error"]').getBoundingClientRect();
    return { below: said.top - field.bottom, inView: said.bottom <= window.innerHeight && said.top >= 0 };
  });
  assert.ok(gap.below >= 0 && gap.below < 60 && gap.inView, `the refusal is ${JSON.stringify(gap)} from the fields`);
  await app.screenshot(path.join(shots, 'parole-diferite.png'));

  await app.type('[data-testid="backup-pass1"]', PASSPHRASE);
  await app.type('[data-testid="backup-pass2"]', PASSPHRASE);
  await app.click('Setează parola');
  await app.waitForText('Copiile de acum înainte sunt criptate.');

  // The day's automatic backup may have run once the folder was chosen, its "Copia a fost
  // creată." still on the page: the one this click makes is the file the section names last,
  // written after the click, its job ended.
  const before = new Set(readdirSync(folder));
  await app.click('Creează acum');
  const madeBy = Date.now() + 90000;
  for (;;) {
    const page = await app.text();
    const last = await (await app.browser.$('[data-testid="backup-last"]')).getText().catch(() => '');
    const made = readdirSync(folder).some((n) => n.endsWith('.tbak') && !before.has(n) && last.includes(n));
    if (made && page.includes('Copia a fost creată.')) break;
    assert.ok(Date.now() < madeBy, `the backup was not made: ${page}`);
    await new Promise((r) => setTimeout(r, 250)); // the page asks the back end every 700 ms
  }
  const files = readdirSync(folder).filter((n) => n.endsWith('.tbak'));
  assert.equal(files.length, 1, `one backup in the folder: ${readdirSync(folder)}`);
  const last = await (await app.browser.$('[data-testid="backup-last"]')).getText();
  assert.ok(last.includes(files[0]) && last.includes('criptată'), last);
  await app.screenshot(path.join(shots, 'copie-creata.png'));

  // archived after the backup
  sql(app, `update public.students set deleted_at = now() where school_id = ${q(schoolId)} and last_name = 'Arhivatu'`);

  writeFileSync(answerFile, path.join(folder, files[0]));
  await app.click('Alege fișierul…');
  await app.waitForText(path.join(folder, files[0]));
  await app.type('[data-testid="restore-pass"]', PASSPHRASE);
  await (await app.browser.$('[data-testid="restore-check"]')).click();
  await app.waitForText('Restaurați copia din', 30000);
  // whose backup it is, before anything is replaced
  await app.waitForText('Copia este a școlii „Școala Copiilor de Siguranță”, făcută pe acest calculator.');
  await app.screenshot(path.join(shots, 'confirmare-restaurare.png'));
  await app.click('Restaurează');

  // The back end stages the restore, starts itself again and swaps it in; the window restarts.
  const until = Date.now() + 240000;
  let back = false;
  while (!back && Date.now() < until) {
    const rows = trySql(app, `select deleted_at is null from public.students where school_id = ${q(schoolId)} and last_name = 'Arhivatu'`);
    back = rows?.[0]?.[0] === 't';
    if (!back) await new Promise((r) => setTimeout(r, 500));
  }
  assert.ok(back, 'the restored data holds the student again');

  // The window signs out (the restore gave the back end new secrets) and restarts itself, out of
  // the test driver's reach; the harness opens it again on the same data folder.
  const restartBy = Date.now() + 120000;
  for (;;) {
    let where = null;
    try { where = await app.path(); } catch { break; }
    if (where === '/login') break;
    assert.ok(Date.now() < restartBy, `the window never restarted (still on ${where})`);
    await new Promise((r) => setTimeout(r, 500));
  }
  await app.relaunch();
  await signIn(app, email, PASSWORD);
  await app.waitForPath('/dashboard', 30000);
  await app.goto('/dashboard/students');
  await app.waitForText('Arhivatu', 20000);
  await app.goto('/dashboard/settings/backups');
  await app.waitForText('Ultima copie reușită', 20000);
  await app.screenshot(path.join(shots, 'dupa-restaurare.png'));
}, { binary, backendServer: { embedded: true }, hostEnv: { TARVELIN_TEST_CHOOSER_ANSWER: answerFile }, timeout: 480000 });
