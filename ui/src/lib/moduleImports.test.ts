import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// The interface's own modules (scripts and components, tests left out) and the modules of the
// interface each one imports, statically or on demand. Modules that import each other, even
// through others, start in an order that depends on which of them is loaded first; a value one
// of them reads from another at start-up may then not be there yet.
const srcRoot = path.resolve(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|svelte)$/.test(name) && !/\.(test|bench)\.ts$/.test(name) ? [p] : [];
  });
}

function resolveImport(from: string, spec: string, known: Map<string, string>): string | null {
  let base: string;
  if (spec === '$lib' || spec.startsWith('$lib/')) base = path.join(srcRoot, 'lib', spec.slice(5));
  else if (spec.startsWith('.')) base = path.resolve(path.dirname(from), spec);
  else return null;
  for (const candidate of [base, `${base}.ts`, `${base}.js`, path.join(base, 'index.ts')]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

// Type-only imports are erased from the built code and take no part.
const IMPORT = /(?:^|[\s;}])(?:import|export)\s(?!type\b)[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)|^\s*import\s*['"]([^'"]+)['"]/gm;

function importGraph(files: Map<string, string>): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of files) {
    const deps = new Set<string>();
    for (const m of text.matchAll(IMPORT)) {
      const target = resolveImport(file, m[1] ?? m[2] ?? m[3], files);
      if (target) deps.add(target);
    }
    graph.set(file, [...deps]);
  }
  return graph;
}

/** Every group of two or more modules that reach each other through their imports (Tarjan). */
function importCycles(graph: Map<string, string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) cycles.push(group.sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return cycles;
}

describe("the interface's module imports", () => {
  it('finds a cycle through static, on-demand and re-exporting imports, and none along a chain through a component, a package or a type-only import', () => {
    const at = (p: string) => path.join(srcRoot, 'lib', p);
    const files = new Map([
      [at('a.ts'), "import { b } from './b';\nexport const a = 1;"],
      [at('b.ts'), "export const b = async () => (await import('$lib/c')).c;"],
      [at('c.ts'), "export { a as c } from './a';"],
      [at('d.svelte'), "<script lang=\"ts\">\n  import { a } from './a';\n</script>"],
      [at('e.ts'), "import './d.svelte';\nimport { readFileSync } from 'node:fs';"],
      [at('f.ts'), "import { g } from './g';\nexport type F = number;"],
      [at('g.ts'), "import type { F } from './f';\nexport const g: F = 1;"]
    ]);
    const graph = importGraph(files);
    expect(graph.get(at('e.ts'))).toEqual([at('d.svelte')]);
    expect(importCycles(graph)).toEqual([[at('a.ts'), at('b.ts'), at('c.ts')]]);
    // Without the on-demand import the rest is a chain.
    files.set(at('b.ts'), 'export const b = 2;');
    expect(importCycles(importGraph(files))).toEqual([]);
  });

  it('holds no two modules that reach each other', () => {
    const files = new Map(sources(srcRoot).map((f) => [f, readFileSync(f, 'utf8')] as const));
    expect(files.size).toBeGreaterThan(50);
    const cycles = importCycles(importGraph(files)).map((g) => g.map((f) => path.relative(srcRoot, f)));
    expect(cycles).toEqual([]);
  });

  it('keeps the shell free of the features: no module of $lib/shell imports one outside it', () => {
    const files = new Map(sources(srcRoot).map((f) => [f, readFileSync(f, 'utf8')] as const));
    const shell = path.join(srcRoot, 'lib', 'shell') + path.sep;
    const outside = [...importGraph(files)]
      .filter(([file]) => file.startsWith(shell))
      .flatMap(([file, deps]) => deps.filter((d) => !d.startsWith(shell)).map((d) => `${path.relative(srcRoot, file)} -> ${path.relative(srcRoot, d)}`));
    expect(outside).toEqual([]);
  });
});
