// The dashboard frame for a signed-in user: the catch-all 404 inside the layout, "new" as a page
// of its own, a deep link given at start, which opens once the user has signed in, and a failed
// read of the figures, which is said as such.
import assert from 'node:assert/strict';
import { appTest, makeSchool, signIn, sql, unique } from '../lib/accounts.mjs';

// `beforeSignIn` runs once the school exists: the back end has made the database by then.
async function signedIn(app, beforeSignIn = () => {}) {
  const email = `admin-${unique()}@scoala.ro`;
  await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  beforeSignIn();
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
}

appTest('a signed-in user sees the sidebar and the 404 card on an unknown dashboard page', async (app) => {
  await signedIn(app);
  await app.waitForPath('/dashboard', 20000);
  await app.goto('/dashboard/nothing/here');
  await app.waitForText('Pagina nu a fost găsită', 15000);
  assert.match(await app.text(), /Înapoi la panoul principal/);
  assert.ok(await (await app.browser.$('aside, nav')).isExisting(), 'the sidebar is shown');

  await app.goto('/dashboard/students/new');
  await app.waitForPath('/dashboard/students/new');
  await app.waitForText('Adaugă Cursant Nou', 15000);
  assert.doesNotMatch(await app.text(), /Pagina nu a fost găsită/);
});

appTest('a deep link given at start opens the student file after sign-in', async (app) => {
  await signedIn(app);
  await app.waitForPath('/dashboard/students/abc', 20000);
}, { args: ['tarvelin://students/abc'] });

appTest('a failed dashboard read shows an error with "Reîncearcă", never zeros or the invitation, and is not kept', async (app) => {
  const fn = 'public.get_dashboard_figures(uuid, date)';
  await signedIn(app, () => sql(app, `revoke execute on function ${fn} from authenticated`));
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText('Datele panoului principal nu au putut fi încărcate.', 15000);
  const failed = await app.text();
  assert.doesNotMatch(failed, /0,00 RON|Nu există cursanți înregistrați|Adaugă primul cursant/);

  sql(app, `grant execute on function ${fn} to authenticated`);
  await app.click('Reîncearcă');
  await app.waitForText('Nu există cursanți înregistrați', 15000);
  const shown = await app.text();
  assert.match(shown, /Plăți Restante\s+0,00 RON/);
  assert.doesNotMatch(shown, /nu au putut fi încărcate/);
});
