// Timings of the application in its real window for a school with 10,000 students (the register
// of backend/bench/make-large-school). Not part of the tests: run it on its own, from the
// repository, after a build:
//
//   TARVELIN_TEST_PG=<conninfo> node e2e/bench/large-school.mjs
//
// Every figure is the median of five runs with the fastest and the slowest, in milliseconds from
// the user's action (a click in the side bar after a full reload, so nothing is cached in the
// page; a keystroke; a click) to the frame that shows the result. Prints a Markdown table.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { backendAvailable, launchApp, repoRoot, stopDisplay } from '../lib/harness.mjs';
import { makeSchool, signIn, unique } from '../lib/accounts.mjs';

const RUNS = Number(process.env.TARVELIN_BENCH_RUNS || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!backendAvailable()) {
  console.error('needs a built back end and TARVELIN_TEST_PG (run it through the sandbox)');
  process.exit(2);
}

// Runs one action in the page, then polls every frame until each of its ready checks holds;
// answers the milliseconds from the action to the first frame in which each held. The page's
// content security policy allows no evaluated strings, so actions and checks are named here.
async function timed(browser, step, arg = null, timeout = 60000) {
  const out = await browser.executeAsync(
    (step, arg, timeout, done) => {
      const $ = (s) => document.querySelector(s);
      const settled = () => !$('main [data-skeleton], main .animate-pulse, main .animate-spin');
      const setInput = (el, v) => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      };
      const frame = () => true;
      const steps = {
        link: [() => $(`a[href="${arg.href}"]`).click(), [() => $(arg.ready) && settled()]],
        register: [
          () => $('a[href="/dashboard/students"]').click(),
          [() => $('[data-student-row]'), () => ($('[data-footer]')?.textContent ?? '').includes(arg.total)]
        ],
        search: [() => setInput($('#students-search'), arg), [frame]],
        sort: [() => Array.from(document.querySelectorAll('th button')).find((b) => b.textContent.includes('Nume Complet')).click(), [frame]],
        file: [
          () => {
            const rows = document.querySelectorAll('[data-student-row]');
            const row = rows[arg % rows.length];
            window.__benchName = row.querySelector('td div').textContent.trim().split(' ')[0];
            row.querySelector('a[href^="/dashboard/students/"]').click();
          },
          [() => location.pathname.split('/').length === 4 && ($('main h1')?.textContent ?? '').includes(window.__benchName) && settled()]
        ],
        period: [
          () => {
            window.__benchBusy = false;
            const el = $('main input[type=text]');
            el.focus();
            setInput(el, arg);
          },
          [() => (window.__benchBusy ||= !settled()) && settled()]
        ]
      };
      const [action, checks] = steps[step];
      const times = checks.map(() => null);
      const t0 = performance.now();
      try {
        action();
      } catch (e) {
        return done({ error: String(e) });
      }
      const tick = () => {
        const now = performance.now();
        checks.forEach((c, i) => {
          try {
            if (times[i] === null && c()) times[i] = now - t0;
          } catch {}
        });
        if (times.every((t) => t !== null)) return setTimeout(() => done({ times }), 0);
        if (now - t0 > timeout) return done({ error: `timed out in ${step}` });
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    },
    step,
    arg,
    timeout
  );
  if (out.error) throw new Error(out.error);
  return out.times;
}

const ready = (browser, selector) =>
  browser.waitUntil(
    () =>
      browser.execute(
        (s) => Boolean(document.querySelector(s)) && !document.querySelector('main [data-skeleton], main .animate-pulse, main .animate-spin'),
        selector
      ),
    { timeout: 60000 }
  );

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}

const results = [];
function record(name, values, target) {
  const { median, min, max } = stats(values);
  results.push({ name, median, min, max, target });
  console.error(`${name}: ${median.toFixed(0)} (${min.toFixed(0)}–${max.toFixed(0)})`);
}

function webProcessPss(dataHome) {
  let kib = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('WebKitWebProcess')) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (!env.includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch {}
  }
  return kib / 1024;
}

const app = await launchApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 180000 });
  const email = `mare-${unique()}@scoala.ro`;
  const password = 'Parola-Bench-2026!';
  const schoolId = await makeSchool('Școala de Șoferi Mare', email, password);
  const started = Date.now();
  execFileSync(path.join(repoRoot, 'backend', 'bench', 'make-large-school'), [app.backend.conninfo, schoolId], {
    stdio: ['ignore', 'ignore', 'inherit']
  });
  console.error(`fixture: ${Date.now() - started} ms`);
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 30000);

  async function cold(route = '/dashboard/settings') {
    await app.goto(route);
    await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('a[href="/dashboard/students"]'))), {
      timeout: 30000
    });
    await sleep(300);
  }

  // TARVELIN_BENCH_PAGES=1 leaves the register out (its timings with the rows of a slow build
  // can take minutes) and measures the other pages only.
  const pagesOnly = process.env.TARVELIN_BENCH_PAGES === '1';
  // The register: first rows, then every student searchable (the footer counts them all).
  const total = Number(
    execFileSync('psql', [app.backend.conninfo, '-qAt', '-c',
      `select count(*) from public.students where school_id = '${schoolId}' and deleted_at is null`], { encoding: 'utf8' }).trim()
  );
  let pss = null;
  if (!pagesOnly) {
    const first = [];
    const whole = [];
    for (let i = 0; i < RUNS; i++) {
      await cold();
      const [a, b] = await timed(browser, 'register', { total: String(total) });
      first.push(a);
      whole.push(b);
    }
    record('register: first rows shown', first, 1000);
    record('register: whole register searchable', whole, 2000);

    pss = webProcessPss(app.dataHome);

    // One keystroke into the empty search box, then the box emptied again (not timed).
    const keys = [];
    for (let i = 0; i < RUNS; i++) {
      const [t] = await timed(browser, 'search', 'm');
      keys.push(t);
      await timed(browser, 'search', '');
      await sleep(100);
    }
    record('register: one keystroke in the search', keys, 50);

    const sorts = [];
    for (let i = 0; i < RUNS; i++) {
      const [t] = await timed(browser, 'sort');
      sorts.push(t);
      await sleep(100);
    }
    record('register: sort by name', sorts, 100);

    // A student file, opened from the register's link.
    const files = [];
    for (let i = 0; i < RUNS; i++) {
      await cold('/dashboard/students');
      await ready(browser, '[data-student-row]');
      const [t] = await timed(browser, 'file', i);
      files.push(t);
    }
    record('student file opened', files, 300);
  }

  async function page(name, href, readySelector, target) {
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      await cold(href === '/dashboard/settings' ? '/dashboard' : '/dashboard/settings');
      const [t] = await timed(browser, 'link', { href, ready: readySelector });
      times.push(t);
    }
    record(name, times, target);
  }
  // TARVELIN_BENCH_SKIP names pages left out, separated by commas (dashboard, series, invoices,
  // reports): a page whose run outlasts the driver's time limit would end the benchmark.
  const skipped = new Set((process.env.TARVELIN_BENCH_SKIP || '').split(',').map((x) => x.trim()));
  if (!skipped.has('dashboard')) await page('dashboard (cold)', '/dashboard', '[data-dashboard-card]', 300);
  if (!skipped.has('series')) await page('series list', '/dashboard/series', '[data-series-row]', 500);
  if (!skipped.has('invoices')) await page('invoice list', '/dashboard/payments', '[data-testid="invoice-row"]', 1000);

  // The reports over the last twelve months: the period's first day typed into "De la".
  const d = new Date();
  d.setFullYear(d.getFullYear() - 1);
  d.setDate(d.getDate() + 1);
  const fromText = `${String(d.getDate()).padStart(2, '0')}.${String(d.getMonth() + 1).padStart(2, '0')}.${d.getFullYear()}`;
  async function report(name, route) {
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      await cold();
      await app.goto(route);
      await ready(browser, 'main input[type=text]');
      await sleep(300);
      const [t] = await timed(browser, 'period', fromText);
      times.push(t);
    }
    record(name, times, 1500);
  }
  if (!skipped.has('reports')) {
    await report('overview report, twelve months', '/dashboard/reports');
    await report('financial report, twelve months', '/dashboard/reports/financial');
  }

  if (pss !== null) {
    results.push({ name: 'web process memory (PSS, MiB) with the register open', median: pss, min: pss, max: pss, target: 400 });
  }

  console.log('| measure | median | min | max | target |');
  console.log('|---|---:|---:|---:|---:|');
  for (const r of results) {
    console.log(`| ${r.name} | ${r.median.toFixed(0)} | ${r.min.toFixed(0)} | ${r.max.toFixed(0)} | ≤ ${r.target} |`);
  }
} finally {
  await app.close();
  await stopDisplay();
}
