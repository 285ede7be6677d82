// What the window does when what it depends on fails: a back end that takes the connection and
// never answers, a back end that answers every request with a server error while a kept session is
// reopened, and an application data folder that cannot be written (one that cannot be made is in
// startup.test.mjs). Each ends in a Romanian message the user can act on, within the requests'
// time limit (20 s), never in a screen that waits for ever.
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

appTest('sign-in against a back end that never answers ends with the connection message and a usable form', async (app) => {
  const silent = await silentListener();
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
    await silent.close();
  }
}, { withBackend: false, timeout: 90000 });

appTest('a kept session reopened against a failing back end says so with Reîncearcă, and loads once it is back', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const password = 'parola-buna-123';
  const school = `Școala Reîncercare ${unique()}`;
  await makeSchool(school, email, password);
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 20000);
  await app.waitForText(school, 20000);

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
    await sleep(2000);
    assert.equal(await app.path(), '/dashboard', 'the sign-in fell back to the sign-in page');
    await app.waitForText(notice, 10000);
  } finally {
    rmSync(readOnlyFlag, { force: true });
    if (process.getuid() !== 0) execFileSync('chmod', ['-R', 'u+w', app.dataDir]);
  }
}, { binary: wrapper, timeout: 150000 });
