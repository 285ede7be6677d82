// Sign-in throttling in the real window: after ten wrong passwords the eleventh is refused with
// a Romanian message on the sign-in page; once the window has passed the right password works.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, fetchOnce, makeSchool, settings, signIn, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

// Long enough for the attempts on a busy machine, short enough to wait out.
const windowSeconds = 15;

appTest('the eleventh wrong password is refused in Romanian; the right one works after the window', async (app) => {
  const email = `throttle-${unique()}@scoala.ro`;
  const password = 'Parola-Buna-123';
  await makeSchool(`Școala ${unique()}`, email, password);
  await app.waitForPath('/login');

  // The eleventh attempt is made ready in the window first, so that the ten before it and its
  // click fall in one window however slow the machine is at typing.
  await app.goto('/login');
  await app.type('#email', email);
  await app.type('#password', 'gresita-11');
  const started = Date.now();
  for (let i = 0; i < 10; i++) {
    const res = await fetchOnce(`${settings.backendUrl}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: settings.publicClientKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password: `gresita-${i}` })
    });
    assert.equal(res.status, 400, `attempt ${i + 1}`);
  }
  await app.click('Autentificare');
  assert.ok(Date.now() - started < windowSeconds * 1000, 'the attempts took longer than the window');
  await app.waitForText('Prea multe încercări de autentificare. Vă rugăm să așteptați un minut înainte de a încerca din nou.');
  await app.screenshot(path.join(outputDir, 'login-rate-limited.png'));
  assert.equal(await app.path(), '/login');

  await new Promise((r) => setTimeout(r, started + windowSeconds * 1000 + 500 - Date.now()));
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 15000);
}, { backendEnv: { TARVELIN_AUTH_RATE_LIMIT: '10', TARVELIN_AUTH_RATE_WINDOW_SECONDS: String(windowSeconds) } });
