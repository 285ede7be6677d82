import { existsSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
// @ts-expect-error a plain build script without type declarations
import { analyse } from './module-graph.mjs';

const nm = (p: string) => `/ui/node_modules/${p}`;
const src = (p: string) => `/ui/src/${p}`;

// A small build: the start entry, the root layout, the login page, one report page, the
// documents service with the plain-browser renderer, and the two large libraries.
function graph(change: (chunks: Record<string, Chunk>) => void = () => {}) {
  const chunks: Record<string, Chunk> = {
    start: chunk('start.js', { isEntry: true, imports: ['shared.js'], dynamicImports: ['layout.js', 'login.js', 'report.js'] }),
    shared: chunk('shared.js', { modules: [src('lib/shell/format.ts')] }),
    layout: chunk('layout.js', { isEntry: true, isDynamicEntry: true, modules: [src('routes/+layout.svelte')], imports: ['shared.js'] }),
    login: chunk('login.js', { isEntry: true, isDynamicEntry: true, modules: [src('routes/login/+page.svelte')], imports: ['shared.js', 'docs.js'] }),
    report: chunk('report.js', { isEntry: true, isDynamicEntry: true, modules: [src('routes/dashboard/reports/financial/+page.svelte')], imports: ['charts.js'] }),
    charts: chunk('charts.js', { modules: [nm('chart.js/dist/chart.js'), src('lib/reports/charts.ts')] }),
    docs: chunk('docs.js', { modules: [src('lib/documents/service.ts'), src('lib/documents/pdfRenderer.ts')], dynamicImports: ['html2pdf.js'] }),
    pdf: chunk('html2pdf.js', { isEntry: true, isDynamicEntry: true, facade: nm('html2pdf.js/dist/html2pdf.js'), modules: [nm('html2pdf.js/dist/html2pdf.js')], imports: ['canvas.js'] }),
    canvas: chunk('canvas.js', { modules: [nm('html2canvas/dist/html2canvas.js')] })
  };
  change(chunks);
  return { chunks: Object.values(chunks) };
}
interface Chunk { file: string; facade: string | null; isEntry: boolean; isDynamicEntry: boolean; modules: string[]; imports: string[]; dynamicImports: string[] }
function chunk(file: string, c: Partial<Chunk>): Chunk {
  return { file, facade: null, isEntry: false, isDynamicEntry: false, modules: [], imports: [], dynamicImports: [], ...c };
}

describe('the module graph of the built interface', () => {
  it('leaves out only the in-browser PDF library and what it alone loads', () => {
    expect(analyse(graph())).toEqual({ windowExcluded: ['canvas.js', 'html2pdf.js'], problems: [] });
  });

  it('keeps a chunk the window reaches another way, even when the PDF library uses it too', () => {
    const out = analyse(graph((c) => c.layout.imports.push('canvas.js')));
    expect(out.windowExcluded).toEqual(['html2pdf.js']);
  });

  it.each([
    ['the login page imports the charts', (c: Record<string, Chunk>) => c.login.imports.push('charts.js'), /routes\/login.*charting library/],
    ['the root layout reaches the charts through a shared chunk', (c: Record<string, Chunk>) => c.shared.imports.push('charts.js'), /routes\/\+layout.*charting library/],
    ['a page imports the PDF library statically', (c: Record<string, Chunk>) => c.layout.imports.push('html2pdf.js'), /imports the in-browser PDF library statically/],
    ['another module loads the PDF library', (c: Record<string, Chunk>) => c.shared.dynamicImports.push('html2pdf.js'), /outside the plain-browser renderer/]
  ])('fails when %s', (_name, change, message) => {
    expect(analyse(graph(change)).problems.join('\n')).toMatch(message);
  });

  // The graph that `npm run build` wrote (absent before the first build).
  const built = '.svelte-kit/output/module-graph.json';
  it.runIf(existsSync(built))('holds for the current build', () => {
    const out = analyse(JSON.parse(readFileSync(built, 'utf8')));
    expect(out.problems).toEqual([]);
    expect(out.windowExcluded.length).toBeGreaterThan(0);
  });
});
