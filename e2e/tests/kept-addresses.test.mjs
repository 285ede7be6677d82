// An account an earlier version made with an invisible character in its address, which the
// back end could not repair at start (the repaired form is another account's), still signs in
// through the window with its address as stored, and asks for a reset there.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, one, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

appTest('an address kept with its invisible character signs in and asks for a reset in the window', async (app) => {
  const password = 'Parola123';
  const visible = `ana-${unique()}@scoala-test.ro`;
  const kept = visible.replace('@', '\u200b@');
  await makeSchool(`Școala Vizibilă ${unique()}`, visible, password);
  const other = `alt-${unique()}@scoala-test.ro`;
  await makeSchool(`Școala Ascunsă ${unique()}`, other, password);
  // The address as the earlier version stored it; its repair would clash with the first account.
  sql(app, `update auth.users set email = ${q(kept)} where lower(email) = ${q(other)};
            update public.users set email = ${q(kept)} where lower(email) = ${q(other)};`);
  assert.equal(one(app, `select count(*) from auth.users where email = ${q(kept)}`), '1');

  await app.waitForPath('/login');
  await signIn(app, ` ${kept} `, password);
  await app.waitForPath('/dashboard', 30000);
  await app.waitForText('Panou Principal', 30000);
  await app.screenshot(path.join(outputDir, 'kept-address-dashboard.png'));

  await app.click('Deconectare');
  await app.waitForPath('/login', 30000);
  await app.click('Ai uitat parola?');
  await app.type('#reset-email', kept);
  await app.click('Trimite link de resetare');
  await app.waitForText('Email trimis cu succes', 20000);
  // The reset was made for this account (the other one was asked nothing).
  assert.equal(one(app, `select recovery_sent_at is not null from auth.users where email = ${q(kept)}`), 't');
  assert.equal(one(app, `select recovery_sent_at is null from auth.users where lower(email) = ${q(visible)}`), 't');
});
