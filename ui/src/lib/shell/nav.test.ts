import { describe, expect, it } from 'vitest';
import { isNavItemActive, navItems, readSidebarCollapsed, writeSidebarCollapsed } from './nav';

function activeLabels(path: string): string[] {
  return navItems.filter((i) => isNavItemActive(i.href, path)).map((i) => i.label);
}

describe('sidebar active link', () => {
  it.each([
    ['/dashboard', ['Panou Principal']],
    ['/dashboard/students', ['Cursanți']],
    ['/dashboard/students/abc/edit', ['Cursanți']],
    ['/dashboard/series/1/groups/new', ['Serii & Grupe']],
    ['/dashboard/settings/users', ['Setări']],
    ['/dashboard/schedule', ['Programări']],
    ['/dashboard/reports/financial', ['Rapoarte']],
    ['/dashboard/nothing/here', []],
    ['/dashboard/', []]
  ])('%s lights %j', (path, expected) => {
    expect(activeLabels(path)).toEqual(expected);
  });
});

describe('sidebar order', () => {
  it('puts "Programări" between "Serii & Grupe" and "Plăți"', () => {
    const labels = navItems.map((i) => i.label);
    expect(labels.slice(labels.indexOf('Serii & Grupe'), labels.indexOf('Plăți') + 1)).toEqual(['Serii & Grupe', 'Programări', 'Plăți']);
  });
});

describe('sidebar collapse flag', () => {
  function memory(initial: Record<string, string>) {
    const m = new Map(Object.entries(initial));
    return {
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
      map: m
    };
  }

  it.each([
    [{}, false],
    [{ sidebarCollapsed: 'false' }, false],
    [{ sidebarCollapsed: 'TRUE' }, false],
    [{ sidebarCollapsed: '1' }, false],
    [{ sidebarCollapsed: 'true' }, true]
  ])('stored %j starts collapsed=%s', (stored, expected) => {
    expect(readSidebarCollapsed(memory(stored))).toBe(expected);
  });

  it('writes the texts "true" and "false"', () => {
    const s = memory({});
    writeSidebarCollapsed(true, s);
    expect(s.map.get('sidebarCollapsed')).toBe('true');
    writeSidebarCollapsed(false, s);
    expect(s.map.get('sidebarCollapsed')).toBe('false');
  });
});
