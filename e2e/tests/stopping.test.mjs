// Stopping the application while a document is being converted: closing the window, and a stop
// signal from the system (log-out, shut-down), each end the conversion the orderly way. The
// converter here is a stand-in on PATH that starts writing its PDF, starts a process of its own and
// then takes as long as a very large document would, so the stop always falls in the middle of it.
// Afterwards no converter process runs on, no hidden half-made PDF is left in Downloads and no
// temporary folder with the document's HTML is left behind. A host killed outright (SIGKILL, as the
// system does when it must) takes its converter with it, and the next start removes what it left.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { processEnded } from '../lib/harness.mjs';
import { appTest } from '../lib/accounts.mjs';
import { standInDesktop } from '../lib/documents.mjs';

const stage = mkdtempSync(path.join(os.tmpdir(), 'tarvelin-stopping-'));
after(() => rmSync(stage, { recursive: true, force: true }));
const bin = path.join(stage, 'bin');
const temp = path.join(stage, 'tmp');
const started = path.join(stage, 'converter.pids');
mkdirSync(bin);
mkdirSync(temp);
writeFileSync(path.join(bin, 'wkhtmltopdf'), `#!/bin/sh
if [ "$1" = "-V" ]; then echo "wkhtmltopdf 0.12.6 (with patched qt)"; exit 0; fi
for last; do :; done
printf '%%PDF-1.4\\n' > "$last"
sleep 300 >/dev/null 2>&1 &
echo "$$ $!" >> "${started}"
exec sleep 300
`);
chmodSync(path.join(bin, 'wkhtmltopdf'), 0o755);
// The host started by the driver takes these from the environment the harness passes on.
process.env.PATH = `${bin}:${process.env.PATH}`;
process.env.TMPDIR = temp;

// The host's temporary folders (the harness keeps its own, "tarvelin-e2e-…", in the same place).
const hostTemp = (name) => name.startsWith('tarvelin-') && !name.startsWith('tarvelin-e2e-');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts a conversion from the page without waiting for its answer; answers the converter's pids.
async function convertInBackground(app) {
  rmSync(started, { force: true });
  await app.browser.execute(() => {
    window.webkit.messageHandlers.tarvelin.postMessage({
      cmd: 'generate_pdf_from_html',
      payload: { htmlContent: '<html><body><p>Ion Popescu, CNP 1900101123456</p></body></html>',
        templateFilename: 'contract.html', outputFilename: 'contract.pdf' },
      key: window.__TARVELIN_INVOKE_KEY__
    });
  });
  await app.browser.waitUntil(() => existsSync(started) && readFileSync(started, 'utf8').trim() !== '',
    { timeout: 20000, timeoutMsg: 'the converter never started' });
  return readFileSync(started, 'utf8').trim().split(/\s+/).map(Number);
}

// The window started afresh with a conversion under way; answers the stand-in desktop, the
// host's pid and the converter's pids.
async function conversionUnderWay(app) {
  const desktop = standInDesktop(app);
  await app.relaunch();
  const host = app.hostPid();
  assert.ok(host, 'the host process is known');
  const pids = await convertInBackground(app);
  return { desktop, host, pids };
}

// The host ended within 10 s of `stopped` (what ended it), then each of the converter's processes
// within 3 s more; `after` ends the message of one that runs on.
async function assertEnded(host, pids, stopped, after) {
  const until = Date.now() + 10000;
  while (!processEnded(host) && Date.now() < until) await sleep(25);
  assert.ok(processEnded(host), `the host still runs after ${stopped}`);
  for (const pid of pids) {
    const end = Date.now() + 3000;
    while (!processEnded(pid) && Date.now() < end) await sleep(25);
    assert.ok(processEnded(pid), `the converter's process ${pid} runs on${after}`);
  }
}

async function stopsCleanly(app, stop) {
  const { desktop, host, pids } = await conversionUnderWay(app);
  assert.ok(readdirSync(desktop.downloads).some((f) => f.startsWith('.tarvelin-')), 'the conversion is under way');
  assert.ok(readdirSync(temp).some(hostTemp), 'the page waits in a temporary folder');

  await stop(host);
  await assertEnded(host, pids, 'the stop', '');
  assert.deepEqual(readdirSync(desktop.downloads), [], 'something was left in Downloads');
  assert.deepEqual(readdirSync(temp).filter(hostTemp), [], 'a temporary folder was left');
}

appTest('closing the window during a conversion ends the converter and leaves no file behind', async (app) => {
  await stopsCleanly(app, async () => {
    await app.browser.closeWindow().catch(() => {});
  });
}, { withBackend: false, timeout: 120000 });

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  appTest(`${signal} during a conversion closes the application the same orderly way`, async (app) => {
    await stopsCleanly(app, async (host) => process.kill(host, signal));
  }, { withBackend: false, timeout: 120000 });
}

appTest('SIGKILL during a conversion ends the converter with the host, and the next start removes what was left', async (app) => {
  const { desktop, host, pids } = await conversionUnderWay(app);
  const left = readdirSync(temp).filter(hostTemp);
  assert.ok(left.some((f) => f.startsWith(`tarvelin-${host}-`)), `the page waits in a folder named for the host: ${left}`);

  process.kill(host, 'SIGKILL');
  await assertEnded(host, pids, 'SIGKILL', ' after the host died');
  assert.ok(readdirSync(desktop.downloads).some((f) => f.startsWith(`.tarvelin-${host}-`)), 'the dead host left its hidden PDF');

  await app.relaunch();
  const next = app.hostPid();
  assert.ok(next, 'the next start runs');
  await app.browser.waitUntil(async () => (await app.path()) === '/login', { timeout: 20000, timeoutMsg: 'the next start never opened' });
  assert.deepEqual(readdirSync(desktop.downloads), [], 'the dead host\'s hidden PDF is still in Downloads');
  assert.deepEqual(readdirSync(temp).filter(hostTemp), [], 'the dead host\'s temporary folder with the page is still there');
}, { withBackend: false, timeout: 120000 });
