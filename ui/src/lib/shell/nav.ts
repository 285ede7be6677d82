/**
 * The dashboard sidebar's navigation: its items, the rule that lights the active one, and the
 * collapse flag kept in local storage under `sidebarCollapsed`.
 */

export interface NavItem {
  href: string;
  icon: string;
  label: string;
}

export const DASHBOARD_HOME = '/dashboard';

export const navItems: readonly NavItem[] = [
  { href: '/dashboard', icon: '🏠', label: 'Panou Principal' },
  { href: '/dashboard/students', icon: '👥', label: 'Cursanți' },
  { href: '/dashboard/series', icon: '📚', label: 'Serii & Grupe' },
  { href: '/dashboard/schedule', icon: '📅', label: 'Programări' },
  { href: '/dashboard/payments', icon: '💳', label: 'Plăți' },
  { href: '/dashboard/reports', icon: '📊', label: 'Rapoarte' },
  { href: '/dashboard/settings', icon: '⚙️', label: 'Setări' }
];

/**
 * "/dashboard" is active only on exactly "/dashboard"; every other item is active when the
 * current path begins with its address.
 */
export function isNavItemActive(href: string, pathname: string): boolean {
  if (href === DASHBOARD_HOME) return pathname === DASHBOARD_HOME;
  return pathname.startsWith(href);
}

export const SIDEBAR_COLLAPSED_KEY = 'sidebarCollapsed';

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>;

function storage(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored collapse flag: true only for the text "true"; false when absent or anything else. */
export function readSidebarCollapsed(store: KeyValueStore | null = storage()): boolean {
  try {
    return store?.getItem(SIDEBAR_COLLAPSED_KEY) === 'true';
  } catch {
    return false;
  }
}

export function writeSidebarCollapsed(collapsed: boolean, store: KeyValueStore | null = storage()): void {
  try {
    store?.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? 'true' : 'false');
  } catch {
    // A full or blocked storage only loses the preference.
  }
}
