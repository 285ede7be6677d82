// How often the window's web content process dies while the reports page draws its charts, under
// the painting in force: the large school's register (backend/bench/make-large-school), then the
// overview report and the financial report loaded in turn until every chart is drawn, LOOPS times.
// Counts the web content processes that ended (a new one serves the page after each) and prints the web content's resident memory at the end. Not part of
// the tests; run it once per painting and compare:
//
//   TARVELIN_TEST_PG=<conninfo> node e2e/bench/painting.mjs                 # the host's default
//   WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 TARVELIN_TEST_PG=<conninfo> node e2e/bench/painting.mjs
//
// TARVELIN_BENCH_LOOPS sets the number of loads (100).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { backendAvailable, launchApp, repoRoot, stopDisplay } from '../lib/harness.mjs';
import { makeSchool, signIn, unique } from '../lib/accounts.mjs';

const LOOPS = Number(process.env.TARVELIN_BENCH_LOOPS || 100);
const painting = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? '1 (the host\'s default)';

if (!backendAvailable()) {
  console.error('needs a built back end and TARVELIN_TEST_PG (run it through the sandbox)');
  process.exit(2);
}

// Every canvas of the page has drawn something (a chart with its data, or the card's empty text).
const chartsDrawn = () => {
  const canvases = [...document.querySelectorAll('main canvas')];
  if (canvases.length === 0) return false;
  return canvases.every((c) => {
    if (!c.width || !c.height) return false;
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < data.length; i += 16) if (data[i] > 0) return true;
    return false;
  });
};

const app = await launchApp();
const started = Date.now();
const ended = new Set();
let loads = 0, failures = 0;
try {
  const email = `pictura-${unique()}@scoala.ro`;
  const password = 'Parola-Bench-2026!';
  const schoolId = await makeSchool('Școala de Șoferi Mare', email, password);
  execFileSync(path.join(repoRoot, 'backend', 'bench', 'make-large-school'), [app.backend.conninfo, schoolId], {
    stdio: ['ignore', 'ignore', 'inherit']
  });
  await app.waitForPath('/login', 30000);
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 30000);
  let current = app.webProcessPids();
  for (let i = 0; i < LOOPS; i++) {
    const route = i % 2 === 0 ? '/dashboard/reports' : '/dashboard/reports/financial';
    try {
      await app.goto(route);
      await app.browser.waitUntil(() => app.browser.execute(chartsDrawn), { timeout: 60000, interval: 100 });
      loads++;
    } catch (e) {
      failures++;
      console.log(`load ${i + 1} (${route}) did not finish: ${e.message.split('\n')[0]}`);
    }
    const now = app.webProcessPids();
    for (const pid of current) if (!now.includes(pid)) ended.add(pid);
    current = now;
  }
  const rss = current.map((pid) => {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Math.round(Number(m[1]) / 1024) : 0;
  });
  console.log(`painting WEBKIT_SKIA_ENABLE_CPU_RENDERING=${painting}: ${loads} of ${LOOPS} loads with every chart drawn, ` +
    `${failures} not finished, ${ended.size} web content processes ended, ` +
    `web content RSS ${rss.join('/')} MiB, ${((Date.now() - started) / 1000).toFixed(0)} s, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await app.close();
  await stopDisplay();
}
