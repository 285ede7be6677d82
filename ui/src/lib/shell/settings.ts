/**
 * The interface's build-time settings, read from config/settings.json (the one settings file
 * shared with the host and the local back end). A hosted deployment replaces that file before
 * building; nothing here is read at run time.
 *
 * - `backendUrl`, `publicClientKey`: the back end's address and its public (anonymous) key.
 * - `analyticsHost`, `analyticsAppKey`: the usage-analytics service. Analytics are sent only
 *   when both are set (and then only with the school's consent); empty means "off".
 * - `chatSiteId`, `chatLoaderUrl`: the support chat. The widget is loaded only when a site id
 *   is set; empty means "no chat".
 */
import raw from '../../../../config/settings.json';
import { version as packageVersion } from '../../../package.json';

interface RawSettings {
  backendUrl?: string;
  publicClientKey?: string;
  analyticsHost?: string;
  analyticsAppKey?: string;
  chatSiteId?: string;
  chatLoaderUrl?: string;
}

export interface InterfaceSettings {
  backendUrl: string;
  publicClientKey: string;
  analyticsHost: string;
  analyticsAppKey: string;
  chatSiteId: string;
  chatLoaderUrl: string;
}

const DEFAULT_CHAT_LOADER = 'https://client.crisp.chat/l.js';

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

export function readSettings(source: RawSettings): InterfaceSettings {
  const chatSiteId = text(source.chatSiteId);
  return {
    backendUrl: text(source.backendUrl),
    publicClientKey: text(source.publicClientKey),
    analyticsHost: text(source.analyticsHost).replace(/\/+$/, ''),
    analyticsAppKey: text(source.analyticsAppKey),
    chatSiteId,
    chatLoaderUrl: text(source.chatLoaderUrl) || (chatSiteId ? DEFAULT_CHAT_LOADER : '')
  };
}

export const settings: InterfaceSettings = readSettings(raw as RawSettings);

/** The interface's version text (the package version, "2.4.3"). */
export const appVersion: string = packageVersion;

/** True when both analytics settings are present. */
export function analyticsConfigured(s: InterfaceSettings = settings): boolean {
  return s.analyticsHost !== '' && s.analyticsAppKey !== '';
}

/** True when the support chat has a site id. */
export function chatConfigured(s: InterfaceSettings = settings): boolean {
  return s.chatSiteId !== '';
}
