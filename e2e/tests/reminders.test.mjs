// "De urmărit": a certificate that expires in five days, an instalment three days overdue and an
// ITP that expired yesterday are on the dashboard, most urgent first, with links to the records,
// and the back end's daily e-mail with the same list is in its outbox; the settings offer no SMS
// switch that would do nothing.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';
import { readMail } from '../../backend/conformance/lib/mail.mjs';

// The school's day in Bucharest; 07:30 UTC on it is 09:30 or 10:30 there, past the e-mail's hour.
const bucharestToday = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Bucharest' }).format(new Date());

appTest('the dashboard lists what needs doing and the daily e-mail sends the same list', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const school = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  const [[student]] = sql(app, `
    with cat as (insert into public.categories (school_id, code, name) values ('${school}', 'B', 'Curs B') returning id),
    st as (insert into public.students (school_id, first_name, last_name, medical_certificate_valid_until)
           values ('${school}', 'Ion', 'Popescu', private.today() + 5) returning id),
    en as (insert into public.student_enrollments (school_id, student_id, category_id)
           select '${school}', st.id, cat.id from st, cat returning id),
    inv as (insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
            select '${school}', st.id, 'INV-1', 1500, 1500 from st returning id),
    ps as (insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
           select '${school}', inv.id, 1, 1500, private.today() - 3 from inv returning id),
    v as (insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
          values ('${school}', 'CJ-01-TRV', 'B', private.today() - 1, private.today() + 200, private.today() + 200) returning id)
    select st.id from st, en, ps, v`);
  // The back end looks every two seconds, so one of its runs may have taken the school's day
  // before the rows above were there. The rows came in one statement, so a run saw all of them
  // or none: wait until a run has ended the day, and only if it found the list empty give the
  // day back. A day still being sent is never touched, or it would be sent twice.
  let ended;
  await app.browser.waitUntil(() => {
    ended = sql(app, `select status from private.reminder_digests where school_id = '${school}'`)[0]?.[0];
    return ended === 'sent' || ended === 'empty';
  }, { timeout: 20000, timeoutMsg: 'the back end never took the school\'s day' });
  if (ended === 'empty') sql(app, `delete from private.reminder_digests where school_id = '${school}' and status = 'empty'`);

  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);
  await app.browser.waitUntil(async () => (await app.browser.$$('[data-reminder]')).length === 3, {
    timeout: 20000,
    timeoutMsg: 'the three lines of "De urmărit" never showed'
  });
  const lines = await app.browser.execute(() =>
    Array.from(document.querySelectorAll('[data-reminder]')).map((li) => ({
      text: li.textContent.replace(/\s+/g, ' ').trim(),
      href: li.querySelector('a').getAttribute('href')
    }))
  );
  assert.match(lines[0].text, /Rata 1, factura INV-1 – Popescu Ion – rest de plată 1\.500,00 RON restantă de 3 zile$/);
  assert.match(lines[0].href, /^\/dashboard\/payments\/[0-9a-f-]{36}$/);
  assert.match(lines[1].text, /ITP – CJ-01-TRV expirat de 1 zi$/);
  assert.equal(lines[1].href, '/dashboard/settings/vehicles');
  assert.match(lines[2].text, /Certificat medical – Popescu Ion expiră în 5 zile$/);
  assert.equal(lines[2].href, `/dashboard/students/${student}`);
  await app.screenshot(path.join(outputDir, 'reminders-dashboard.png'));

  // The digest of the day, to the school's administrator, in Romanian with an HTML part.
  const digests = () => app.outbox().map(readMail).filter((m) => m.text.includes('Lista întreagă este în Tarvelin'));
  let digest;
  await app.browser.waitUntil(() => (digest = digests()[0]), {
    timeout: 30000,
    timeoutMsg: 'the daily e-mail never reached the outbox'
  });
  assert.equal(digest.header('to'), email);
  assert.match(digest.header('content-type'), /^multipart\/alternative/);
  assert.deepEqual(Object.keys(digest.parts), ['text/plain', 'text/html']);
  assert.match(digest.header('subject'), /^De urmărit – Școala /);
  digest = digest.parts['text/plain'];
  assert.match(digest, /3 lucruri de urmărit:/);
  assert.match(digest, /· restantă de 3 zile · Rata 1, factura INV-1 – Popescu Ion – rest de plată 1\.500,00 RON/);
  assert.match(digest, /· expirat de 1 zi · ITP – CJ-01-TRV/);
  assert.match(digest, /· expiră în 5 zile · Certificat medical – Popescu Ion/);
  // The day is marked sent once its e-mails are out (the outbox file is written just before).
  await app.browser.waitUntil(() => sql(app, `select status from private.reminder_digests where school_id = '${school}'`)[0]?.[0] === 'sent', {
    timeout: 15000,
    timeoutMsg: 'the day was never marked sent'
  });
  assert.equal(digests().length, 1, 'the day was sent more than once');

  // The link opens the student's file.
  await app.browser.$(`[data-reminder] a[href="/dashboard/students/${student}"]`).click();
  await app.waitForPath(`/dashboard/students/${student}`, 15000);

  // No SMS switch that does nothing: the settings say why.
  await app.goto('/dashboard/settings');
  await app.waitForText('Trimiterea SMS necesită un furnizor; nu este configurat.', 20000);
  const sms = await app.browser.$('[aria-describedby="sms-note"]');
  assert.equal(await sms.isEnabled(), false);
  await app.browser.execute(() => document.getElementById('sms-note').scrollIntoView({ block: 'center' }));
  await app.screenshot(path.join(outputDir, 'reminders-settings-sms.png'));
}, {
  backendEnv: { TARVELIN_REMINDERS_NOW: `${bucharestToday}T07:30:00Z`, TARVELIN_REMINDERS_INTERVAL_SECONDS: '2' },
  timeout: 180000
});
