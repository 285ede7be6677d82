// What the built interface loads, from the module graph that the build writes
// (.svelte-kit/output/module-graph.json, see vite.config.ts): which chunks the desktop window can
// never load (the in-browser PDF renderer's library, reached only through the plain-browser road
// of the documents service), and whether a route's first load pulls in a large module before it
// is needed (the charting library outside the report pages, the PDF library anywhere).
//
// usage: node scripts/module-graph.mjs [GRAPH] [OUT]
//   checks the graph (default .svelte-kit/output/module-graph.json) and writes the keys the
//   window never loads to OUT (default .svelte-kit/output/window-excluded.json); exits 1 with
//   the problems when the check fails.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const rules = {
  // Modules that only a plain browser loads: the window renders documents through the host.
  browserOnly: [/\/node_modules\/html2pdf\.js\//],
  // The one module allowed to import them (dynamically), on the plain-browser road.
  browserOnlyLoader: /\/src\/lib\/documents\/pdfRenderer\.ts$/,
  // The charting library and the pages that draw charts (the report pages).
  charting: [/\/node_modules\/chart\.js\//, /\/node_modules\/@kurkle\/color\//],
  chartPages: /\/src\/routes\/dashboard\/reports\/(?:[^/]+\/)?\+page\.svelte$/
};

const matchesAny = (patterns, id) => patterns.some((p) => p.test(id));

/**
 * graph: { chunks: [{ file, facade, isEntry, isDynamicEntry, modules: [id], imports: [file], dynamicImports: [file] }] }
 * (facade: the module a dynamic or static entry chunk stands for).
 * Answers { windowExcluded: [file], problems: [text] }.
 */
export function analyse(graph, r = rules) {
  const byFile = new Map(graph.chunks.map((c) => [c.file, c]));
  const problems = [];
  // A browser-only chunk is the library's own entry; what it alone imports goes with it.
  // (A wrapped CommonJS library's chunk may have no facade: then the dynamic entry that holds it.)
  const onlyBrowser = (c) =>
    c.facade ? matchesAny(r.browserOnly, c.facade) : c.isDynamicEntry && c.modules.some((m) => matchesAny(r.browserOnly, m));
  const hasBrowserOnly = (c) => c.modules.some((m) => matchesAny(r.browserOnly, m));
  const hasCharting = (c) => c.modules.some((m) => matchesAny(r.charting, m));

  // Who imports a browser-only chunk, and how.
  for (const c of graph.chunks) {
    for (const f of c.imports) {
      const t = byFile.get(f);
      if (t && hasBrowserOnly(t)) problems.push(`${c.file} imports the in-browser PDF library statically (${f})`);
    }
    for (const f of c.dynamicImports) {
      const t = byFile.get(f);
      if (t && hasBrowserOnly(t) && !c.modules.some((m) => r.browserOnlyLoader.test(m))) {
        problems.push(`${c.file} loads the in-browser PDF library (${f}) outside the plain-browser renderer`);
      }
    }
  }

  // What the window can load: everything reachable from the entry chunks, except through a
  // dynamic import of a browser-only chunk.
  const reachable = new Set();
  const queue = graph.chunks.filter((c) => c.isEntry && !c.isDynamicEntry).map((c) => c.file);
  if (queue.length === 0) problems.push('the graph has no entry chunk');
  while (queue.length) {
    const file = queue.pop();
    if (reachable.has(file)) continue;
    const c = byFile.get(file);
    if (!c) continue;
    reachable.add(file);
    for (const f of c.imports) queue.push(f);
    for (const f of c.dynamicImports) {
      const t = byFile.get(f);
      if (t && onlyBrowser(t)) continue;
      queue.push(f);
    }
  }
  // Left out: what the browser-only chunks load, where the window cannot reach it otherwise.
  const browserRoad = new Set();
  const road = graph.chunks.filter(onlyBrowser).map((c) => c.file);
  while (road.length) {
    const file = road.pop();
    if (browserRoad.has(file) || reachable.has(file)) continue;
    browserRoad.add(file);
    const c = byFile.get(file);
    for (const f of [...(c?.imports ?? []), ...(c?.dynamicImports ?? [])]) road.push(f);
  }
  const windowExcluded = [...browserRoad].sort();

  // A route's first load: the route node and everything it imports statically.
  const staticClosure = (file) => {
    const seen = new Set();
    const stack = [file];
    while (stack.length) {
      const f = stack.pop();
      if (seen.has(f)) continue;
      seen.add(f);
      for (const i of byFile.get(f)?.imports ?? []) stack.push(i);
    }
    return [...seen].map((f) => byFile.get(f)).filter(Boolean);
  };
  for (const c of graph.chunks.filter((x) => (x.isEntry || x.isDynamicEntry) && !onlyBrowser(x))) {
    const closure = staticClosure(c.file);
    const drawsCharts = c.modules.some((m) => r.chartPages.test(m));
    if (!drawsCharts) {
      const heavy = closure.find(hasCharting);
      if (heavy) problems.push(`${c.file} (${routeOf(c)}) loads the charting library (${heavy.file}) on its first load`);
    }
    const pdf = closure.find(hasBrowserOnly);
    if (pdf) problems.push(`${c.file} (${routeOf(c)}) loads the in-browser PDF library (${pdf.file}) on its first load`);
  }
  return { windowExcluded, problems };
}

function routeOf(chunk) {
  const page = chunk.modules.find((m) => /\/src\/routes\//.test(m));
  return page ? page.slice(page.indexOf('/src/routes/') + 1) : 'entry';
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const graphFile = process.argv[2] || '.svelte-kit/output/module-graph.json';
  const outFile = process.argv[3] || '.svelte-kit/output/window-excluded.json';
  const { windowExcluded, problems } = analyse(JSON.parse(readFileSync(graphFile, 'utf8')));
  if (problems.length) {
    console.error(`module graph: ${problems.length} problem(s):\n  ${problems.join('\n  ')}`);
    process.exit(1);
  }
  writeFileSync(outFile, JSON.stringify(windowExcluded.map((f) => `/${f}`), null, 2) + '\n');
  console.log(`module graph: checked; the window never loads ${windowExcluded.length} chunk(s): ${windowExcluded.join(', ') || 'none'}`);
}
