// e-Factura in the real window, against a stand-in of the national system on loopback: the Admin
// connects through the authorisation page (opened in the "system browser", here a handler that
// follows the page's button), an invoice is sent and shown "Acceptată", a refused one shows its
// reason, and an invoice past its fifth working day is listed in "De urmărit"; the invoice list
// fits at 1280×800 with every state, and a refused authorisation is said on the dashboard.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appTest, makeSchool, one, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir, repoRoot } from '../lib/harness.mjs';
import { overflows } from '../lib/layout.mjs';
import { startAnafStandin } from '../../backend/conformance/lib/anaf-standin.mjs';

const IBAN = 'RO49AAAA1B31007593840000';
let anaf;
let work;
let settingsFile;
let opened;
const hostEnv = {};
const backendEnv = {};

before(async () => {
  anaf = await startAnafStandin();
  work = mkdtempSync(path.join(os.tmpdir(), 'tarvelin-e2e-efactura-'));
  const settings = JSON.parse(readFileSync(path.join(repoRoot, 'config/settings.json'), 'utf8'));
  settingsFile = path.join(work, 'settings.json');
  writeFileSync(settingsFile, JSON.stringify({ ...settings, efacturaClientId: anaf.clientId,
    efacturaClientSecret: anaf.clientSecret, efacturaOauthUrl: anaf.oauthUrl, efacturaApiUrl: anaf.apiUrl }));
  // The "system browser": the default handler of http links writes the address it is given.
  opened = path.join(work, 'opened.txt');
  const script = path.join(work, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(opened)}\n`);
  chmodSync(script, 0o755);
  mkdirSync(path.join(work, 'share/applications'), { recursive: true });
  mkdirSync(path.join(work, 'config'), { recursive: true });
  writeFileSync(path.join(work, 'share/applications/test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  writeFileSync(path.join(work, 'config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n');
  Object.assign(backendEnv, {
    TARVELIN_SETTINGS_FILE: settingsFile,
    TARVELIN_EFACTURA_INTERVAL_SECONDS: '1',
    TARVELIN_EFACTURA_RETRY_SECONDS: '1',
    TARVELIN_EFACTURA_POLL_SECONDS: '1',
    TARVELIN_EFACTURA_TIMEOUT_SECONDS: '3',
  });
  Object.assign(hostEnv, { XDG_CONFIG_HOME: path.join(work, 'config'), XDG_DATA_DIRS: `${path.join(work, 'share')}:/usr/share` });
});
after(async () => {
  await anaf?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});


function fiscalSchool(app, schoolId) {
  sql(app, `update public.schools set cui = '12345678', iban = ${q(IBAN)}, address = 'Str. Memorandumului 1',
             city = 'Cluj-Napoca', county = 'Cluj' where id = ${q(schoolId)}`);
}

function invoice(app, schoolId, number, date = 'private.today()') {
  const student = one(app, `insert into public.students (school_id, first_name, last_name, address, city, county)
                             values (${q(schoolId)}, 'Ioana', 'Marin', 'Str. Lungă 5', 'Cluj-Napoca', 'Cluj') returning id`);
  return one(app, `insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
                    values (${q(schoolId)}, ${q(student)}, ${q(number)}, ${date}, 1500, 1500) returning id`);
}

appTest('the Admin connects e-Factura through the authorisation page; an invoice is then shown "Acceptată"', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  fiscalSchool(app, schoolId);
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText('Școala nu este conectată la e-Factura', 20000);
  await app.screenshot(path.join(outputDir, 'efactura-dashboard-not-connected.png'));

  await app.goto('/dashboard/settings/efactura');
  // the first date is the interface's own date field (dd.mm.yyyy), whatever the computer's locale
  const sendFrom = await app.browser.$('#efactura-send-from');
  await sendFrom.waitForExist({ timeout: 20000 });
  assert.equal(await sendFrom.getAttribute('type'), 'text');
  assert.match(await sendFrom.getValue(), /^\d{2}\.\d{2}\.\d{4}$/);
  await app.click('Conectează e-Factura');
  await app.browser.waitUntil(() => existsSync(opened) && readFileSync(opened, 'utf8').includes('/authorize?'), {
    timeout: 20000, timeoutMsg: 'the authorisation page was never opened in the browser' });
  const url = readFileSync(opened, 'utf8').trim().split('\n').at(-1);
  assert.ok(url.startsWith(`${anaf.oauthUrl}/authorize?`), url);
  // The browser follows the page's button back to the back end.
  const page = await (await fetch(url)).text();
  const back = /href="([^"]+)"/.exec(page)[1].replace(/&amp;/g, '&');
  assert.match(await (await fetch(back)).text(), /e-Factura este conectată/);
  await app.waitForText('Facturile emise începând cu', 20000);
  await app.screenshot(path.join(outputDir, 'efactura-connected.png'));

  const id = invoice(app, schoolId, `EF-${unique().slice(-6)}`);
  await app.browser.waitUntil(() => one(app, `select coalesce((select state from public.efactura_documents where invoice_id = ${q(id)}), '')`) === 'accepted',
    { timeout: 60000, timeoutMsg: 'the invoice was never accepted' });
  await app.goto(`/dashboard/payments/${id}`);
  await app.waitForText('Acceptată', 20000);
  await app.waitForText('Descarcă răspunsul ANAF');
  await app.screenshot(path.join(outputDir, 'efactura-accepted.png'));
  await app.goto('/dashboard/payments');
  await app.waitForText('Acceptată', 20000);
}, { backendEnv, hostEnv, timeout: 240000 });

appTest('a refused invoice shows its reason with "Retrimite"; one past its fifth working day is in "De urmărit"', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  fiscalSchool(app, schoolId);
  // Connected as the authorisation page leaves it, from the tokens the stand-in gives.
  const tokens = await (await fetch(`${anaf.oauthUrl}/authorize?client_id=${anaf.clientId}&response_type=code&redirect_uri=http://127.0.0.1/x&state=s`)).text();
  const code = /code=([^&"]+)/.exec(tokens)[1];
  const answer = await fetch(`${anaf.oauthUrl}/token`, { method: 'POST',
    headers: { Authorization: `Basic ${Buffer.from(`${anaf.clientId}:${anaf.clientSecret}`).toString('base64')}`, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `grant_type=authorization_code&code=${code}&redirect_uri=${encodeURIComponent('http://127.0.0.1/x')}` });
  const t = await answer.json();
  const dir = path.join(app.backend.dataDir, 'secrets/efactura');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dir, `${schoolId}.json`), JSON.stringify({ access_token: t.access_token, refresh_token: t.refresh_token,
    expires_at: Math.floor(Date.now() / 1000) + 3600 }), { mode: 0o600 });
  sql(app, `insert into public.efactura_connections (school_id, send_from) values (${q(schoolId)}, date '2026-01-01')`);

  const refusedNumber = `EF-R${unique().slice(-5)}`;
  anaf.refuseNumbers.add(refusedNumber);
  const refused = invoice(app, schoolId, refusedNumber);
  await app.browser.waitUntil(() => one(app, `select coalesce((select state from public.efactura_documents where invoice_id = ${q(refused)}), '')`) === 'refused',
    { timeout: 60000, timeoutMsg: 'the invoice was never refused' });
  // An invoice of ten days ago that the national system has not accepted yet (it waits on a
  // failing upload): its fifth working day is past.
  anaf.fault('uploadb2c', '500', 1000);
  const late = invoice(app, schoolId, `EF-L${unique().slice(-5)}`, "private.today() - 10");

  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText('e-Factura: facturi de transmis în termen', 20000);
  const due = await app.browser.$('[data-testid="efactura-due"]');
  assert.match(await due.getText(), new RegExp(`Factura EF-L.*nu este acceptată în e-Factura`));
  assert.match(await due.getText(), /termen depășit/);
  await app.screenshot(path.join(outputDir, 'efactura-due.png'));

  await app.goto(`/dashboard/payments/${refused}`);
  await app.waitForText('Motivele respingerii', 20000);
  await app.waitForText('BR-RO-010');
  await app.waitForText('Retrimite');
  await app.screenshot(path.join(outputDir, 'efactura-refused.png'));
  await app.goto(`/dashboard/payments/${late}`);
  await app.waitForText('Depășit termenul', 20000);
  anaf.clearFaults();
}, { backendEnv, hostEnv, timeout: 240000 });

appTest('the invoice list fits at 1280×800 with every e-Factura state; a refused authorisation is said on the dashboard', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  fiscalSchool(app, schoolId);
  // Connected, but the national system refused the stored authorisation: nothing is sent, and
  // the rows below keep the states they are given (the back end may queue an invoice first).
  sql(app, `insert into public.efactura_connections (school_id, send_from, last_error)
            values (${q(schoolId)}, private.today() - 30, 'Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.')`);
  const tag = unique().slice(-4);
  const doc = (id, kind, state, extra = '') => sql(app, `insert into public.efactura_documents (school_id, invoice_id, kind, state, issue_date, problems, answer_reasons)
      values (${q(schoolId)}, ${q(id)}, '${kind}', '${state}', ${kind === 'credit_note' ? 'private.today() - 3' : 'null'}, ${extra || "'[]'"}, '["E: motiv"]')
      on conflict (invoice_id, kind) do update set state = excluded.state, issue_date = excluded.issue_date,
        problems = excluded.problems, answer_reasons = excluded.answer_reasons`);
  const made = [['0001', 12], ['0002', 2], ['0003', 12], ['0004', 12], ['0005', 0], ['0006', 40], ['0007', 0]]
    .map(([n, ago]) => invoice(app, schoolId, `EF-${tag}-${n}`, `private.today() - ${ago}`));
  const [withCredit, refused, late, lacking, inProgress, , zero] = made;
  // the widest a row gets: a long name over its CNP, a discount, amounts of five figures
  sql(app, `update public.students set first_name = 'Alexandra-Maria', last_name = 'Constantinescu-Dumitrescu',
              cnp = '2900101' || lpad((abs(hashtext(id::text)) % 1000000)::text, 6, '0') where school_id = ${q(schoolId)};
            update public.student_invoices set base_price = 13580.23, discount_type = 'fixed', discount_value = 1234.56, total_price = 12345.67
             where school_id = ${q(schoolId)};
            update public.student_invoices set total_price = 0, base_price = 0, discount_type = null, discount_value = 0 where id = ${q(zero)}`);
  doc(withCredit, 'invoice', 'accepted');
  doc(withCredit, 'credit_note', 'refused');
  doc(refused, 'invoice', 'refused');
  doc(late, 'invoice', 'queued');
  doc(lacking, 'invoice', 'queued', `'[{"field": "Stradă", "message": "Lipsește adresa cursantului.", "page": "/"}, {"field": "Județ", "message": "Lipsește județul cursantului.", "page": "/"}]'`);
  doc(inProgress, 'invoice', 'uploaded');

  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText('e-Factura nu mai trimite facturile școlii: Autorizarea e-Factura a expirat.', 20000);
  await app.browser.setWindowSize(1280, 800);
  await app.goto('/dashboard/payments');
  await app.waitForText('Completați: Județ, Stradă', 20000);
  for (const label of ['Acceptată', 'Respinsă', 'Depășit termenul', 'Date lipsă', 'În curs', 'Netransmisă', 'Storno'])
    await app.waitForText(label);
  await (await app.browser.$('[data-testid="invoice-row"]')).scrollIntoView();
  await app.screenshot(path.join(outputDir, 'efactura-invoice-list-1280.png'));
  assert.deepEqual(await overflows(app, true), []);

  await app.goto(`/dashboard/payments/${withCredit}`);
  await app.waitForText('Factură storno', 20000);
  const credit = await app.browser.$('[data-testid="efactura-credit-note"]');
  assert.match(await credit.getText(), /Respinsă[\s\S]*Termen de transmitere[\s\S]*Retrimite/);
  await app.goto(`/dashboard/payments/${lacking}`);
  await app.waitForText('Nu poate fi transmisă până nu completați: Județ, Stradă.', 20000);
  await app.screenshot(path.join(outputDir, 'efactura-missing-data.png'));
}, { backendEnv, hostEnv, timeout: 240000 });
