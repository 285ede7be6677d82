// Accounts end to end: school sign-up, sign-in and sign-out, the dashboard guard, a session kept
// across restarts, password reset through the e-mailed link, and the separation of schools.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { appTest, call, fetchOnce, fillSignUp, makeSchool, settings, signIn, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

function recoveryLink(app, address) {
  const mail = app.outbox().filter((m) => m.includes(address)).at(-1);
  assert.ok(mail, `no e-mail for ${address}`);
  return mail.match(/^X-Tarvelin-Link: (\S+)/m)[1];
}

appTest('a school signs up, signs out and in again, and stays signed in across restarts', async (app) => {
  const email = `admin-${unique()}@scoala-test.ro`;
  const password = 'Parola123';
  await app.waitForPath('/login');

  // "/dashboard" without a session goes to the sign-in page.
  await app.goto('/dashboard');
  await app.waitForPath('/login');

  await app.click('Înregistrați-vă aici');
  await app.waitForPath('/signup');
  await fillSignUp(
    app,
    { name: 'Școala de Șoferi Vest', address: 'Strada Principală, nr. 10', city: 'Timișoara', county: 'Timiș', phone: '712345678', email: 'contact@vest.ro' },
    { firstName: 'Ion', lastName: 'Popescu', email, password }
  );
  await app.waitForText('Cont creat cu succes! Vă rugăm să vă autentificați.', 20000);
  // The new administrator is signed in, so the sign-in page hands over to the dashboard.
  await app.waitForPath('/dashboard', 15000);
  await app.waitForText('Școala de Șoferi Vest');

  await app.click('Deconectare');
  await app.waitForPath('/login');
  await app.goto('/dashboard');
  await app.waitForPath('/login');

  await signIn(app, email, 'Parola-gresita1');
  await app.waitForText('Email sau parolă incorectă');
  assert.equal(await app.path(), '/login');

  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 15000);
  await app.waitForText('Școala de Șoferi Vest');

  await app.relaunch();
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText('Școala de Șoferi Vest');
}, { timeout: 180000 });

appTest('a password is reset through the e-mailed link, which works once', async (app) => {
  const email = `reset-${unique()}@scoala-test.ro`;
  await makeSchool('Școala Reset', email, 'Parola123');
  await app.waitForPath('/login');

  await app.click('Ai uitat parola?');
  await app.type('#reset-email', email);
  await app.click('Trimite link de resetare');
  await app.waitForText('Email trimis cu succes');
  const link = recoveryLink(app, email);
  // In the desktop window the link hands over to the application through its own scheme.
  assert.equal(new URL(link).searchParams.get('redirect_to'), 'tarvelin://reset-password');

  // What the browser does with the link, then what the desktop does with the deep link.
  const opened = await fetchOnce(link, { redirect: 'manual' });
  assert.equal(opened.status, 303);
  const deepLink = opened.headers.get('location');
  assert.match(deepLink, /^tarvelin:\/\/reset-password#access_token=/);
  // The desktop hands the deep link to the running window as the event "deep-link://new-url".
  // (Handed over on the command line to a window that is only starting, the event can reach
  // the start page's successor before it listens; see the report on the start-up hand-over.)
  await app.browser.execute((u) => window.__TARVELIN_EVENT__('deep-link://new-url', [u]), deepLink);
  await app.waitForPath('/reset-password');
  await app.waitForText('Parolă nouă');
  await app.type('#new-password', 'NouaParola9');
  await app.type('#confirm-password', 'NouaParola9');
  await app.click('Resetează parola');
  await app.waitForText('Parola a fost resetată cu succes!');
  await app.waitForPath('/login', 10000);

  await signIn(app, email, 'Parola123');
  await app.waitForText('Email sau parolă incorectă');
  await signIn(app, email, 'NouaParola9');
  await app.waitForPath('/dashboard', 15000);
  await app.waitForText('Școala Reset');
  await app.click('Deconectare');
  await app.waitForPath('/login');

  // The same link a second time is refused, and the page says so.
  const again = await fetchOnce(link, { redirect: 'manual' });
  const refused = again.headers.get('location');
  assert.match(refused, /error_code=otp_expired/);
  // (opened in the running window, where the deep link leads)
  await app.goto(`/reset-password${new URL(refused).hash}`);
  await app.waitForPath('/reset-password');
  await app.waitForText('Link-ul de resetare este invalid sau a expirat.');
}, { timeout: 180000 });

appTest("a second school's user sees nothing of the first, and a deactivated user cannot sign in", async (app) => {
  const first = `prima-${unique()}@scoala-test.ro`;
  const second = `a-doua-${unique()}@scoala-test.ro`;
  const firstSchool = await makeSchool('Școala Prima', first, 'Parola123');
  const secondSchool = await makeSchool('Școala A Doua', second, 'Parola123');
  await app.waitForPath('/login');

  await signIn(app, second, 'Parola123');
  await app.waitForPath('/dashboard', 15000);
  await app.waitForText('Școala A Doua');
  assert.ok(!(await app.text()).includes('Școala Prima'));
  // What the window's session may read: its own school only.
  const seen = await app.browser.executeAsync((url, apikey, done) => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'));
    const token = key ? JSON.parse(localStorage.getItem(key)).access_token : '';
    Promise.all(['schools?select=id', 'users?select=school_id', 'roles?select=school_id'].map((q) =>
      fetch(`${url}/rest/v1/${q}`, { headers: { Authorization: `Bearer ${token}`, apikey } }).then((r) => r.json())))
      .then((rows) => done({ rows }), (e) => done({ error: String(e) }));
  }, settings.backendUrl, settings.publicClientKey);
  assert.ok(seen.rows, JSON.stringify(seen));
  const [schools, users, roles] = seen.rows;
  assert.deepEqual(schools.map((s) => s.id), [secondSchool]);
  assert.ok(users.length > 0 && users.every((u) => u.school_id === secondSchool));
  assert.ok(roles.length > 0 && roles.every((r) => r.school_id === secondSchool));
  assert.ok(![...schools, ...users, ...roles].some((r) => JSON.stringify(r).includes(firstSchool)));

  await app.click('Deconectare');
  await app.waitForPath('/login');
  execFileSync('psql', [app.backend.conninfo, '-qAt', '-c', `update public.users set deleted_at = now() where email = '${second}'`]);
  await signIn(app, second, 'Parola123');
  await app.waitForText('Contul a fost dezactivat. Contactați administratorul școlii.');
  assert.equal(await app.path(), '/login');
}, { timeout: 180000 });

appTest('a sign-up that stopped after its account was made is completed by the next attempt, even an hour later', async (app) => {
  const email = `jumatate-${unique()}@scoala-test.ro`;
  // The first attempt made the account and stopped before the school, an hour ago.
  await call('/auth/v1/signup', { email, password: 'Parola123', data: { first_name: 'Ion', last_name: 'Pop' } });
  execFileSync('psql', [app.backend.conninfo, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c',
    `update auth.users set created_at = now() - interval '1 hour' where email = '${email}'`]);
  await app.waitForPath('/login');
  await app.goto('/signup');
  // Step 1 shows the page's own messages: a name of blanks is no name, and the empty phone is
  // reported by the page, not by the web view's bubble.
  await app.type('#schoolName', '   ');
  await app.type('#address', 'Str. Mică 2');
  await app.type('#city', 'Iași');
  await (await app.browser.$('#county')).selectByVisibleText('Iași');
  await app.type('#schoolEmail', 'contact@reluata.ro');
  await app.click('Următorul Pas');
  await app.waitForText('Numele școlii este obligatoriu');
  await app.type('#schoolName', 'Școala Reluată');
  await app.click('Următorul Pas');
  await app.waitForText('Telefonul este obligatoriu');
  await app.screenshot(path.join(outputDir, 'signup-step1-own-message.png'));
  await app.type('#schoolPhone', '712345678');
  await app.click('Următorul Pas');
  await app.type('#firstName', 'Ion');
  await app.type('#lastName', 'Pop');
  await app.type('#adminEmail', email);
  // Another password is not the same person: the address stays taken.
  await app.type('#password', 'AltaParola1');
  await app.type('#confirmPassword', 'AltaParola1');
  await app.click('Creează Cont');
  await app.waitForText('Eroare la crearea contului: Există deja un cont cu această adresă de email', 15000);

  await app.type('#password', 'Parola123');
  await app.type('#confirmPassword', 'Parola123');
  await app.click('Creează Cont');
  await app.waitForText('Cont creat cu succes! Vă rugăm să vă autentificați.', 20000);
  await app.waitForPath('/dashboard', 15000);
  await app.waitForText('Școala Reluată');
}, { timeout: 180000 });
