// @vitest-environment jsdom
// A toast holds whatever a page says, file names included: a long one must wrap inside the
// toast, not run past the window's edge. The toast's classes are built by the same Tailwind the
// app uses, so a utility that does not exist (and so styles nothing) fails here.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { compile } from 'tailwindcss';
import Toasts from './Toasts.svelte';
import { dismissToast, showToast } from './toasts';

const require = createRequire(import.meta.url);

async function tailwindCss(classes: string[]): Promise<string> {
  const compiler = await compile('@import "tailwindcss/theme.css"; @import "tailwindcss/utilities.css";', {
    base: process.cwd(),
    loadStylesheet: async (id: string, base: string) => {
      const path = require.resolve(id, { paths: [base] });
      return { path, base: dirname(path), content: readFileSync(path, 'utf8') };
    }
  });
  return compiler.build(classes);
}

/** The declarations Tailwind gives one class, as "property: value" texts. */
function declarationsOf(css: string, className: string): string[] {
  const escaped = className.replace(/[[\]:().]/g, (c) => `\\\\${c}`);
  const rule = new RegExp(`\\.${escaped}\\s*\\{([^}]*)\\}`).exec(css);
  return rule ? rule[1].split(';').map((d) => d.trim()).filter(Boolean) : [];
}

describe('Toasts', () => {
  let app: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (app) unmount(app);
    app = null;
    document.body.innerHTML = '';
  });

  it('wraps a message at any character, also a file name without a break', async () => {
    const name = `${'Popescu-Ionescu_'.repeat(8)}Contract_Scolarizare_20250301_1a2b3c4d.pdf`;
    app = mount(Toasts, { target: document.body });
    const id = showToast(`Documentul a fost salvat în folderul Descărcări: ${name}`, 'success');
    flushSync();
    const message = document.querySelector('[role="status"] p') as HTMLElement;
    expect(message.textContent).toContain(name);
    const classes = [...message.classList];
    const css = await tailwindCss(classes);
    const declarations = classes.flatMap((c) => declarationsOf(css, c));
    expect(declarations).toContain('overflow-wrap: anywhere');
    // a flex item shrinks below its longest word only without the default minimum width
    expect(declarations).toContainEqual(expect.stringMatching(/^min-width: (0|calc\(var\(--spacing\) \* 0\))$/));
    dismissToast(id);
  });
});
