// What several end-to-end files need of the accounts: a school made through the back end the way
// the sign-up page makes it, and signing in through the login page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appTest as runAppTest, backendAvailable, repoRoot } from './harness.mjs';

export const settings = JSON.parse(readFileSync(path.join(repoRoot, 'config', 'settings.json'), 'utf8'));
// Without the back end build or a database server these tests cannot run.
export const appTest = backendAvailable() ? runAppTest : (name) => test.skip(name);
export const unique = () => `${Date.now()}${Math.floor(Math.random() * 1e6)}`;

export async function call(route, body, token = settings.publicClientKey) {
  const res = await fetch(`${settings.backendUrl}${route}`, {
    method: 'POST',
    headers: { apikey: settings.publicClientKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body)
  });
  const json = await res.json();
  assert.ok(res.ok, `${route}: ${JSON.stringify(json)}`);
  return json;
}

/** A REST call as the signed-in user; answers the rows (the new rows of an insert). */
export async function rest(route, token, { method = 'POST', body } = {}) {
  const res = await fetch(`${settings.backendUrl}/rest/v1/${route}`, {
    method,
    headers: {
      apikey: settings.publicClientKey,
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      Prefer: 'return=representation'
    },
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  const json = await res.json();
  assert.ok(res.ok, `${route}: ${JSON.stringify(json)}`);
  return json;
}

/** A school with its administrator, made the way the sign-up page makes it. */
export async function makeSchool(name, email, password) {
  const session = await call('/auth/v1/signup', { email, password, data: { first_name: 'Ana', last_name: 'Pop' } });
  const answer = await call('/rest/v1/rpc/signup_school_and_admin', {
    school_name: name, school_cui: null, school_reg_com: null, school_address: 'Str. Lungă 1', school_city: 'Cluj-Napoca',
    school_county: 'Cluj', school_phone: '+40712345678', school_email: `contact-${unique()}@scoala.ro`,
    admin_auth_id: session.user.id, admin_email: email, admin_first_name: 'Ana', admin_last_name: 'Pop', admin_phone: null
  }, session.access_token);
  assert.equal(answer.success, true);
  return answer.school_id;
}

export async function signIn(app, email, password) {
  await app.goto('/login');
  await app.type('#email', email);
  await app.type('#password', password);
  await app.click('Autentificare');
}
