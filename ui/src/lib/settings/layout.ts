/**
 * The settings frame: its tabs, which tab is lit, and the version text of its footer.
 */
import raw from '../../../../config/settings.json';
import { logger as defaultLogger, type Logger } from '$lib/shell/logger';

export interface SettingsTab {
  label: string;
  href: string;
}

export const SETTINGS_HOME = '/dashboard/settings';

export const settingsTabs: readonly SettingsTab[] = Object.freeze([
  { label: 'Școala', href: SETTINGS_HOME },
  { label: 'Utilizatori', href: '/dashboard/settings/users' },
  { label: 'Servicii', href: '/dashboard/settings/categories' },
  { label: 'Instructori', href: '/dashboard/settings/instructors' },
  { label: 'Profesori Legislație', href: '/dashboard/settings/profesori-legislatie' },
  { label: 'Vehicule', href: '/dashboard/settings/vehicles' },
  { label: 'Tarife Plată', href: '/dashboard/settings/payment-presets' },
  { label: 'e-Factura', href: '/dashboard/settings/efactura' },
  { label: 'Confidențialitate', href: '/dashboard/settings/privacy' },
  { label: 'Copii de siguranță', href: '/dashboard/settings/backups' }
]);

/** The first tab is lit only on its own address; the others also on any address below them. */
export function isSettingsTabActive(href: string, pathname: string): boolean {
  if (href === SETTINGS_HOME) return pathname === SETTINGS_HOME;
  return pathname === href || pathname.startsWith(href + '/');
}

/**
 * The staging back end's project reference, a build setting (`stagingProjectRef` in
 * config/settings.json); empty means no build is marked as staging.
 */
const configuredStagingRef: unknown = (raw as Record<string, unknown>).stagingProjectRef;
export const stagingProjectRef: string = typeof configuredStagingRef === 'string' ? configuredStagingRef.trim() : '';

export function isStagingBackend(backendUrl: string, reference: string = stagingProjectRef): boolean {
  return reference !== '' && backendUrl.includes(reference);
}

/** "Tarvelin v2.4.3", with " (staging)" after a no-break space on a staging build. */
export function versionLine(version: string, staging: boolean): string {
  return `Tarvelin v${version}${staging ? '\u00a0(staging)' : ''}`;
}

export interface VersionDeps {
  isDesktopShell: () => boolean;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  appVersion: string;
  logger?: Logger;
}

/** The shell's version inside the desktop window, else (or when it cannot be read) our own. */
export async function readVersionText(deps: VersionDeps): Promise<string> {
  if (!deps.isDesktopShell()) return deps.appVersion;
  try {
    const version = await deps.invoke<unknown>('plugin:app|version');
    if (typeof version === 'string' && version !== '') return version;
    return deps.appVersion;
  } catch (error) {
    (deps.logger ?? defaultLogger).error('Failed to get app version:', error);
    return deps.appVersion;
  }
}
