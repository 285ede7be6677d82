// What the window does when what it depends on fails: a back end that takes the connection and
// never answers, or sends its headers and then stalls its body; a back end that answers every
// request with a server error, hangs or is down while a kept session is reopened (also one whose
// access token has expired overnight and must be refreshed first); and an application data folder
// that cannot be written (one that cannot be made is in startup.test.mjs). Each ends in a Romanian
// message the user can act on, within the requests' time limit (20 s; a refresh the sign-in
// client tries again for up to 30 s), never in a screen that waits for ever nor in a sign-in form
// asking for a password the back end cannot check.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { appTest, makeSchool, settings, signIn, unique } from '../lib/accounts.mjs';
import { hostBinary } from '../lib/harness.mjs';

const CONNECTION = 'Conexiune indisponibilă. Verificați internetul și reîncercați.';
const REQUEST_LIMIT_MS = 20000;

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(settings.backendPort, '127.0.0.1', resolve);
  });
}

// Takes every connection on the back end's port and never answers.
async function silentListener() {
  const sockets = new Set();
  const server = net.createServer((socket) => { sockets.add(socket); socket.on('error', () => {}); });
  await listen(server);
  return { close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }) };
}

// Answers every request's status and headers at once and then stalls its body (the browser's
// preflight gets its whole answer).
async function stallingBackend() {
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': '*' };
  const server = http.createServer((req, res) => {
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json', 'Content-Length': '4096' });
    res.write('{"access_token":"');
  });
  await listen(server);
  return { close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// Nothing listens on the back end's port: every connection is refused.
async function absentBackend() {
  return { close: async () => {} };
}

// Answers every request with 500, as a back end whose database is gone does (its CORS layer still
// answers the browser's preflight).
async function failingBackend() {
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': '*' };
  const server = http.createServer((req, res) => {
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    res.writeHead(500, { ...cors, 'Content-Type': 'application/json', Connection: 'close' });
    res.end(JSON.stringify({ message: 'Internal Server Error' }));
  });
  await listen(server);
  return { close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

for (const [what, backend] of [['never answers', silentListener], ['sends its headers and stalls its body', stallingBackend]]) {
  appTest(`sign-in against a back end that ${what} ends with the connection message and a usable form`, async (app) => {
    const down = await backend();
    try {
      await app.goto('/login');
      await app.type('#email', 'ana@scoala.ro');
      await app.type('#password', 'parola-buna-123');
      await app.click('Autentificare');
      await app.waitForText('Se autentifică...');
      const sentAt = Date.now();
      await app.waitForText(CONNECTION, REQUEST_LIMIT_MS + 10000);
      const took = Date.now() - sentAt;
      assert.ok(took <= REQUEST_LIMIT_MS + 5000, `the message came ${took} ms after signing in`);
      assert.ok(await (await app.browser.$('#email')).isEnabled(), 'the e-mail field stays disabled');
      assert.ok(await (await app.browser.$('#password')).isEnabled(), 'the password field stays disabled');
      assert.ok(await app.byRole('button', 'Autentificare').isEnabled(), 'the button stays disabled');
    } finally {
      await down.close();
    }
  }, { withBackend: false, timeout: 90000 });
}

// The window's stored session of the back-end client, or null.
const storedSession = (app) => app.browser.execute(() => {
  const key = Object.keys(localStorage).find((k) => /^sb-.*-auth-token$/.test(k));
  return key ? JSON.parse(localStorage.getItem(key)) : null;
});

// The administrator of a new school named `school`, signed in, with the school's name on the dashboard.
async function signedInTo(app, school) {
  const email = `admin-${unique()}@scoala.ro`;
  const password = 'parola-buna-123';
  await makeSchool(school, email, password);
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText(school, 20000);
}

// The next morning: the access token kept from yesterday has expired (tokens last an hour), so the
// window must refresh it before anything else, and the back end cannot answer. The window says so
// with Reîncearcă and keeps the session; once the back end is back, Reîncearcă signs the user in
// without a password.
for (const [what, backend] of [['answers 500', failingBackend], ['hangs', silentListener], ['is down', absentBackend]]) {
  appTest(`an expired kept session reopened while the back end ${what} keeps the session and offers Reîncearcă, never the sign-in form`, async (app) => {
    const school = `Școala Dimineața ${unique()}`;
    await signedInTo(app, school);

    await app.backend.pause();
    const down = await backend();
    try {
      const kept = await app.browser.execute(() => {
        const key = Object.keys(localStorage).find((k) => /^sb-.*-auth-token$/.test(k));
        const session = JSON.parse(localStorage.getItem(key));
        session.expires_at = Math.floor(Date.now() / 1000) - 3600;
        localStorage.setItem(key, JSON.stringify(session));
        return session.refresh_token;
      });
      await app.relaunch();
      // The client tries the refresh again for up to 30 s, each try within the request limit.
      await app.waitForText('Datele contului nu au putut fi încărcate.', 30000 + REQUEST_LIMIT_MS + 20000);
      const retry = await app.byRole('button', 'Reîncearcă');
      await retry.waitForClickable({ timeout: 10000 });
      assert.equal((await app.browser.$$('#email')).length, 0, 'the sign-in form is shown');
      assert.equal((await storedSession(app))?.refresh_token, kept, 'the kept session was dropped');
    } finally {
      await down.close();
    }
    await app.backend.resume();
    await (await app.byRole('button', 'Reîncearcă')).click();
    await app.waitForPath('/dashboard', REQUEST_LIMIT_MS + 20000);
    await app.waitForText(school, 20000);
    assert.ok(!(await app.text()).includes('Datele contului nu au putut fi încărcate.'));
  }, { timeout: 240000 });
}

appTest('a kept session reopened against a failing back end says so with Reîncearcă, and loads once it is back', async (app) => {
  const school = `Școala Reîncercare ${unique()}`;
  await signedInTo(app, school);

  await app.backend.pause();
  const failing = await failingBackend();
  try {
    await app.relaunch();
    const openedAt = Date.now();
    await app.waitForText('Datele contului nu au putut fi încărcate.', REQUEST_LIMIT_MS + 10000);
    assert.ok(Date.now() - openedAt <= REQUEST_LIMIT_MS + 5000);
    const retry = await app.byRole('button', 'Reîncearcă');
    await retry.waitForClickable({ timeout: 10000 });
    assert.equal(await app.path(), '/dashboard', 'the kept session is not dropped');
  } finally {
    await failing.close();
  }
  await app.backend.resume();
  await (await app.byRole('button', 'Reîncearcă')).click();
  await app.waitForText(school, 20000);
  await app.waitForText('Total Cursanți', 20000);
  assert.ok(!(await app.text()).includes('Datele contului nu au putut fi încărcate.'));
}, { timeout: 150000 });

// As root every folder can be written whatever its mode: the folder is made read-only for real,
// with a read-only bind mount in a mount namespace of the host's own.
const stage = mkdtempSync(path.join(os.tmpdir(), 'tarvelin-unavailable-'));
after(() => rmSync(stage, { recursive: true, force: true }));
const readOnlyFlag = path.join(stage, 'read-only');
const wrapper = path.join(stage, 'tarvelin');
writeFileSync(wrapper, `#!/bin/sh
D="$XDG_DATA_HOME/ro.ostek.tarvelin"
if [ -e "${readOnlyFlag}" ] && [ "$(id -u)" = 0 ]; then
  exec unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$D" "${hostBinary}" "$@"
fi
exec "${hostBinary}" "$@"
`);
chmodSync(wrapper, 0o755);

appTest('a data folder that cannot be written is named in a Romanian message, and signing in still works', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const password = 'parola-buna-123';
  const school = `Școala Doar Citire ${unique()}`;
  await makeSchool(school, email, password);
  writeFileSync(readOnlyFlag, '');
  if (process.getuid() !== 0) execFileSync('chmod', ['-R', 'a-w', app.dataDir]);
  try {
    await app.relaunch();
    const notice = `Dosarul de date al aplicației „${app.dataDir}” nu poate fi scris.`;
    await app.waitForText(notice, 20000);
    await signIn(app, email, password);
    await app.waitForPath('/dashboard', 20000);
    await app.waitForText(school, 20000);
    // A fresh document of the dashboard finds the session it kept: its guard passes and the school
    // (read with the session) is shown, where a view that lost the session goes back to sign-in.
    await app.goto('/dashboard');
    await app.waitForText(school, 20000);
    assert.equal(await app.path(), '/dashboard', 'the sign-in fell back to the sign-in page');
    await app.waitForText(notice, 10000);
  } finally {
    rmSync(readOnlyFlag, { force: true });
    if (process.getuid() !== 0) execFileSync('chmod', ['-R', 'u+w', app.dataDir]);
  }
}, { binary: wrapper, timeout: 150000 });
