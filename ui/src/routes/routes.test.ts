import { describe, expect, it } from 'vitest';
import { navItems } from '$lib/shell/nav';

// The route folders that hold a file of this kind, as route paths ("/" for this folder).
function routesWith(files: Record<string, unknown>, name: string): string[] {
  return Object.keys(files)
    .map((p) => p.slice(1, -(name.length + 1)) || '/')
    .sort();
}

const found = {
  pages: routesWith(import.meta.glob('./**/+page.svelte'), '+page.svelte'),
  layouts: routesWith(import.meta.glob('./**/+layout.svelte'), '+layout.svelte'),
  errors: routesWith(import.meta.glob('./**/+error.svelte'), '+error.svelte'),
  pageLoads: routesWith(import.meta.glob('./**/+page.ts'), '+page.ts'),
  layoutLoads: routesWith(import.meta.glob('./**/+layout.ts'), '+layout.ts')
};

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
  '/dashboard/schedule',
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
  '/dashboard/settings/backups',
  '/dashboard/settings/efactura',
  '/dashboard/[...path]'
];

describe('route tree', () => {
  it('has exactly the 33 pages, 4 layouts and 2 error views', () => {
    expect(found.pages).toEqual([...pages].sort());
    expect(found.layouts).toEqual(['/', '/dashboard', '/dashboard/reports', '/dashboard/settings'].sort());
    expect(found.errors).toEqual(['/', '/dashboard'].sort());
  });

  it('no page has a data step except the not-found route', () => {
    expect(found.pageLoads).toEqual(['/dashboard/[...path]']);
    expect(found.layoutLoads).toEqual(['/']);
  });

  it('every sidebar link is a page of the tree', () => {
    for (const item of navItems) expect(pages).toContain(item.href);
  });
});
