import { describe, expect, it } from 'vitest';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { navItems } from '$lib/shell/nav';

const root = fileURLToPath(new URL('.', import.meta.url));

function find(name: string, dir = root): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir)) {
    const full = join(dir, entry);
    if (statSync(full).isDirectory()) out.push(...find(name, full));
    else if (entry === name) out.push('/' + relative(root, dir).split('\\').join('/'));
  }
  return out.map((p) => (p === '/' ? '/' : p.replace(/\/$/, ''))).sort();
}

const pages = [
  '/',
  '/login',
  '/signup',
  '/reset-password',
  '/privacy-policy',
  '/dashboard',
  '/dashboard/students',
  '/dashboard/students/new',
  '/dashboard/students/[id]',
  '/dashboard/students/[id]/edit',
  '/dashboard/series',
  '/dashboard/series/new',
  '/dashboard/series/[id]',
  '/dashboard/series/[id]/groups/new',
  '/dashboard/payments',
  '/dashboard/payments/new',
  '/dashboard/payments/[id]',
  '/dashboard/reports',
  '/dashboard/reports/financial',
  '/dashboard/reports/instructors',
  '/dashboard/reports/students',
  '/dashboard/settings',
  '/dashboard/settings/categories',
  '/dashboard/settings/instructors',
  '/dashboard/settings/profesori-legislatie',
  '/dashboard/settings/vehicles',
  '/dashboard/settings/payment-presets',
  '/dashboard/settings/users',
  '/dashboard/settings/privacy',
  '/dashboard/[...path]'
];

describe('route tree', () => {
  it('has exactly the 30 pages, 4 layouts and 2 error views', () => {
    expect(find('+page.svelte').map((p) => (p === '' ? '/' : p))).toEqual([...pages].sort());
    expect(find('+layout.svelte')).toEqual(['/', '/dashboard', '/dashboard/reports', '/dashboard/settings'].sort());
    expect(find('+error.svelte')).toEqual(['/', '/dashboard'].sort());
  });

  it('no page has a data step except the not-found route', () => {
    expect(find('+page.ts')).toEqual(['/dashboard/[...path]']);
    expect(existsSync(join(root, '+layout.ts'))).toBe(true);
  });

  it('every sidebar link is a page of the tree', () => {
    for (const item of navItems) expect(pages).toContain(item.href);
  });
});
