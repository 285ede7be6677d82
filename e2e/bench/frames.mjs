// Shared by the window benchmarks of the lessons, of the schedule and of the large school: one user action in the page
// timed to the end of the first frame in which every ready condition holds (laid out and painted), with the data requests the page
// made meanwhile; medians of the runs; the Markdown table of the figures.
//
// The page's content security policy allows no evaluated strings, so the conditions are plain
// data that `inPage` reads (a selector, and what must hold of it), not functions.

/**
 * Runs in the page before a timed action: every request the page makes through fetch from then
 * on is kept in window.__benchRequests (where to, when, how long, how large), once per document.
 */
export function watchRequests() {
  if (window.__benchFetch) return;
  window.__benchFetch = true;
  // room for every request of a long page (the default keeps 250)
  performance.setResourceTimingBufferSize(5000);
  window.__benchRequests = [];
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const entry = { url, method: init?.method ?? input?.method ?? 'GET', start: performance.now(), end: null, bytes: null };
    window.__benchRequests.push(entry);
    const res = await original(input, init);
    res.clone().arrayBuffer().then(
      (b) => Object.assign(entry, { end: performance.now(), bytes: b.byteLength, status: res.status }),
      () => Object.assign(entry, { end: performance.now() })
    );
    return res;
  };
}

/**
 * Runs in the page: the data interface's requests begun between two moments (ms since the epoch),
 * their start and end in ms from the first moment. Read from the page's resource timing, which
 * sees every request, also those of a client that took fetch before the benchmark wrapped it.
 */
export function requestsBetween(from, to) {
  const at = (t) => performance.timeOrigin + t - from;
  return performance
    .getEntriesByType('resource')
    .filter((r) => /\/(rest|rpc|functions)\/v1\//.test(r.name) && at(r.startTime) >= 0 && at(r.startTime) <= to - from)
    .map((r) => ({ url: r.name, start: at(r.startTime), end: r.responseEnd > 0 ? at(r.responseEnd) : null }));
}

/**
 * Where a figure's time went, from its requests: from the action to the first request, the
 * requests until the last answer, and from the last answer to the frame (`ms`).
 */
export function timeline(requests, ms) {
  if (requests.length === 0) return `no data request; ${ms.toFixed(0)} ms in the page`;
  const first = Math.min(...requests.map((r) => r.start));
  const last = Math.max(...requests.map((r) => r.end ?? ms));
  return `action → first request ${first.toFixed(0)} ms, requests until the last answer ${(last - first).toFixed(0)} ms ` +
    `(${requests.length}), last answer → frame ${(ms - last).toFixed(0)} ms`;
}

/**
 * Runs in the page (through the driver's asynchronous script). `plan`:
 *   action: { click: selector, text? } | { type: selector, value } | null   what the user does: a
 *           press and click on the first element matching the selector whose text contains `text`
 *           (a text or a list of texts), or a value typed into a field; null: nothing, only wait
 *   ready:  [{ sel, min?, count?, attr?, value?, text? }]   every one must hold in the same frame:
 *           at least `min` (default 1) or exactly `count` elements match `sel`; with `attr`, the
 *           first one's attribute equals `value`; with `text`, its text contains `text`
 *   settled: true   also nothing in the main area is loading (skeleton, pulse, spinner)
 *   fail:   texts of the page's own failure messages, which end the step at once
 *   limit:  milliseconds before the step counts as over
 * Answers { ms, wall0, requests } (wall0: the action's moment in ms since the epoch; requests:
 * the data interface's, started after the action) or { over, diag } or { fault }.
 */
export function inPage(plan, done) {
  const $$ = (s) => Array.from(document.querySelectorAll(s));
  const squash = (s) => (s ?? '').replace(/\s+/g, ' ').trim();
  // a placeholder that is shown (a hidden tab keeps its own until it is first opened)
  const busy = () => $$('main [data-skeleton], main .animate-pulse, main .animate-spin').some((e) => e.getClientRects().length > 0);
  const holds = (c) => {
    const all = $$(c.sel);
    if (c.count !== undefined ? all.length !== c.count : all.length < (c.min ?? 1)) return false;
    if (c.attr && all[0]?.getAttribute(c.attr) !== c.value) return false;
    if (c.text && !squash(all[0]?.textContent).includes(c.text)) return false;
    return true;
  };
  const t0 = performance.now();
  const from = (window.__benchRequests ?? []).length;
  if (plan.action?.type) {
    const el = document.querySelector(plan.action.type);
    if (!el) return done({ fault: `no field ${plan.action.type}` });
    el.focus();
    el.value = plan.action.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  } else if (plan.action) {
    const texts = [].concat(plan.action.text ?? []);
    const el = $$(plan.action.click).find((e) => texts.every((t) => squash(e.textContent).includes(t)));
    if (!el) return done({ fault: `nothing to press: ${plan.action.click} ${texts.map((t) => `"${t}"`).join(' ')}` });
    // as a pointer presses it: a list of suggestions may act on the press rather than the click
    for (const kind of ['pointerdown', 'mousedown', 'pointerup', 'mouseup']) {
      el.dispatchEvent(new (kind.startsWith('pointer') ? PointerEvent : MouseEvent)(kind, { bubbles: true, cancelable: true, button: 0 }));
    }
    el.click();
  }
  const requests = () =>
    (window.__benchRequests ?? [])
      .slice(from)
      .filter((r) => /\/(rest|rpc|functions)\/v1\//.test(r.url))
      .map((r) => ({ ...r, start: r.start - t0, end: r.end === null ? null : r.end - t0 }));
  const tick = () => {
    const now = performance.now();
    const texts = plan.fail ?? [];
    for (const el of $$('main [role=alert], main h2, main p')) {
      const t = squash(el.textContent);
      if (texts.some((x) => t.includes(x))) return done({ fault: `the page shows "${t.slice(0, 200)}"` });
    }
    if (plan.ready.every(holds) && !(plan.settled && busy())) {
      // The frame's callbacks run before it lays the page out and paints it: the time is taken
      // once that frame is rendered (a timer set here runs after it), then a moment for the
      // answers' sizes to be read.
      return setTimeout(() => {
        const painted = performance.now();
        setTimeout(() => done({ ms: painted - t0, wall0: performance.timeOrigin + t0, requests: requests() }), 150);
      }, 0);
    }
    if (now - t0 > plan.limit) {
      const missing = plan.ready.filter((c) => !holds(c)).map((c) => `${c.sel} (${$$(c.sel).length} found)`);
      return done({ over: true, diag: `at ${location.pathname}${location.search}; not yet: ${missing.join(', ') || 'settled'}` });
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

export class StepFailed extends Error {}

/** One timed step; answers { ms, requests }, or { ms: null } past the limit (with a note). */
export async function timed(browser, plan, note, limitS = 60) {
  await browser.execute(watchRequests);
  const out = await browser.executeAsync(inPage, { settled: true, fail: [], ...plan, limit: limitS * 1000 });
  if (out.fault) throw new StepFailed(out.fault);
  if (out.over) {
    note(`over ${limitS} s: ${out.diag}`);
    return { ms: null, requests: [] };
  }
  return out;
}

export function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}

/**
 * Runs a measure `runs` times; `run(i)` answers { ms, requests } (ms null: over the limit, which
 * ends the measure). A failed step ends it too. Answers the measure's record for `table`.
 */
export async function measure(name, target, runs, run) {
  const values = [];
  const requests = [];
  let failure = null;
  let over = false;
  for (let i = 0; i < runs && !failure && !over; i++) {
    try {
      const out = await run(i);
      if (out.ms === null) over = true;
      else {
        values.push(out.ms);
        requests.push(out.requests ?? []);
      }
    } catch (e) {
      failure = e instanceof StepFailed ? e.message : String(e.stack ?? e);
    }
  }
  const r = { name, target, values, requests, failure, over };
  if (failure) console.error(`${name}: FAILED: ${failure}`);
  else if (values.length) {
    const { median, min, max } = stats(values);
    console.error(`${name}: ${median.toFixed(0)} (${min.toFixed(0)}–${max.toFixed(0)}) [${values.map((v) => v.toFixed(0)).join(', ')}]`);
  }
  return r;
}

/** The figures as a Markdown table; with `withRequests`, the data requests per view beside them. */
export function table(results, withRequests = false) {
  const lines = [];
  lines.push(`| measure | median | min | max | target | within target |${withRequests ? ' data requests per view |' : ''}`);
  lines.push(`|---|---:|---:|---:|---:|---|${withRequests ? '---:|' : ''}`);
  for (const r of results) {
    let figures = ['failed', '', ''];
    let within = 'no';
    if (!r.failure && r.values.length) {
      const { median, min, max } = stats(r.values);
      figures = [median, min, max].map((v) => v.toFixed(0));
      if (r.over) figures[2] = 'over the limit';
      within = !r.over && median <= r.target && max <= r.target ? 'yes' : 'no';
    } else if (!r.failure) figures = ['over the limit', '', ''];
    const counts = [...new Set(r.requests.map((q) => q.length))].join(' or ');
    lines.push(`| ${r.name} | ${figures.join(' | ')} | ≤ ${r.target} | ${within} |${withRequests ? ` ${counts || '—'} |` : ''}`);
  }
  return lines.join('\n');
}

/** The data requests of a measure's last run, one line each, as page-requests.mjs lists them. */
export function requestLines(r) {
  const last = r.requests[r.requests.length - 1] ?? [];
  const fmt = (x) => (x === null ? '    ?' : x.toFixed(0).padStart(5));
  return last.map((q) => {
    const u = new URL(q.url);
    const where = decodeURIComponent(u.pathname + u.search).slice(0, 160);
    return `  ${fmt(q.start)} → ${fmt(q.end)} ms, ${String(q.bytes ?? '?').padStart(8)} B ${q.method} ${where}`;
  });
}

// What every window benchmark here starts with: its settings from the environment, a pause, the
// check that a back end can be started, and the notes printed under its table.
export const RUNS = Number(process.env.TARVELIN_BENCH_RUNS || 5);
export const LIMIT_S = Number(process.env.TARVELIN_BENCH_LIMIT_S || 60);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function requireBackend(available) {
  if (available) return;
  console.error('needs a built back end and TARVELIN_TEST_PG (run it through the sandbox)');
  process.exit(2);
}

export function noteBook() {
  const notes = [];
  const note = (text) => {
    notes.push(text);
    console.error(`  ${text}`);
  };
  return { notes, note };
}

// The table, each measure's failure and last data requests, then the notes; a failed measure
// makes the exit code 1.
export function printReport(results, notes) {
  console.log(table(results, true));
  console.log('');
  for (const r of results) {
    if (r.failure) console.log(`- ${r.name}: failed: ${r.failure}`);
    console.log(`- ${r.name}, the last run's data requests:`);
    for (const line of requestLines(r)) console.log(line);
  }
  for (const n of notes) console.log(`- ${n}`);
  if (results.some((r) => r.failure)) process.exitCode = 1;
}
