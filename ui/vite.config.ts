import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Writes the client build's module graph (chunks, the modules in each, their static and dynamic
// imports) to .svelte-kit/output/module-graph.json; scripts/module-graph.mjs checks it after the
// build and lists the chunks the desktop window never loads.
function moduleGraph(): Plugin {
  return {
    name: 'tarvelin-module-graph',
    apply: 'build',
    generateBundle(_options, bundle) {
      if (this.environment?.name !== 'client') return;
      const chunks = Object.values(bundle).flatMap((c) =>
        c.type === 'chunk'
          ? [{ file: c.fileName, facade: c.facadeModuleId, isEntry: c.isEntry, isDynamicEntry: c.isDynamicEntry, modules: Object.keys(c.modules),
               imports: c.imports, dynamicImports: c.dynamicImports }]
          : []
      );
      const out = path.resolve('.svelte-kit/output/module-graph.json');
      mkdirSync(path.dirname(out), { recursive: true });
      writeFileSync(out, JSON.stringify({ chunks }, null, 1));
    }
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [tailwindcss(), sveltekit(), moduleGraph()],
  server: { fs: { allow: ['..'] } },
  // Component tests mount Svelte's browser build in jsdom.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
    environment: 'node',
    // Service tests talk to a real back end (one per file, password hashing included); under a
    // full parallel run on a busy machine a single call can take seconds and a fixture that signs
    // users up a minute. These bounds only stop a test that hangs: every test waits for its
    // answers, never for a fixed time.
    testTimeout: 180000,
    hookTimeout: 300000,
    // Vitest's own default, one worker fewer than the processors, but never fewer than three: with
    // one worker a two-processor machine runs one file at a time and stays half idle while the
    // file waits on its back end. (Three were the fastest there, seven on eight processors.)
    maxWorkers: Math.max(3, availableParallelism() - 1)
  }
}));
