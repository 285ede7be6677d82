import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
  plugins: [tailwindcss(), sveltekit()],
  server: { fs: { allow: ['..'] } },
  // Component tests mount Svelte's browser build in jsdom.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Service tests talk to a real back end (one per file, password hashing included); under a
    // full parallel run on a busy machine a single call can take seconds.
    testTimeout: 30000,
    hookTimeout: 90000
  }
}));
