// The update banner in the real window: a host built with its update endpoint on a local HTTPS
// server (scripts/update-test-build) finds a newer version once the user has signed in, shows
// the banner, reports the check on the school's row, and refuses a package whose signature does
// not verify without touching the installed application.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';
import { appTest, makeSchool, signIn, unique } from '../lib/accounts.mjs';

const buildDir = process.env.TARVELIN_UPDATE_BUILD_DIR;
const binary = buildDir && path.join(buildDir, 'host', 'tarvelin');
const ready = binary && existsSync(binary);

// A local update server: the manifest offers `version` for this platform; the package is a few
// bytes with a signature made by no key the host trusts.
async function startUpdateServer(version) {
  const settings = JSON.parse(readFileSync(path.join(buildDir, 'settings.json'), 'utf8'));
  const endpoint = new URL(settings.updateEndpoint);
  const tls = path.join(buildDir, 'tls');
  const requests = [];
  const server = https.createServer({ key: readFileSync(path.join(tls, 'server.key')), cert: readFileSync(path.join(tls, 'server.pem')) },
    (req, res) => {
      requests.push(req.url);
      if (req.url === endpoint.pathname) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({
          version, notes: 'Îmbunătățiri', pub_date: '2026-12-01T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${endpoint.origin}/tarvelin-${version}.AppImage`, signature: forgedSignature() } }
        }));
      } else if (req.url === `/tarvelin-${version}.AppImage`) {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        res.end(Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.alloc(60)]));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(endpoint.port), endpoint.hostname, resolve);
  });
  return { requests, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// A minisign signature file in the right shape whose key id and bytes belong to no real key.
function forgedSignature() {
  const sig = Buffer.concat([Buffer.from('ED'), Buffer.alloc(8, 7), Buffer.alloc(64, 1)]).toString('base64');
  const text = `untrusted comment: signature from minisign secret key\n${sig}\n` +
    `trusted comment: timestamp:1764583200\tfile:tarvelin.AppImage\tversion:99.0.0\n${Buffer.alloc(64, 2).toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

function schoolRow(conninfo, schoolId) {
  const out = execFileSync('psql', [conninfo, '-qAt', '-F', '|', '-c',
    `SELECT current_app_version, last_update_check IS NOT NULL FROM schools WHERE id = '${schoolId}'`], { encoding: 'utf8' });
  return out.trim();
}

if (!ready) {
  test.skip('the update banner (needs TARVELIN_UPDATE_BUILD_DIR from scripts/update-test-build)');
} else {
  let server;
  appTest('a newer version on the update server shows the banner after sign-in', async (app) => {
    server = await startUpdateServer('99.0.0');
    try {
      const email = `admin-${unique()}@scoala.ro`;
      const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
      await app.waitForPath('/login');
      assert.equal(server.requests.length, 0, 'no check before a session exists');
      await signIn(app, email, 'Parola-Buna-123');

      await app.waitForText('Actualizare disponibilă', 20000);
      await app.waitForText('Versiune: v99.0.0');
      assert.ok(server.requests.includes('/latest.json'));

      // The check was reported on the school's row (the host's PATCH through the local back end).
      await app.browser.waitUntil(async () => schoolRow(app.backend.conninfo, schoolId) === '2.4.3|t',
        { timeout: 10000, timeoutMsg: `the check was not reported: ${schoolRow(app.backend.conninfo, schoolId)}` });

      // A package whose signature does not verify is refused; the installed host stays as it was.
      const before = statSync(binary);
      await app.click('Instalează acum');
      await app.waitForText('Eroare la instalarea actualizării. Vă rugăm să încercați din nou.', 20000);
      assert.match(await app.text(), /Reîncearcă/);
      assert.ok(server.requests.includes('/tarvelin-99.0.0.AppImage'), 'the package was downloaded');
      const after = statSync(binary);
      assert.equal(after.ino, before.ino);
      assert.equal(after.mtimeMs, before.mtimeMs);
      assert.match(await app.text(), /Versiune: v99\.0\.0/);
    } finally {
      await server.close();
    }
  }, { binary });
}
