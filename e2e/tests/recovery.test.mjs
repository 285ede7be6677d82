// When the window's web content process dies (here: SIGKILL, as a crash of its compositor would
// end it), the host loads the page the user was on again and says so; when it dies again right
// after, a plain page with a "Reîncarcă" button stands in for the page instead of a reload loop.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, signIn, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

const NOTICE = 'Pagina a fost reîncărcată după o eroare neașteptată a afișării.';
const FAILED = 'Pagina nu a putut fi afișată';
const FORM = '/dashboard/students/new';

// Waits for `check` to hold; while the web content is gone the driver's calls fail, which counts
// as not yet.
async function waitFor(app, check, what, ms = 30000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    try {
      if (await check()) return;
    } catch (e) { last = e; }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${what}${last ? ` (last error: ${last.message})` : ''}`);
}

const bodyText = (app) => app.browser.execute(() => document.body?.innerText ?? '');

// Kills the page's web content process; answers its pid. The driver's session ends with that
// process (the window does not), so a new driver joins the host once the old session is gone.
async function killWebProcess(app) {
  const [pid] = app.webProcessPids();
  assert.ok(pid, 'the host runs a web content process');
  process.kill(pid, 'SIGKILL');
  await waitFor(app, () => !app.webProcessPids().includes(pid), `web process ${pid} never ended`, 10000);
  const sessionGone = async () => {
    try {
      await app.browser.getUrl();
      return false;
    } catch (e) {
      return /invalid session id/.test(e.message);
    }
  };
  await waitFor(app, sessionGone, 'the driver kept its session', 5000).then(() => app.reattach(), () => {});
  return pid;
}

async function onTheStudentForm(app) {
  const email = `admin-${unique()}@scoala.ro`;
  await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  await app.waitForPath('/login', 20000);
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);
  await app.goto(FORM);
  await app.waitForText('Adaugă Cursant Nou', 15000);
  await app.type('#sf-first_name', 'Ion');
}

appTest('the page with a form comes back with a notice after its web content process is killed', async (app) => {
  await onTheStudentForm(app);
  const killed = await killWebProcess(app);

  await waitFor(app, async () => (await bodyText(app)).includes(NOTICE), 'the notice never showed');
  assert.equal(await app.path(), FORM, 'the page the user was on is loaded again');
  await waitFor(app, async () => (await bodyText(app)).includes('Adaugă Cursant Nou'), 'the form never came back');
  assert.ok(await (await app.browser.$('#sf-first_name')).isDisplayed(), 'the form can be filled again');
  assert.ok(!app.webProcessPids().includes(killed), 'a new web content process serves the page');
  await app.screenshot(path.join(outputDir, 'recovery-notice.png'));

  // The notice closes, and the page works as before: the user goes on to the register.
  await app.click('Închide');
  await waitFor(app, async () => !(await bodyText(app)).includes(NOTICE), 'the notice did not close');
  await app.goto('/dashboard/students');
  await app.waitForPath('/dashboard/students');
});

appTest('a second death in a row shows the page with "Reîncarcă" instead of reloading again, and the button brings the page back', async (app) => {
  await onTheStudentForm(app);
  await killWebProcess(app);
  await waitFor(app, async () => (await bodyText(app)).includes(NOTICE), 'the first reload never showed its notice');

  await killWebProcess(app);
  await waitFor(app, async () => (await bodyText(app)).includes(FAILED), 'the failure page never showed');
  const text = await bodyText(app);
  assert.match(text, /de două ori la rând/);
  assert.doesNotMatch(text, /Adaugă Cursant Nou/, 'the page is not loaded again on its own');
  await app.screenshot(path.join(outputDir, 'recovery-failed.png'));
  // It stays: no reload comes on its own.
  await app.browser.pause(2000);
  assert.match(await bodyText(app), new RegExp(FAILED));

  await (await app.byRole('button', 'Reîncarcă')).click();
  await waitFor(app, async () => (await bodyText(app)).includes('Adaugă Cursant Nou'), 'the button did not bring the page back');
  assert.equal(await app.path(), FORM);
});
