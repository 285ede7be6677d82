// Timings of the application in its real window for a school with 10,000 students (the register
// of backend/bench/make-large-school). Not part of the tests: run it on its own, from the
// repository, after a build:
//
//   TARVELIN_TEST_PG=<conninfo> node e2e/bench/large-school.mjs
//
// Every figure is the median of five runs with the fastest and the slowest, in milliseconds from
// the user's action (a click in the side bar after a full reload, so nothing is cached in the
// page; a keystroke; a click) to the first frame that shows the expected result, both taken in
// the page itself: no figure includes the driver's round trips. Each step checks
// what it waits for against the database (the register's count, the filtered count, the first
// name after a sort, the dashboard's and the lists' figures), so a page that shows something
// else fails the measure with the reason instead of timing the wrong frame. A step that outlasts
// its limit is recorded as "over N s" and the benchmark goes on with the next measure. The web
// process's memory is sampled while the register is open: three times once it has loaded, then
// after every keystroke and every sort; the table gives the largest sample against the bound.
// The "Lecții" tab (of a student given 300 lessons, as e2e/bench/lessons.mjs does), the
// students report and the instructors report (with its first-attempt pass rates) are timed the
// same way, all with the rows' checks in force (the fill sets them aside only while it writes;
// the benchmark refuses to time with one still set aside). So is a page change whose reads take
// next to nothing (the school's settings): the window's fixed cost of any page change, which
// every page's ratio carries; it has no target of its own. Beside the "Lecții" tab, in the same
// runs, two tabs of the same file that read nothing: back to "Prezentare Generală", then "Lecții"
// again with its lessons held, the fixed cost of a click on a tab (no target either).
//
// Each page is also set against its own reads on the database, in the same run: before its timed
// runs the page is opened once, untimed, with the PostgreSQL server's statement log on, which
// gives every statement the back end sent from the action to the page's frame (with its values);
// after each timed run of the window those statements are run again straight on the database
// (e2e/bench/db-reads.mjs: each in its own transaction with the member's role and claims, rolled
// back), so the window and its reads alternate on the same processors under the same load. A
// page's target is a ratio: its median at most 4 times its reads' median (the rest is the back
// end's HTTP and JSON, the web process's decoding and the painting). The dashboard is also timed
// after the whole register was opened, in the same runs, against the dashboard before it (at most
// 1.2 times). A keystroke, a sort and the register's first rows make no reads of their own or only
// part of them and keep their bound in ms; the memory its bound in MiB.
// Prints a Markdown table (median, fastest, slowest, the reads' median, the ratio, the target and
// whether it held), the line "Missed: …" naming every figure outside its target, and under it the
// notes: each page's reads by name with their medians, the processors and the load at the start
// and at the end, failures, rows in the page, the search letter.
//
//   TARVELIN_BENCH_RUNS=2           runs per measure (default 5)
//   TARVELIN_BENCH_LIMIT_S=60       seconds one step may take before it counts as over
//   TARVELIN_BENCH_PAGES=1          leaves the register out (its steps, and the dashboard after it)
//   TARVELIN_BENCH_SKIP=dashboard,series,invoices,reports,lessons,students-report,instructors-report,page-change
//                                   leaves those out
//   TARVELIN_BENCH_DB_READS=0       leaves the reads on the database out (no statement log)
//   TARVELIN_BENCH_DB_READS=sessions  also first times the dashboard's and the file's reads in new
//                                   and used sessions (backend/bench/dashboard-reads)
//   TARVELIN_BENCH_KEY=m            the letter typed into the register's search (default: the
//                                   letter that keeps nearest to half of the register)
// The exit code is 1 when a measure failed (not when it was only slow).
//
// Two processors, as on a school's office computer that runs the window, the embedded back end
// and its PostgreSQL together: the whole benchmark is pinned, the PostgreSQL server it is given
// included, so every process it starts (back end, window, web process) inherits the two
// processors, for example
//
//   taskset -c 2,3 bash -c 'TARVELIN_TEST_PG=$(scripts/pg-test-cluster start /tmp/pg2) \
//     node e2e/bench/large-school.mjs; scripts/pg-test-cluster stop /tmp/pg2'
//
// (a PostgreSQL server started before without taskset runs on every processor). The notes under
// the table give the processors that the benchmark, its PostgreSQL server, the back end and the
// web process were allowed to run on, so a run says which form it was.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { backendAvailable, descendants, launchApp, repoRoot, stopDisplay } from '../lib/harness.mjs';
import { makeSchool, signIn, unique } from '../lib/accounts.mjs';
import { statementLog, timeReads } from './db-reads.mjs';
import { requestsBetween, timed as timedFrames, timeline, watchRequests } from './frames.mjs';
import { fileOverviewPlan, instructorsReportPlan, lessonsTabPlan, longHistory, studentsReportPlan } from './history.mjs';

const RUNS = Number(process.env.TARVELIN_BENCH_RUNS || 5);
// The lessons of the student whose "Lecții" tab is timed.
const HISTORY = 300;
// A page's figure against its reads on the database, and the dashboard after the register against
// the dashboard before it.
const READS_RATIO = 4;
const AFTER_RATIO = 1.2;
// The dashboard's parts beyond its cards, each with what the page shows once that part is read:
// the dashboard's figure runs until every part this build shows is there (and nothing on the page
// is loading), and the notes say which were. The e-Factura line shows for an Admin whose school
// has not connected it (the large school has not). The clocks of the files and the exams are
// lines of "De urmărit", read by the same procedure (the notes count its lines by kind); the
// page shows its first 50, the oldest first. A part's reads are among the statements the page
// sends, which the notes list by name with their times.
const DASHBOARD_PARTS = [
  { name: '"De urmărit"', ready: '[data-reminders-ready]' },
  { name: '"Lecții azi"', ready: '[data-today-lessons]' },
  { name: 'the e-Factura line', ready: '[data-testid="efactura-not-connected"]' }
];
const LIMIT_S = Number(process.env.TARVELIN_BENCH_LIMIT_S || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!backendAvailable()) {
  console.error('needs a built back end and TARVELIN_TEST_PG (run it through the sandbox)');
  process.exit(2);
}

class StepFailed extends Error {}

// One action in the page, then every frame the ready checks, until each has held once; answers
// the milliseconds from the action to the end of the first frame in which each held (null for a check that
// had not held when the limit ran out, with a description of the page in `diag`). A fail check
// that finds one of the page's own error texts ends the step at once. The page's content
// security policy allows no evaluated strings, so actions and checks are named here.
function inPage(plan, done) {
  const $ = (s) => document.querySelector(s);
  const $$ = (s) => Array.from(document.querySelectorAll(s));
  const squash = (s) => (s ?? '').replace(/\s+/g, ' ').trim();
  const busy = () => Boolean($('main [data-skeleton], main .animate-pulse, main .animate-spin'));
  const setInput = (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const number = (s) => Number(String(s).replace(/\./g, ''));
  // The register's footer: "N cursanți" for the whole register, "Afișare N … din T" while filtered.
  const footer = () => {
    const text = squash($('[data-footer]')?.textContent);
    const filtered = /^Afișare\s+([\d.]+)\D.*\bdin\s+([\d.]+)/.exec(text);
    if (filtered) return { text, filtered: true, shown: number(filtered[1]), total: number(filtered[2]) };
    const whole = /^([\d.]+)\s/.exec(text);
    return { text, filtered: false, shown: whole ? number(whole[1]) : NaN };
  };
  const rows = () => $$('[data-student-row]');
  const rowName = (row) => squash(row?.querySelector('td div')?.textContent);
  const collator = new Intl.Collator('ro', { sensitivity: 'base' });
  const arg = plan.arg;
  const actions = {
    none: () => {},
    click: () => {
      const el = $$(arg.selector).find((e) => !arg.text || squash(e.textContent).includes(arg.text));
      if (!el) throw new Error(`nothing to press: ${arg.selector}${arg.text ? ` "${arg.text}"` : ''}`);
      el.click();
    },
    type: () => {
      const el = $(arg.selector);
      if (!el) throw new Error(`no field ${arg.selector}`);
      setInput(el, arg.value);
    },
    // The register's link, followed by the router in the same document. The page marks the click
    // and, watching every frame from then on, the first frame that shows the file
    // (`tarvelin-bench-file-click`, `tarvelin-bench-file-shown`); the driver waits for the second
    // mark and reads both back afterwards, so the figure is the page's own, however late the
    // driver looks.
    openFile: () => {
      const all = rows();
      if (all.length === 0) throw new Error(`the register shows no student row (${diag()})`);
      const row = all[arg.index % all.length];
      const link = row.querySelector(`a[href="/dashboard/students/${row.getAttribute('data-student-row')}"]`);
      if (!link) throw new Error(`row ${rowName(row)} has no link to its file`);
      performance.clearMarks('tarvelin-bench-file-click');
      performance.clearMarks('tarvelin-bench-file-shown');
      window.__benchFile = { path: link.getAttribute('href'), name: rowName(row) };
      const clicked = performance.mark('tarvelin-bench-file-click').startTime;
      link.click();
      // The frame that shows the file counts once it is laid out and painted: a timer set from
      // its callback runs after that.
      const watch = () => {
        const now = performance.now();
        if (fileShown()) setTimeout(() => performance.mark('tarvelin-bench-file-shown', { startTime: performance.now() }), 0);
        else if (now - clicked <= plan.limit) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    },
    // "Aplică" of the filter panel; the load that follows is seen by its spinner, even one that
    // comes and goes between two frames.
    apply: () => {
      window.__benchBusy = false;
      window.__benchObserver?.disconnect();
      window.__benchObserver = new MutationObserver(() => {
        if (busy()) window.__benchBusy = true;
      });
      window.__benchObserver.observe($('main'), { childList: true, subtree: true });
      const button = $$('main button').find((b) => squash(b.textContent) === 'Aplică');
      if (!button) throw new Error('no "Aplică" button');
      button.click();
    }
  };
  const fileShown = () => {
    const file = window.__benchFile;
    return location.pathname === file?.path && squash($('main h1')?.textContent) === file.name && !busy();
  };
  const checks = {
    present: () => Boolean($(arg.ready)) && !busy() && (arg.parts ?? []).every((p) => Boolean($(p))),
    rows: () => rows().length > 0,
    whole: () => {
      const f = footer();
      return !f.filtered && f.shown === arg.total && !$('[data-loading-more]');
    },
    filtered: () => {
      const f = footer();
      return f.filtered && f.shown === arg.expected && f.total === arg.total;
    },
    sorted: () => {
      const th = $$('th').find((h) => squash(h.textContent).startsWith(arg.column));
      return th?.getAttribute('aria-sort') === arg.dir && collator.compare(rowName(rows()[0]), arg.firstName) === 0;
    },
    // The page's own mark of the first frame that showed the file (see `openFile`).
    fileMarked: () => {
      if (!window.__benchFile) throw new Error('the file was opened as a new document, which the page cannot time');
      return performance.getEntriesByName('tarvelin-bench-file-shown').length > 0;
    },
    report: () => window.__benchBusy && !busy() && Boolean($('main [data-stat-card]'))
  };
  const failed = () => {
    const texts = arg.failTexts ?? [];
    if (texts.length === 0) return '';
    for (const el of $$('main [role=alert], main h2')) {
      const t = squash(el.textContent);
      if (texts.some((x) => t.includes(x))) return t;
    }
    return '';
  };
  const diag = () => {
    const f = footer();
    const th = $$('th[aria-sort]').map((h) => `${squash(h.textContent)}=${h.getAttribute('aria-sort')}`);
    return [
      `at ${location.pathname}`,
      `h1 "${squash($('main h1')?.textContent)}"`,
      f.text && `footer "${f.text}"`,
      `${rows().length} student rows, first "${rowName(rows()[0])}"`,
      $$('tr[data-spacer]').length && `spacers ${$$('tr[data-spacer]').map((r) => r.style.height).join(' ')}`,
      th.length && `sort ${th.join(', ')}`,
      busy() && 'still loading'
    ]
      .filter(Boolean)
      .join('; ');
  };
  const names = plan.checks;
  // The driver sends a script again when it could not read its first answer (a page that held its
  // thread): the second attempt goes on with the first one's action and start instead of acting twice.
  const again = window.__benchRun?.token === plan.token;
  const times = again ? window.__benchRun.times : names.map(() => null);
  const t0 = again ? window.__benchRun.t0 : performance.now();
  window.__benchRun = { token: plan.token, times, t0 };
  if (!again) {
    try {
      actions[plan.action]();
    } catch (e) {
      return done({ fault: String(e.message ?? e) });
    }
  }
  // A frame's callbacks run before it lays the page out and paints it: a check that holds in a
  // frame is timed once that frame is rendered, by a timer set from its callback.
  const tick = () => {
    const now = performance.now();
    const why = failed();
    if (why) return done({ fault: `the page shows "${why}"` });
    let held;
    try {
      held = names.flatMap((c, i) => (times[i] === null && checks[c]() ? [i] : []));
    } catch (e) {
      return done({ fault: String(e.message ?? e) });
    }
    setTimeout(() => {
      const rendered = performance.now() - t0;
      for (const i of held) times[i] = rendered;
      const wall0 = performance.timeOrigin + t0;
      if (times.every((t) => t !== null)) return done({ times, wall0 });
      if (now - t0 > plan.limit) return done({ times, wall0, diag: diag() });
      requestAnimationFrame(tick);
    }, 0);
  };
  requestAnimationFrame(tick);
}

const notes = [];
const note = (text) => {
  notes.push(text);
  console.error(`  ${text}`);
};
let app;
let browser;
// Set when the page held its thread past every limit: the next reload starts the window anew.
let stuck = false;
// The moment (ms since the epoch, the page's clock) of the last timed action: where a page's
// reads begin.
let lastAction = null;
// The server's statement log (null with TARVELIN_BENCH_DB_READS=0) and the back end's database.
let statements = null;
let conninfo = null;
// A figure's requests read by its run itself, where the run went on to another document after it.
let runRequests = null;

async function timed(action, checks, arg = {}, limitS = LIMIT_S) {
  const plan = { action, checks, arg, limit: limitS * 1000, token: `${Date.now()}-${Math.random()}` };
  const waited = (limitS + 90) * 1000;
  let out;
  let timer;
  try {
    await browser.execute(watchRequests);
    const run = browser.executeAsync(inPage, plan);
    run.catch(() => {});
    out = await Promise.race([run, new Promise((r) => (timer = setTimeout(() => r({ stuck: true }), waited)))]);
  } catch (e) {
    if (!/timeout|timed out/i.test(String(e.message))) throw e;
    out = { stuck: true };
  } finally {
    clearTimeout(timer);
  }
  if (out.stuck) {
    note(`${action}: the page did not answer within ${waited / 1000} s; the window was started again`);
    stuck = true;
    return checks.map(() => null);
  }
  if (out.fault) throw new StepFailed(out.fault);
  if (out.diag) note(`${action} over ${limitS} s: ${out.diag}`);
  lastAction = out.wall0;
  return out.times;
}

/** An untimed wait for the page to hold a check; fails the measure with `what` when it does not. */
async function expect(check, arg, what) {
  const [t] = await timed('none', [check], arg);
  if (t === null) throw new StepFailed(what);
}

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}

const results = [];
let failures = 0;

// Runs a measure RUNS times; `run` answers one time per figure (null: over the limit). The first
// run over the limit or failed ends the measure; its figures are those of the runs before.
// With `reads` (the index of a figure), that figure is also set against its page's own reads on
// the database: the page is opened once more before the timed runs, untimed, with the server's
// statement log on, which gives the statements the back end sent from the action to the figure's
// frame; after every timed run of the window those statements are timed straight on the database
// (e2e/bench/db-reads.mjs), so the window and its reads alternate on the same processors.
async function measure(figures, run, { reads = null } = {}) {
  const values = figures.map(() => []);
  const over = figures.map(() => false);
  let failure = null;
  let captured = null;
  const db = { values: [], names: [], each: [], errors: new Set() };
  if (reads !== null && statements) {
    let times = null;
    statements.start();
    try {
      lastAction = null;
      times = await run(RUNS); // an index past the timed runs' own
    } catch (e) {
      failure = e instanceof StepFailed ? e.message : String(e.stack ?? e);
    } finally {
      const to = lastAction !== null && times?.[reads] != null ? lastAction + times[reads] : null;
      captured = statements.stop(lastAction ?? 0, to ?? 0);
      if (to === null) statements.reset();
    }
    db.names = captured.flatMap((t) => t.reads.map((r) => r.name));
    if (!failure && db.names.length === 0) note(`${figures[reads].name}: no statement of the page's was logged`);
  }
  for (let i = 0; i < RUNS && !failure && !over.some(Boolean); i++) {
    try {
      runRequests = null;
      const times = await run(i);
      // A frame that came only after the limit (the page held its thread) is over it too.
      times.forEach((t, k) => (t === null || t > LIMIT_S * 1000 ? (over[k] = true) : values[k].push(t)));
      if (reads !== null && lastAction !== null && times[reads] !== null) {
        // The page's requests of this run, for where its time went (the last run's is noted).
        const ms = times[reads];
        db.timeline = timeline(runRequests ?? (await browser.execute(requestsBetween, lastAction, lastAction + ms)), ms);
      }
      if (captured?.length) {
        const r = timeReads(conninfo, captured);
        db.values.push(r.ms);
        db.each.push(r.each);
        for (const e of r.errors) db.errors.add(e);
      }
    } catch (e) {
      failure = e instanceof StepFailed ? e.message : String(e.stack ?? e);
    }
  }
  figures.forEach((f, k) => {
    const r = { ...f, values: values[k], over: over[k], failure, ...(k === reads && db.values.length ? { reads: db } : {}) };
    results.push(r);
    if (failure) console.error(`${f.name}: FAILED: ${failure}`);
    else if (over[k]) console.error(`${f.name}: over ${LIMIT_S} s`);
    else {
      const { median, min, max } = stats(values[k]);
      console.error(`${f.name}: ${median.toFixed(0)} (${min.toFixed(0)}–${max.toFixed(0)}) [${values[k].map((v) => v.toFixed(0)).join(", ")}]` +
        (r.reads ? `; reads ${stats(db.values).median.toFixed(0)} [${db.values.map((v) => v.toFixed(0)).join(', ')}]` : ''));
    }
  });
  if (db.timeline) note(`where the time of ${figures[reads].name} went (its last run): ${db.timeline}`);
  if (db.errors.size) note(`${figures[reads].name}: the reads timed again failed: ${[...db.errors].join('; ')}`);
  if (failure) failures++;
}

// The processors a process may run on (Cpus_allowed_list of /proc/PID/status), or null.
function processorsOf(pid) {
  try {
    return /^Cpus_allowed_list:\s*(\S+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? null;
  } catch {
    return null;
  }
}

function webProcesses(dataHome) {
  const pids = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`XDG_DATA_HOME=${dataHome}`)) pids.push(pid);
    } catch {}
  }
  return pids;
}

// The web process's memory in MiB: its PSS, and the parts of it that are anonymous memory (the
// JavaScript heap, WebKit's and the libraries' own allocations), mapped files (libraries, fonts)
// and shared memory (the painted tiles and the buffers it shares with the window).
function webProcessMemory(dataHome) {
  const kib = { pss: 0, anon: 0, file: 0, shmem: 0 };
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('WebKitWebProcess')) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (!env.includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      for (const [key, field] of [['pss', 'Pss'], ['anon', 'Pss_Anon'], ['file', 'Pss_File'], ['shmem', 'Pss_Shmem']]) {
        const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup);
        if (m) kib[key] += Number(m[1]);
      }
    } catch {}
  }
  return Object.fromEntries(Object.entries(kib).map(([k, v]) => [k, v / 1024]));
}

// The processor time (user and system, every thread) of processes, in seconds, from /proc/PID/stat.
const TICK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
function processorSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {}
  }
  return ticks / TICK;
}

// The search as the register does it: case and the Romanian letters' marks folded.
const fold = (s) => (s ?? '').toLowerCase().replace(/[ăâîșşțţ]/g, (c) => ({ ă: 'a', â: 'a', î: 'i', ș: 's', ş: 's', ț: 't', ţ: 't' })[c]);
function matches(s, needle) {
  const first = fold((s.first_name ?? '').trim());
  const last = fold((s.last_name ?? '').trim());
  if (`${first} ${last}`.includes(needle) || `${last} ${first}`.includes(needle)) return true;
  return [s.cnp, s.phone, s.email].some((v) => typeof v === 'string' && v !== '' && fold(v).includes(needle));
}

app = await launchApp();
try {
  browser = app.browser;
  await browser.setTimeout({ script: (LIMIT_S + 60) * 1000, pageLoad: 180000 });
  const email = `mare-${unique()}@scoala.ro`;
  const password = 'Parola-Bench-2026!';
  const schoolId = await makeSchool('Școala de Șoferi Mare', email, password);
  const started = Date.now();
  execFileSync(path.join(repoRoot, 'backend', 'bench', 'make-large-school'), [app.backend.conninfo, schoolId], {
    stdio: ['ignore', 'ignore', 'inherit']
  });
  console.error(`fixture: ${Date.now() - started} ms`);
  const db = (text) =>
    execFileSync('psql', [app.backend.conninfo, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], {
      encoding: 'utf8',
      maxBuffer: 256 * 1024 * 1024
    }).trim();
  const school = `'${schoolId}'`;
  // One SQL text as the service, for the procedures that check their caller's school.
  const asService = (text) =>
    execFileSync('psql', [app.backend.conninfo, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], {
      encoding: 'utf8', env: { ...process.env, PGOPTIONS: '-c request.jwt.claims={"role":"service_role"}' }
    }).trim();
  const bucharestToday = `(now() at time zone 'Europe/Bucharest')::date`;
  // The student whose "Lecții" tab is timed, with a long history (as e2e/bench/lessons.mjs).
  const history = longHistory(db, school, HISTORY);
  if (history.lessons !== HISTORY) throw new Error(`the student has ${history.lessons} lessons, not ${HISTORY}`);
  // The fill and the long history set the rows' checks aside while they write: every one must be
  // in force again for what is timed (the training order's limits, the clashes, the exams' waits).
  const setAside = db(`select string_agg(tgrelid::regclass || '.' || tgname, ', ' order by 1)
                         from pg_trigger where not tgisinternal and tgenabled = 'D'`);
  if (setAside) throw new Error(`checks still set aside after the fill: ${setAside}`);
  note('the rows\' checks (the training limits, the clashes, the exams\' rules) are all in force');
  conninfo = app.backend.conninfo;
  if (process.env.TARVELIN_BENCH_DB_READS !== '0') statements = statementLog(conninfo);
  {
    // Which processors each part ran on (the PostgreSQL server by its postmaster).
    let pg = null;
    try {
      pg = Number(readFileSync(path.join(db('show data_directory'), 'postmaster.pid'), 'utf8').split('\n')[0]);
    } catch {}
    const backendPid = descendants(process.pid).find((p) => p.name.startsWith('tarvelin-backen'))?.pid;
    const web = webProcesses(app.dataHome).map(processorsOf);
    note(`processors: benchmark ${processorsOf(process.pid)} (${os.availableParallelism()} usable), PostgreSQL ${(pg && processorsOf(pg)) ?? 'not seen'}, ` +
      `back end ${backendPid ? processorsOf(backendPid) : 'not seen'}, web process ${web.length ? [...new Set(web)].join(' ') : 'not seen'}; load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  }
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 30000);
  if (process.env.TARVELIN_BENCH_DB_READS === 'sessions') {
    // The dashboard's and the file's reads straight on the database, new and used sessions.
    execFileSync(path.join(repoRoot, 'backend', 'bench', 'dashboard-reads'), [app.backend.conninfo, schoolId], {
      stdio: ['ignore', 'inherit', 'inherit']
    });
  }

  // A full reload of a page of the dashboard; waits until its side bar is there.
  async function cold(route = '/dashboard/settings') {
    for (let attempt = 0; ; attempt++) {
      try {
        if (stuck || attempt > 0) {
          // The same data folder and back end: the session is kept, as after closing the window.
          stuck = false;
          await app.relaunch();
          browser = app.browser;
          await browser.setTimeout({ script: (LIMIT_S + 60) * 1000, pageLoad: 180000 });
          await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('aside nav a'))), { timeout: 60000 });
        }
        await app.goto(route);
        await browser.waitUntil(
          () => browser.execute((r) => location.pathname === r && Boolean(document.querySelector('aside nav a')), route),
          { timeout: 120000 }
        );
        break;
      } catch (e) {
        if (attempt === 1) throw new StepFailed(`${route} did not open after a reload (${String(e.message).split('\n')[0]})`);
      }
    }
    await sleep(300);
  }
  const sideLink = (href) => `aside nav a[href="${href}"]`;
  // Until nothing shown in the main area is a placeholder any more.
  const settledMain = () =>
    browser.waitUntil(
      () => browser.execute(() => !Array.from(document.querySelectorAll('main [data-skeleton], main .animate-pulse, main .animate-spin')).some((e) => e.getClientRects().length > 0)),
      { timeout: 120000, timeoutMsg: 'the page kept a placeholder on screen' }
    );

  const students = JSON.parse(
    db(`select coalesce(json_agg(json_build_object('first_name', first_name, 'last_name', last_name, 'cnp', cnp,
                'phone', phone, 'email', email)), '[]') from public.students where school_id = ${school} and deleted_at is null`)
  );
  const total = students.length;
  const registerFails = ['Eroare la încărcarea cursanților'];

  const pagesOnly = process.env.TARVELIN_BENCH_PAGES === '1';
  // PSS of the web process while the register is open, in MiB, one entry per sample.
  const pss = [];
  let largest = null;
  const samplePss = () => {
    const mem = webProcessMemory(app.dataHome);
    if (mem.pss <= 0) return;
    pss.push(mem.pss);
    if (!largest || mem.pss > largest.pss) largest = mem;
  };
  if (!pagesOnly) {
    // The register from the click in the side bar: the first rows, then every student in it
    // (the footer counts the whole register, so the search reaches every student).
    await measure(
      [
        { name: 'register: first rows shown', target: 1000, unit: 'ms' },
        { name: 'register: whole register searchable', target: READS_RATIO, ratio: 'reads' }
      ],
      async () => {
        await cold();
        return timed('click', ['rows', 'whole'], { selector: sideLink('/dashboard/students'), total, failTexts: registerFails });
      },
      { reads: 1 }
    );

    const opened = async () => {
      if (stuck || !(await browser.execute(() => location.pathname)).endsWith('/dashboard/students')) await cold('/dashboard/students');
      await expect('whole', { total, failTexts: registerFails }, `the register never showed all ${total} students`);
    };

    try {
      await opened();
      for (let i = 0; i < 3; i++) {
        await sleep(1000);
        samplePss();
      }
      const inPageRows = await browser.execute(() => document.querySelectorAll('[data-student-row]').length);
      note(`register open: ${inPageRows} of ${total} student rows in the page`);
    } catch (e) {
      note(`memory not measured: ${e.message}`);
    }

    // One letter into the empty search box, until the footer counts the students it matches;
    // then the box emptied again (not timed) until the whole register is back.
    const counts = new Map([...'abcdefghijklmnopqrstuvwxyz'].map((k) => [k, students.filter((s) => matches(s, k)).length]));
    const key = process.env.TARVELIN_BENCH_KEY || [...counts.keys()].sort((a, b) => Math.abs(counts.get(a) - total / 2) - Math.abs(counts.get(b) - total / 2))[0];
    const expected = counts.get(key) ?? students.filter((s) => matches(s, fold(key))).length;
    note(`search letter "${key}": ${expected} of ${total} students`);
    await measure([{ name: 'register: one keystroke in the search', target: 50, unit: 'ms' }], async () => {
      await opened();
      if (expected === 0 || expected === total) throw new StepFailed(`the letter "${key}" matches ${expected} students: choose another`);
      const [t] = await timed('type', ['filtered'], { selector: '#students-search', value: key, expected, total, failTexts: registerFails });
      if (t !== null) {
        const [back] = await timed('type', ['whole'], { selector: '#students-search', value: '', total });
        if (back === null) throw new StepFailed('the whole register did not come back when the search was emptied');
        await sleep(200);
        samplePss();
      }
      return [t];
    });

    // Sort by name, ascending then descending, until the expected first student is the first row.
    const collator = new Intl.Collator('ro', { sensitivity: 'base' });
    const byName = [...students].sort(
      (a, b) => collator.compare(a.first_name ?? '', b.first_name ?? '') || collator.compare(a.last_name ?? '', b.last_name ?? '')
    );
    const fullName = (s) => `${s.first_name ?? ''} ${s.last_name ?? ''}`.replace(/\s+/g, ' ').trim();
    await measure([{ name: 'register: sort by name', target: 100, unit: 'ms' }], async (i) => {
      await opened();
      const ascending = i % 2 === 0;
      const [t] = await timed('click', ['sorted'], {
        selector: 'th button',
        text: 'Nume Complet',
        column: 'Nume Complet',
        dir: ascending ? 'ascending' : 'descending',
        firstName: fullName(ascending ? byName[0] : byName[byName.length - 1])
      });
      await sleep(200);
      samplePss();
      return [t];
    });

    // A student file, opened from the register's link after a full reload of the register.
    await measure([{ name: 'student file opened', target: READS_RATIO, ratio: 'reads' }], async (i) => {
      await cold('/dashboard/students');
      await expect('whole', { total, failTexts: registerFails }, `the register never showed all ${total} students`);
      await timed('openFile', [], { index: i * 7 });
      // Untimed: the figure is read back from the page's marks once the file is shown.
      const [marked] = await timed('none', ['fileMarked'], { failTexts: ['Eroare la încărcare'] });
      if (marked === null) return [null];
      const [wall, ms] = await browser.execute(() => {
        const [clicked] = performance.getEntriesByName('tarvelin-bench-file-click');
        const [shown] = performance.getEntriesByName('tarvelin-bench-file-shown');
        return [performance.timeOrigin + clicked.startTime, shown.startTime - clicked.startTime];
      });
      lastAction = wall;
      return [ms];
    }, { reads: 0 });
  }

  // A page from the side bar, after a full reload of another page, until its rows or cards are
  // there and nothing on it is loading any more; then its content is checked (not timed).
  async function page(name, href, ready, verify) {
    await measure([{ name, target: READS_RATIO, ratio: 'reads' }], async () => {
      await cold(href === '/dashboard/settings' ? '/dashboard' : '/dashboard/settings');
      const times = await timed('click', ['present'], { selector: sideLink(href), ready, failTexts: pageFails });
      if (times[0] !== null) await verify();
      return times;
    }, { reads: 0 });
  }
  const pageFails = ['Eroare', 'nu au putut', 'nu a putut'];
  const shown = (fn, ...args) => browser.execute(fn, ...args);
  const skipped = new Set((process.env.TARVELIN_BENCH_SKIP || '').split(',').map((x) => x.trim()));

  if (!skipped.has('page-change')) {
    // The window's fixed cost of a page change: the school's settings, whose reads (the school's
    // row, its categories) take next to nothing, from the side bar after a full reload of the
    // privacy settings, until its form is there and nothing on it is loading. No target of its
    // own: the figure every page's ratio carries whatever its reads.
    await measure([{ name: 'page change with reads of next to nothing (settings)', reference: true, ratio: 'reads' }], async () => {
      await cold('/dashboard/settings/privacy');
      await settledMain();
      return timed('click', ['present'], { selector: sideLink('/dashboard/settings'), ready: '[data-training-rules]', failTexts: pageFails });
    }, { reads: 0 });
  }

  if (!skipped.has('dashboard')) {
    // The list's lines by kind as the service reads them (the procedure checks the caller's school).
    const counted = JSON.parse(asService(`select (public.get_reminders(${school}, ${bucharestToday}, 0)::jsonb - 'items')::text`));
    const reminders = Number(counted.total);
    const byKind = Object.entries(counted.counts ?? {}).map(([kind, n]) => `${kind} ${n}`).join(', ');
    note(`"De urmărit": ${reminders} lines (${byKind || 'none'})`);
    const verify = async () => {
      const cards = await shown(() =>
        Array.from(document.querySelectorAll('[data-dashboard-card]')).map((c) => c.textContent.replace(/\s+/g, ' ').trim())
      );
      const card = cards.find((c) => c.startsWith('Total Cursanți'));
      if (!card || Number(card.replace(/\D/g, '')) !== total) {
        throw new StepFailed(`the dashboard shows "${card ?? cards.join(' | ')}", the school has ${total} students`);
      }
      // "De urmărit" was read with the figures (nothing on the page was loading any more): as many
      // lines as the list has, up to the page's cap of 50.
      const [lines, ready] = await shown(() => [document.querySelectorAll('[data-reminder]').length,
        Boolean(document.querySelector('[data-reminders-ready]'))]);
      if (!ready || lines !== Math.min(50, reminders)) {
        throw new StepFailed(`"De urmărit" shows ${lines} lines (ready: ${ready}), the school's list has ${reminders}`);
      }
      // and the number of lines of each kind
      const kinds = await shown(() => Object.fromEntries(Array.from(document.querySelectorAll('[data-reminder-count]'))
        .map((c) => [c.getAttribute('data-reminder-count'), Number(c.querySelector('span')?.textContent.replace(/\D/g, ''))])));
      const sorted = (o) => JSON.stringify(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
      if (sorted(kinds) !== sorted(counted.counts ?? {})) {
        throw new StepFailed(`"De urmărit" counts ${JSON.stringify(kinds)}, the school's list ${JSON.stringify(counted.counts)}`);
      }
    };
    // The dashboard's parts that this build shows (see DASHBOARD_PARTS), once, on a settled page.
    await cold('/dashboard');
    await expect('present', { ready: '[data-dashboard-card]' }, 'the dashboard never showed its cards');
    const present = await shown((parts) => parts.filter((p) => Boolean(document.querySelector(p.ready))), DASHBOARD_PARTS);
    note(`dashboard parts: ${DASHBOARD_PARTS.map((p) => `${p.name} ${present.some((x) => x.name === p.name) ? 'shown' : 'not in this build'}`).join(', ')}`);
    const parts = present.map((p) => p.ready);
    const dashboard = async () => {
      const [t] = await timed('click', ['present'], { selector: sideLink('/dashboard'), ready: '[data-dashboard-card]', parts, failTexts: pageFails });
      if (t !== null) await verify();
      return t;
    };
    // The dashboard from the side bar after a full reload of the settings; then, in the same run,
    // after the whole register was opened from the side bar (the register left for it in the same
    // document, as a user goes from the register to the dashboard).
    await measure(
      [
        { name: 'dashboard (cold)', target: READS_RATIO, ratio: 'reads' },
        ...(pagesOnly ? [] : [{ name: 'dashboard after the register', target: AFTER_RATIO, ratio: 'dashboard (cold)' }])
      ],
      async () => {
        await cold('/dashboard/settings');
        const before = await dashboard();
        if (pagesOnly) return [before];
        const wall = lastAction;
        if (before !== null) runRequests = await browser.execute(requestsBetween, wall, wall + before);
        await cold('/dashboard/settings');
        await timed('click', ['whole'], { selector: sideLink('/dashboard/students'), total, failTexts: registerFails });
        await sleep(1000);
        const after = await dashboard();
        lastAction = wall;
        return [before, after];
      },
      { reads: 0 }
    );
  }

  if (!skipped.has('series')) {
    // The list shows the active series (the archived ones behind a switch).
    const [seriesCount, enrolled] = db(
      `select (select count(*) from public.series where school_id = ${school} and deleted_at is null and status = 'active'),
              (select count(se.id) from public.groups g
                 join public.series sr on sr.id = g.series_id and sr.deleted_at is null and sr.status = 'active'
                 join public.student_enrollments se on se.group_id = g.id and se.deleted_at is null
                where g.school_id = ${school} and g.deleted_at is null)`
    )
      .split('|')
      .map(Number);
    await page('series list', '/dashboard/series', '[data-series-row]', async () => {
      const rows = await shown(() =>
        Array.from(document.querySelectorAll('[data-series-row]')).map((r) => Number(r.querySelectorAll('td')[4]?.textContent.trim()))
      );
      const sum = rows.reduce((a, b) => a + b, 0);
      if (rows.length !== seriesCount || sum !== enrolled) {
        throw new StepFailed(`the series list shows ${rows.length} series with ${sum} students, the school has ${seriesCount} active with ${enrolled}`);
      }
    });
  }

  if (!skipped.has('invoices')) {
    const invoices = Number(db(`select count(*) from public.student_invoices where school_id = ${school} and deleted_at is null`));
    await page('invoice list', '/dashboard/payments', '[data-testid="invoice-row"]', async () => {
      const tab = await shown(() => document.querySelector('[data-testid="invoice-tab"]')?.textContent.replace(/\s+/g, ' ').trim());
      if (tab !== `Toate (${invoices})`) throw new StepFailed(`the invoice list's first tab reads "${tab}", the school has ${invoices} invoices`);
    });
  }

  // The reports over the last twelve months: the first day of the month eleven months back typed
  // into "De la" (the end stays today), then "Aplică" timed until the figures are shown again.
  const d = new Date();
  const start = new Date(d.getFullYear(), d.getMonth() - 11, 1);
  const fromText = `01.${String(start.getMonth() + 1).padStart(2, '0')}.${start.getFullYear()}`;
  const fromField = () =>
    shown(() => {
      const label = Array.from(document.querySelectorAll('main label')).find((l) => l.textContent.trim() === 'De la');
      return label ? `#${CSS.escape(label.htmlFor)}` : null;
    });
  async function report(name, route) {
    const failTexts = ['Datele nu au putut fi încărcate'];
    await measure([{ name, target: READS_RATIO, ratio: 'reads' }], async () => {
      await cold(route);
      // The page's own first load (the current month) must be over before the period is typed;
      // when even that outlasts the limit, so would the twelve months.
      const [first] = await timed('none', ['present'], { ready: 'main [data-stat-card]', failTexts });
      if (first === null) return [null];
      const field = await fromField();
      if (!field) throw new StepFailed(`${route} has no "De la" field`);
      await timed('type', [], { selector: field, value: fromText });
      const typed = await shown((s) => document.querySelector(s).value, field);
      if (typed !== fromText) throw new StepFailed(`"De la" reads "${typed}" after typing ${fromText}`);
      await sleep(300);
      const times = await timed('apply', ['report'], { failTexts });
      if (times[0] !== null && (await shown((s) => document.querySelector(s).value, field)) !== fromText) {
        throw new StepFailed(`"De la" lost ${fromText} when the report was loaded`);
      }
      return times;
    }, { reads: 0 });
  }
  if (!skipped.has('reports')) {
    await report('overview report, twelve months', '/dashboard/reports');
    await report('financial report, twelve months', '/dashboard/reports/financial');
  }

  // As e2e/bench/lessons.mjs times them: the "Lecții" tab of the file of the student with the long
  // history, clicked once the file is shown (after a full reload of it), until the progress bars
  // and the list of every lesson are there; the students report from the reports' tabs (after a
  // full reload of "Rapoarte"), until it counts every student with an enrolment.
  const lessonFails = ['nu au putut fi încărcate', 'Eroare la încărcare'];
  const inFrames = async (plan) => {
    const out = await timedFrames(browser, plan, note, LIMIT_S);
    lastAction = out.wall0 ?? null;
    return [out.ms];
  };
  if (!skipped.has('lessons')) {
    // In the same runs, the fixed cost of a tab of the file: back to "Prezentare Generală", which
    // reads nothing, and then "Lecții" again, whose rows the tab holds (it reads nothing either).
    await measure([
      { name: `student file: "Lecții" tab, ${HISTORY} lessons`, target: READS_RATIO, ratio: 'reads' },
      { name: 'student file: a tab without reads ("Prezentare Generală")', reference: true },
      { name: `student file: "Lecții" tab again, its ${HISTORY} lessons held`, reference: true }
    ], async () => {
      await cold(`/dashboard/students/${history.studentId}`);
      await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('main nav[aria-label="Tabs"] button'))), {
        timeout: 120000, timeoutMsg: 'the student file showed no tabs'
      });
      await settledMain();
      await sleep(500);
      const [tab] = await inFrames(lessonsTabPlan(HISTORY, lessonFails));
      if (tab === null) return [null, null, null];
      const action = lastAction;
      await sleep(300);
      const [overview] = await inFrames(fileOverviewPlan(lessonFails));
      await sleep(300);
      const [again] = await inFrames(lessonsTabPlan(HISTORY, lessonFails));
      // the figure set against the reads is the first one
      lastAction = action;
      return [tab, overview, again];
    }, { reads: 0 });
  }
  if (!skipped.has('students-report')) {
    const reportStudents = Number(db(`
      select count(*) from public.students s where s.school_id = ${school} and s.deleted_at is null
         and exists (select 1 from public.student_enrollments e where e.student_id = s.id and e.deleted_at is null)`));
    const grouped = String(reportStudents).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
    await measure([{ name: 'students report', target: READS_RATIO, ratio: 'reads' }], async () => {
      await cold('/dashboard/reports');
      await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('main [data-stat-card]'))), {
        timeout: 120000, timeoutMsg: 'the overview report showed no figures'
      });
      await settledMain();
      const times = await inFrames(studentsReportPlan(grouped, lessonFails));
      const first = await shown(() => document.querySelector('main [data-stat-card] [data-stat-value]')?.textContent.trim());
      if (times[0] !== null && first !== grouped) throw new StepFailed(`the report counts "${first}", the school has ${grouped}`);
      return times;
    }, { reads: 0 });
  }

  if (!skipped.has('instructors-report')) {
    // The school's first-attempt pass rate over this year so far, the page's default period.
    const [attempts, passed] = asService(`select first_attempts, passed
        from public.get_first_attempt_pass_rates(${school}, date_trunc('year', ${bucharestToday})::date, ${bucharestToday})
       where is_school`).split('|').map(Number);
    if (!(attempts > 0)) throw new Error('the large school has no first attempt at the practical test this year');
    note(`instructors report: the school's first-attempt pass rate this year ${passed} of ${attempts}`);
    await measure([{ name: 'instructors report, with its pass rates', target: READS_RATIO, ratio: 'reads' }], async () => {
      await cold('/dashboard/reports');
      await browser.waitUntil(() => browser.execute(() => Boolean(document.querySelector('main [data-stat-card]'))), {
        timeout: 120000, timeoutMsg: 'the overview report showed no figures'
      });
      await settledMain();
      return inFrames(instructorsReportPlan(`(${passed} din ${attempts})`, lessonFails));
    }, { reads: 0 });
  }

  if (!skipped.has('idle')) {
    // The window at rest: each page of the side bar loaded (a full reload) until nothing on it is
    // loading, then, from 1 s after, the processor time of the web process and of the host (the
    // window's own process) over the next 5 s, as a share of one processor. No input reaches the
    // window meanwhile. TARVELIN_BENCH_IDLE_RUNS times per page (default 1).
    const idleRuns = Number(process.env.TARVELIN_BENCH_IDLE_RUNS || 1);
    await cold('/dashboard');
    const links = await shown(() => [...new Set(Array.from(document.querySelectorAll('aside nav a')).map((a) => a.getAttribute('href')))]);
    const hostPids = () => descendants(process.pid).filter((p) => p.name === 'tarvelin').map((p) => p.pid);
    const idleOf = { web: [], host: [] };
    for (const href of links) {
      const both = [];
      for (let i = 0; i < idleRuns; i++) {
        try {
          await cold(href);
          await settledMain();
        } catch (e) {
          note(`idle after ${href}: not measured (${String(e.message).split('\n')[0]})`);
          break;
        }
        await sleep(1000);
        const web = webProcesses(app.dataHome);
        const host = hostPids();
        const [w0, h0, t0] = [processorSeconds(web), processorSeconds(host), performance.now()];
        await sleep(5000);
        const seconds = (performance.now() - t0) / 1000;
        const w = ((processorSeconds(web) - w0) / seconds) * 100;
        const h = ((processorSeconds(host) - h0) / seconds) * 100;
        idleOf.web.push(w);
        idleOf.host.push(h);
        both.push(w + h);
      }
      if (both.length) results.push({ name: `at rest after ${href}: web process + host, % of one processor`, values: both, target: 5, unit: '%' });
    }
    if (idleOf.web.length) {
      const pct = (v) => v.toFixed(1);
      note(`at rest, the web process alone ${pct(Math.min(...idleOf.web))}–${pct(Math.max(...idleOf.web))} %, the host alone ` +
        `${pct(Math.min(...idleOf.host))}–${pct(Math.max(...idleOf.host))} % (${links.length} pages)`);
    }
  }

  if (pss.length > 0) {
    results.push({ name: `web process memory (PSS, MiB) with the register open, ${pss.length} samples`, values: pss, target: 400, samples: true });
    const mib = (v) => v.toFixed(0);
    note(`web process memory, largest sample: ${mib(largest.pss)} MiB, of it anonymous ${mib(largest.anon)}, files ${mib(largest.file)}, shared ${mib(largest.shmem)}`);
  }

  // The table: each page's median in the window, its reads' median on the database and the ratio
  // of the two against its target; the dashboard after the register against the dashboard before
  // it; the figures with no reads of their own (a keystroke, a sort, the first rows, the memory)
  // against their bound in ms or MiB.
  const cell = (v) => v.toFixed(0);
  const missed = [];
  console.log('| measure | median | min | max | reads on the database | ratio | target | within target |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---|');
  for (const r of results) {
    let figures;
    let reads = '—';
    let ratio = '—';
    let within = 'no';
    const target = r.reference ? '— (the fixed cost)' : r.ratio === 'reads' ? `≤ ${r.target}× its reads` : r.ratio ? `≤ ${r.target}× ${r.ratio}` : `≤ ${r.target} ${r.unit ?? (r.samples ? 'MiB' : 'ms')}`;
    if (r.failure) figures = ['failed', '', ''];
    else if (r.over && r.values.length === 0) figures = [`over ${LIMIT_S} s`, '', ''];
    else {
      const { median, min, max } = stats(r.values);
      const fig = r.unit === '%' ? (v) => v.toFixed(1) : cell;
      figures = [fig(median), fig(min), r.over ? `over ${LIMIT_S} s` : fig(max)];
      if (r.ratio) {
        const base = r.ratio === 'reads' ? r.reads?.values : results.find((x) => x.name === r.ratio && !x.failure)?.values;
        if (base?.length) {
          const b = stats(base).median;
          if (r.ratio === 'reads') reads = cell(b);
          const q = median / b;
          ratio = `${q.toFixed(2)}×`;
          if (r.reference) within = '—';
          else if (!r.over && q <= r.target) within = 'yes';
        }
      } else if (r.reference) within = '—';
      else if (!r.over && median <= r.target && max <= r.target) within = 'yes';
    }
    if (within === 'no' && !(r.reference && !r.failure)) missed.push(r.name);
    const runs = !r.failure && !r.samples && !r.unit && r.values.length > 1 && r.values.length < RUNS ? ` (${r.values.length} runs)` : '';
    console.log(`| ${r.name}${runs} | ${figures.join(' | ')} | ${reads} | ${ratio} | ${target} | ${within} |`);
  }
  console.log('');
  console.log(missed.length ? `Missed: ${missed.join('; ')}.` : 'Every figure within its target.');
  // Each page's reads by name, the median of each over the runs (a read the page makes twice
  // counts twice).
  for (const r of results.filter((x) => x.reads)) {
    const byName = new Map();
    r.reads.names.forEach((n, k) => {
      const per = r.reads.each.map((e) => e[k] ?? 0);
      byName.set(n, (byName.get(n) ?? []).concat([stats(per).median]));
    });
    const parts = [...byName].map(([n, ms]) => `${n}${ms.length > 1 ? ` ×${ms.length}` : ''} ${cell(ms.reduce((a, b) => a + b, 0))}`);
    notes.push(`reads of ${r.name} (ms, median of ${r.reads.values.length}): ${parts.join(', ')}`);
  }
  const failed = results.filter((r, i, all) => r.failure && all.findIndex((x) => x.failure === r.failure) === i);
  if (notes.length || failed.length) console.log('');
  notes.push(`load at the end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  for (const r of failed) console.log(`- ${r.name}: failed: ${r.failure}`);
  for (const n of notes) console.log(`- ${n}`);
  if (failures) process.exitCode = 1;
} finally {
  statements?.reset();
  await app.close();
  await stopDisplay();
}
