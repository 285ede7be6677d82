// The window against the back end as a school's server runs it: HTTPS at an address that is not
// the window's default (scripts/test serves it on 127.0.0.2, a loopback address of its own), with
// a certificate from a throw-away CA that only the test build (scripts/server-test-build) trusts.
// Signing in and the student list travel over that origin.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appTest, makeSchool, settings, signIn, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';
import { skipWithout } from '../../testing/prerequisites.mjs';

const buildDir = process.env.TARVELIN_SERVER_BUILD_DIR;
const ready = buildDir && existsSync(path.join(buildDir, 'host', 'tarvelin'));
const skipped = skipWithout(ready ? null : 'the server test build (TARVELIN_SERVER_BUILD_DIR from scripts/server-test-build)');
const serverTest = skipped ? (name) => test.skip(`${name} (${skipped})`) : appTest;
const built = ready ? JSON.parse(readFileSync(path.join(buildDir, 'settings.json'), 'utf8')) : {};
const tls = buildDir ? path.join(buildDir, 'tls') : '';
const url = new URL(built.backendUrl || 'https://invalid');

serverTest('the window signs in and lists students through a back end served over https at another address', async (app) => {
  assert.equal(url.protocol, 'https:');
  assert.notEqual(url.host, new URL(settings.backendUrl).host, 'the server is not at the default address');
  const backend = { url: built.backendUrl, ca: readFileSync(path.join(tls, 'ca.pem')) };
  const email = `server-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123', backend);
  const q = (v) => `'${String(v).replace(/'/g, "''")}'`;
  execFileSync('psql', [app.backend.conninfo, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c',
    `insert into public.students (school_id, first_name, last_name) values
       (${q(schoolId)}, 'Ioana', 'Bălan'), (${q(schoolId)}, 'Șerban', 'Țurcanu')`]);

  await app.waitForPath('/login', 20000);
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);
  await app.goto('/dashboard/students');
  await app.waitForPath('/dashboard/students');
  // The register's own rows (the dashboard before it names recent students too).
  const listed = () => app.browser.execute(() => document.querySelector('main')?.innerText ?? '');
  await app.browser.waitUntil(async () => /Țurcanu/.test(await listed()) && /Bălan/.test(await listed()),
    { timeout: 20000, timeoutMsg: 'the students never showed in the register' });
  assert.doesNotMatch(await listed(), /Eroare/);
  // The page's own origin reached the back end: its address is the server's, over https.
  const reached = await app.browser.execute(() =>
    performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('/rest/v1/students')));
  assert.ok(reached.length > 0 && reached.every((n) => n.startsWith(built.backendUrl)), JSON.stringify(reached));
  await app.browser.pause(1500);
  await app.screenshot(path.join(outputDir, 'server-students.png'));
}, {
  binary: ready ? path.join(buildDir, 'host', 'tarvelin') : undefined,
  backendServer: {
    listen: url.hostname,
    port: Number(url.port),
    args: ['--tls-cert', path.join(tls, 'server.pem'), '--tls-key', path.join(tls, 'server.key'), '--public-url', built.backendUrl]
  }
});
