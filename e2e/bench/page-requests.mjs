// Where the time of a page goes on a school with 10,000 students (the register of
// backend/bench/make-large-school): for the dashboard, the school's settings, the series list,
// the invoice list, a student file, the financial report (its current month) and the instructors
// report, the time from the click to the settled page and every request the page made on the way
// (its start, its length and the size of its answer), median of the runs. Not part of the tests:
//
//   TARVELIN_TEST_PG=<conninfo> node e2e/bench/page-requests.mjs
//
// TARVELIN_BENCH_RUNS sets the number of runs (5); TARVELIN_BENCH_VERBOSE=1 prints every run's
// requests, not only the last run's; TARVELIN_BENCH_SKIP=dashboard,settings,series,invoices,file,register-file,financial,instructors,register
// leaves those pages out (register-file: a file opened from the register as soon as every
// student is in, as large-school.mjs times it). For the register (until every student is in) each request also shows
// how long the page took to decode its answer (JSON.parse) and when that ended.
// With TARVELIN_BENCH_VERBOSE=1 every frame's time is listed too, and each run lists the
// `performance.mark`s named `trace-…` that a build made for the purpose sets (none in the
// application as it is), from 2 s before the click.
import { execFileSync } from 'node:child_process';
import { backendAvailable, launchApp, stopDisplay } from '../lib/harness.mjs';
import { filledSchool } from './school.mjs';

const RUNS = Number(process.env.TARVELIN_BENCH_RUNS || 5);
const VERBOSE = process.env.TARVELIN_BENCH_VERBOSE === '1';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!backendAvailable()) {
  console.error('needs a built back end and TARVELIN_TEST_PG (run it through the sandbox)');
  process.exit(2);
}

// Counts the page's requests from now on: fetch is wrapped so that each request's start, end,
// status and answer size are kept in window.__requests.
async function watchRequests(browser) {
  await browser.execute(() => {
    window.__requests = [];
    window.__parses = [];
    if (window.__fetchWatched) return;
    window.__fetchWatched = true;
    // The answers' decoding: the client reads each answer as text, then parses it.
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      const start = performance.now();
      const value = parse.call(JSON, text, reviver);
      const end = performance.now();
      if (typeof text === 'string' && text.length > 10000) window.__parses.push({ start, end, chars: text.length });
      return value;
    };
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input.url;
      const entry = { url, method: (init && init.method) || (input && input.method) || 'GET', start: performance.now() };
      window.__requests.push(entry);
      const res = await original(input, init);
      entry.headers = performance.now();
      res
        .clone()
        .arrayBuffer()
        .then((b) => {
          entry.end = performance.now();
          entry.bytes = b.byteLength;
          entry.status = res.status;
        })
        .catch(() => {
          entry.end = performance.now();
        });
      return res;
    };
  });
}

// Clicks an anchor to `href` (one made for the purpose when the page has none, so that the
// router takes the click as a user's) and waits for the frame in which `ready` holds and no
// placeholder is left in the main area. Answers the milliseconds and the requests.
async function timedClick(browser, href, ready, extra = null) {
  const out = await browser.executeAsync(
    (href, ready, extra, done) => {
      const $ = (s) => document.querySelector(s);
      const settled = () => !$('main [data-skeleton], main .animate-pulse, main .animate-spin');
      let a = $(`a[href="${href}"]`);
      if (!a) {
        a = document.createElement('a');
        a.href = href;
        a.textContent = 'bench';
        document.body.appendChild(a);
      }
      performance.clearResourceTimings();
      const gaps = [];
      let last = performance.now();
      const t0 = last;
      const changes = [];
      const seen = new MutationObserver(() => changes.push(performance.now() - t0));
      seen.observe(document.querySelector('main') ?? document.body, { childList: true, subtree: true, characterData: true });
      const busy = [];
      let lastTimer = performance.now();
      let timerOn = true;
      const timer = () => {
        const n = performance.now();
        if (n - lastTimer > 30) busy.push([lastTimer - t0, n - t0]);
        lastTimer = n;
        if (timerOn) setTimeout(timer, 0);
      };
      setTimeout(timer, 0);
      a.click();
      const frames = [];
      const tick = () => {
        const now = performance.now();
        frames.push(now - t0);
        if (now - last > 40) gaps.push([last - t0, now - t0]);
        last = now;
        const h1 = ($('main h1')?.textContent ?? '').trim();
        if ($(ready) && settled() && (!extra || h1.includes(extra))) {
          return setTimeout(() => {
            const requests = (window.__requests || []).map((r) => ({
              ...r,
              start: r.start - t0,
              headers: r.headers === undefined ? null : r.headers - t0,
              end: r.end === undefined ? null : r.end - t0
            }));
            const parses = (window.__parses || []).map((p) => ({ ...p, start: p.start - t0, end: p.end - t0 }));
            // Requests of the page before (still under way at the click) are seen by WebKit's own
            // timings only, as the clear above left the ones that had ended.
            const loads = performance
              .getEntriesByType('resource')
              .filter((e) => e.initiatorType !== 'fetch' || e.startTime < t0)
              .map((e) => ({ url: e.name, start: e.startTime - t0, end: e.responseEnd - t0, kind: e.initiatorType }));
            seen.disconnect();
            timerOn = false;
            const marks = performance
              .getEntriesByType('mark')
              .filter((m) => m.name.startsWith('trace-') && m.startTime >= t0 - 2000)
              .map((m) => [m.name, m.startTime - t0]);
            done({ ms: now - t0, requests, parses, loads, gaps, changes: changes.slice(0, 3).concat(changes.slice(-2)), busy, frames, marks });
          }, 300);
        }
        if (now - t0 > 60000) return done({ error: `timed out on ${href}` });
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    },
    href,
    ready,
    extra
  );
  if (out.error) throw new Error(out.error);
  return out;
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function show(name, runs) {
  const times = runs.map((r) => r.ms);
  const s = [...times].sort((a, b) => a - b);
  console.log(`\n## ${name}: median ${median(times).toFixed(0)} ms (${s[0].toFixed(0)}–${s[s.length - 1].toFixed(0)}), runs ${times.map((t) => t.toFixed(0)).join(' ')}`);
  for (const [i, run] of runs.entries()) {
    if (!VERBOSE && i !== runs.length - 1) continue;
    console.log(`   run ${i + 1}: ${run.ms.toFixed(0)} ms, ${run.requests.length} requests`);
    for (const r of run.requests) {
      const u = new URL(r.url);
      const where = decodeURIComponent(u.pathname + u.search).slice(0, 150);
      const fmt = (x) => (x === null ? '   ?' : x.toFixed(0).padStart(5));
      // The decoding of this answer: the first parse of a text as long as its body after it ended.
      const p = (run.parses ?? []).find((x) => r.end !== null && x.start >= r.end - 1 && Math.abs(x.chars - (r.bytes ?? 0)) < (r.bytes ?? 0) * 0.1 + 16);
      const decoded = p ? `, decoded ${(p.end - p.start).toFixed(0)} ms by ${p.end.toFixed(0)}` : '';
      console.log(`   ${fmt(r.start)} → ${fmt(r.end)} (${fmt(r.end === null ? null : r.end - r.start)} ms, ${String(r.bytes ?? '?').padStart(8)} B${decoded}) ${r.method} ${where}`);
    }
    for (const l of run.loads) {
      const before = l.kind === 'fetch' ? ' (sent before the click)' : '';
      console.log(`   ${l.start.toFixed(0).padStart(5)} → ${l.end.toFixed(0).padStart(5)} ${l.kind}${before} ${l.url.slice(-60)}`);
    }
    console.log(`   page changed at: ${run.changes.map((t) => t.toFixed(0)).join(', ')}`);
    console.log(`   main thread busy (timer late > 30 ms): ${run.busy.map(([a, b]) => `${a.toFixed(0)}–${b.toFixed(0)}`).join(', ')}`);
    if (VERBOSE) console.log(`   frames at: ${run.frames.map((t) => t.toFixed(0)).join(' ')}`);
    if (run.marks?.length) console.log(`   marks: ${run.marks.map(([n, t]) => `${n.slice(6)} ${t.toFixed(0)}`).join(', ')}`);
    console.log(`   frames longer than 40 ms: ${run.gaps.map(([a, b]) => `${a.toFixed(0)}–${b.toFixed(0)}`).join(', ')}`);
  }
}

const app = await launchApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 120000 });
  const fixture = await filledSchool(app, { name: 'Școala de Șoferi Mare', login: 'mare', filler: 'make-large-school' });
  const { schoolId } = fixture;
  execFileSync('psql', [app.backend.conninfo, '-qAt', '-c', 'analyze'], { stdio: 'ignore' });
  const students = execFileSync('psql', [app.backend.conninfo, '-qAt', '-F', '\t', '-c',
    `select id, first_name from public.students where school_id = '${schoolId}' and deleted_at is null
      order by md5(id::text) limit ${RUNS}`], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split('\t'));
  await fixture.signIn();

  // A full reload on a light page, so nothing of the measured page is cached in the window.
  async function cold(route) {
    await app.goto(route);
    await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('a[href="/dashboard/students"]'))), {
      timeout: 30000
    });
    await sleep(500);
    await watchRequests(browser);
  }
  // TARVELIN_BENCH_WARM=1: the page is opened once and left before it is timed, so its code is
  // loaded already (what the click then costs is the data and the drawing).
  const warm = process.env.TARVELIN_BENCH_WARM === '1';
  async function warmUp(href, ready, extra) {
    if (!warm) return;
    await timedClick(browser, href, ready, extra);
    await timedClick(browser, '/dashboard/settings', 'main h1');
    await sleep(300);
    await watchRequests(browser);
  }

  const skipped = new Set((process.env.TARVELIN_BENCH_SKIP || '').split(',').map((x) => x.trim()));
  if (!skipped.has('dashboard')) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      await cold('/dashboard/settings');
      runs.push(await timedClick(browser, '/dashboard', '[data-dashboard-card]'));
    }
    show('dashboard (cold)', runs);
  }
  // A page reached from the side bar after a full reload (of the settings, or of `from`), its
  // code already loaded once.
  async function timePage(key, label, route, selector, from = '/dashboard/settings') {
    if (skipped.has(key)) return;
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      await cold(from);
      await warmUp(route, selector);
      runs.push(await timedClick(browser, route, selector));
    }
    show(label, runs);
  }
  // The school's settings from the privacy tab, as large-school.mjs times the fixed cost of a
  // page change: reads of next to nothing.
  await timePage('settings', 'school settings (from the privacy tab)', '/dashboard/settings', '[data-training-rules]', '/dashboard/settings/privacy');
  await timePage('series', 'series list', '/dashboard/series', '[data-series-row]');
  await timePage('invoices', 'invoice list', '/dashboard/payments', '[data-testid="invoice-row"]');
  if (!skipped.has('file')) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      await cold('/dashboard/settings');
      const [id, first] = students[i % students.length];
      const [other, otherFirst] = students[(i + 1) % students.length];
      await warmUp(`/dashboard/students/${other}`, 'main h1', otherFirst);
      runs.push(await timedClick(browser, `/dashboard/students/${id}`, 'main h1', first));
    }
    show('student file', runs);
  }
  if (!skipped.has('register-file')) {
    // A student file from the register's link, as large-school.mjs opens it: the register
    // reloaded, then the click as soon as its footer counts every student.
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      await app.goto('/dashboard/students');
      await watchRequests(browser);
      await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('main [data-footer]:not(:has([data-loading-more]))'))), {
        timeout: 60000
      });
      // TARVELIN_BENCH_FILE_WAIT_MS: a pause before the click, to see the file without what the
      // register still does once every student is in.
      await sleep(Number(process.env.TARVELIN_BENCH_FILE_WAIT_MS || 0));
      const [href, name] = await browser.execute((i) => {
        const rows = Array.from(document.querySelectorAll('[data-student-row]'));
        const row = rows[(i * 7) % rows.length];
        return [`/dashboard/students/${row.getAttribute('data-student-row')}`, row.querySelector('td div').textContent.replace(/\s+/g, ' ').trim()];
      }, i);
      await watchRequests(browser);
      runs.push(await timedClick(browser, href, 'main h1', name));
    }
    show('student file from the whole register', runs);
  }
  await timePage('financial', 'financial report (current month)', '/dashboard/reports/financial', 'main [data-stat-card]');
  // From the reports' first tab, as large-school.mjs opens it: the whole page, its pass rates last.
  await timePage('instructors', 'instructors report', '/dashboard/reports/instructors', 'main [data-instructor-rate]', '/dashboard/reports');
  // The register until its footer counts every student (no "Se încarcă ceilalți cursanți..." left).
  await timePage('register', 'register (whole register in)', '/dashboard/students', 'main [data-footer]:not(:has([data-loading-more]))');
} finally {
  await app.close();
  await stopDisplay();
}
