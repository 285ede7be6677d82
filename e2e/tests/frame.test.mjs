import assert from 'node:assert/strict';
import { appTest } from '../lib/harness.mjs';

appTest('start route replaces itself with the login page', async (app) => {
  await app.waitForPath('/login');
  // "/" was replaced, not pushed: going back does not return to it.
  const length = await app.browser.execute(() => history.length);
  assert.equal(length, 1);
}, { withBackend: false });

appTest('an unknown top-level route shows the default error view', async (app) => {
  await app.waitForPath('/login');
  await app.goto('/nothing');
  await app.waitForText('Not Found');
  const text = await app.text();
  assert.match(text, /404/);
  assert.match(text, /Not Found/);
}, { withBackend: false });
