/**
 * Usage analytics, bound to the school's consent (`analyticsService`).
 *
 * - Nothing is sent before a consent load for the school has finished with analytics on, and
 *   nothing at all unless the analytics settings (host and app key) are configured.
 * - Every event's properties pass the personal-data filter; then the standard properties
 *   (`school_id_hash`, `user_id_hash`, `timestamp`, `app_version`) are added, replacing any
 *   sender property of the same name.
 * - Identifiers leave only as SHA-256 digests; the school's user hash is one random value per
 *   school, kept by the back end.
 * - Sending never fails for the caller and is not awaited.
 */
import { init as initAptabase, trackEvent as aptabaseTrackEvent } from '@aptabase/web';
import { loadAccounts } from './session';
import { analyticsConfigured, appVersion, settings } from './settings';

export interface AnalyticsConsent {
  analyticsEnabled: boolean;
  errorReportingEnabled: boolean;
  lastConsentDate: string | null;
  userIdHash: string | null;
}

export type EventProperties = Record<string, unknown>;

export const ALL_OFF: Readonly<AnalyticsConsent> = Object.freeze({
  analyticsEnabled: false,
  errorReportingEnabled: false,
  lastConsentDate: null,
  userIdHash: null
});

// ---------------------------------------------------------------------------------------------
// Personal-data filter

const SENSITIVE_NAME_PARTS = [
  'email',
  'name',
  'first_name',
  'last_name',
  'phone',
  'cnp',
  'address',
  'password',
  'token',
  'auth'
];
const EXEMPT_NAMES = new Set(['screen_name', 'event_name', 'table_name', 'file_name']);

/** True when a property of this name may carry personal data and must be dropped. */
export function isSensitivePropertyName(name: string): boolean {
  const lower = name.toLowerCase();
  if (EXEMPT_NAMES.has(lower)) return false;
  return SENSITIVE_NAME_PARTS.some((part) => lower.includes(part));
}

/** True for a text that looks like an e-mail address or a phone number / personal code. */
export function isSensitiveValue(value: unknown): boolean {
  return typeof value === 'string' && (value.includes('@') || /^[0-9]{10,13}$/.test(value));
}

/** Keeps the properties that carry no personal data; nothing is changed, only kept or dropped. */
export function filterProperties(props: EventProperties | null | undefined): EventProperties {
  const out: EventProperties = {};
  if (!props) return out;
  for (const [name, value] of Object.entries(props)) {
    if (isSensitivePropertyName(name) || isSensitiveValue(value)) continue;
    out[name] = value;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Digests

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

// ---------------------------------------------------------------------------------------------
// The service

export interface RpcResult {
  data: unknown;
  error: unknown;
}

export interface RpcClient {
  rpc(fn: string, args: Record<string, unknown>): PromiseLike<RpcResult>;
}

export interface AnalyticsClient {
  trackEvent(name: string, props: EventProperties): Promise<void>;
}

export interface AnalyticsDeps {
  /** The back-end client for the consent procedures (null: no back end in this build). */
  backend: () => Promise<RpcClient | null>;
  /** Creates the analytics client; null when analytics are not configured. */
  createClient: () => AnalyticsClient | null;
  now?: () => Date;
  randomUUID?: () => string;
  storage?: () => Storage | null;
  loadErrorReports?: () => Promise<{ disableSentry(): void }>;
}

export const LAST_APP_VERSION_KEY = 'last_app_version';
export const FEATURE_FIRST_USE_PREFIX = 'feature_first_use_';

function consentFromRow(row: Record<string, unknown>): AnalyticsConsent {
  const bool = (v: unknown) => (typeof v === 'boolean' ? v : false);
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    analyticsEnabled: bool(row.analytics_enabled),
    errorReportingEnabled: bool(row.error_reporting_enabled),
    lastConsentDate: text(row.last_consent_date),
    userIdHash: text(row.user_id_hash)
  };
}

export function createAnalyticsService(deps: AnalyticsDeps) {
  const now = deps.now ?? (() => new Date());
  const randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());
  const storage =
    deps.storage ??
    (() => {
      try {
        return typeof localStorage === 'undefined' ? null : localStorage;
      } catch {
        return null;
      }
    });

  let cachedConsent: AnalyticsConsent | null = null;
  let consentSchool: string | null = null;
  let client: AnalyticsClient | null | undefined;

  async function getAnalyticsConsent(schoolId: string): Promise<AnalyticsConsent> {
    try {
      const backend = await deps.backend();
      if (!backend) return { ...ALL_OFF };
      const { data, error } = await backend.rpc('get_analytics_consent', { p_school_id: schoolId });
      if (error || !Array.isArray(data) || data.length === 0) return { ...ALL_OFF };
      const row = data[0];
      return row && typeof row === 'object' ? consentFromRow(row as Record<string, unknown>) : { ...ALL_OFF };
    } catch {
      return { ...ALL_OFF };
    }
  }

  async function loadAnalyticsConsent(schoolId: string, force = false): Promise<void> {
    try {
      if (!force && cachedConsent !== null && consentSchool === schoolId) return;
      consentSchool = schoolId;
      // Until this school's answer is in, nothing is sent under its name.
      cachedConsent = null;
      const consent = await getAnalyticsConsent(schoolId);
      if (consentSchool !== schoolId) return; // a later load for another school took over
      cachedConsent = consent;
      if (!consent.analyticsEnabled) return;
      if (!consent.userIdHash) {
        const hash = await sha256Hex(`${schoolId}-${randomUUID()}`);
        try {
          const backend = await deps.backend();
          await backend?.rpc('set_analytics_user_hash', { p_school_id: schoolId, p_user_hash: hash });
        } catch {
          // the hash still serves this document
        }
        // Only when this load is still the current one.
        if (cachedConsent === consent) cachedConsent = { ...consent, userIdHash: hash };
      }
    } catch {
      // never fails
    }
  }

  async function updateAnalyticsConsent(schoolId: string, analytics: boolean, errorReports: boolean): Promise<void> {
    const backend = await deps.backend();
    if (!backend) throw new Error('Back end unavailable');
    const { error } = await backend.rpc('update_analytics_consent', {
      p_school_id: schoolId,
      p_analytics_enabled: analytics,
      p_error_reporting_enabled: errorReports
    });
    if (error) throw error;
    cachedConsent = {
      analyticsEnabled: analytics,
      errorReportingEnabled: errorReports,
      lastConsentDate: now().toISOString(),
      userIdHash: cachedConsent?.userIdHash ?? null
    };
    // The cached record now belongs to this school.
    consentSchool = schoolId;
    if (analytics) await loadAnalyticsConsent(schoolId, true);
  }

  async function revokeAnalyticsConsent(schoolId: string): Promise<void> {
    await updateAnalyticsConsent(schoolId, false, false);
    const s = storage();
    if (s) {
      try {
        s.removeItem(LAST_APP_VERSION_KEY);
        const keys: string[] = [];
        for (let i = 0; i < s.length; i++) {
          const k = s.key(i);
          if (k !== null && k.startsWith(FEATURE_FIRST_USE_PREFIX)) keys.push(k);
        }
        for (const k of keys) s.removeItem(k);
      } catch {
        // storage not usable
      }
    }
    try {
      const facade = await (deps.loadErrorReports ?? (() => import('./errorReports')))();
      facade.disableSentry();
    } catch {
      // nothing to disable
    }
  }

  function isErrorReportingEnabled(): boolean {
    return cachedConsent?.errorReportingEnabled ?? false;
  }

  async function trackAnalyticsEvent(eventName: string, properties?: EventProperties | null): Promise<void> {
    try {
      const consent = cachedConsent;
      if (!consent || !consent.analyticsEnabled) return;
      if (client === undefined) client = deps.createClient();
      if (!client) return;
      const props: EventProperties = {
        ...filterProperties(properties),
        school_id_hash: await sha256Hex(consentSchool ?? ''),
        user_id_hash: consent.userIdHash ?? 'anonymous',
        timestamp: now().toISOString(),
        app_version: appVersion
      };
      client.trackEvent(eventName, props).catch(() => {
        // the client reports its own failures
      });
    } catch {
      // never fails
    }
  }

  function trackScreenView(path: string): Promise<void> {
    return trackAnalyticsEvent('screen_viewed', { screen_name: path });
  }

  return {
    getAnalyticsConsent,
    loadAnalyticsConsent,
    updateAnalyticsConsent,
    revokeAnalyticsConsent,
    isErrorReportingEnabled,
    trackAnalyticsEvent,
    trackScreenView,
    /** The cached consent, for diagnostics and tests. */
    cachedConsent: (): AnalyticsConsent | null => cachedConsent
  };
}

export type AnalyticsService = ReturnType<typeof createAnalyticsService>;

// ---------------------------------------------------------------------------------------------
// Start, session and close events of one document

export interface LifecycleDeps {
  service: Pick<AnalyticsService, 'loadAnalyticsConsent' | 'trackAnalyticsEvent'>;
  /** The auth store's value at the moment the frame starts (null without accounts). */
  schoolIdAtStart: () => Promise<string | null>;
  initErrorReports: () => void;
  platform: string;
  now?: () => number;
  storage?: Storage | null;
  addUnloadListener: (listener: () => void) => () => void;
}

/**
 * Runs the start sequence: error reporter, consent, "app_launched", "session_started",
 * "app_updated", then listens for the document's unload ("app_closed", "session_ended").
 * Returns the function that removes the unload listener.
 */
export async function startAnalyticsLifecycle(deps: LifecycleDeps): Promise<() => void> {
  const now = deps.now ?? (() => Date.now());
  deps.initErrorReports();
  let schoolId: string | null = null;
  try {
    schoolId = await deps.schoolIdAtStart();
  } catch {
    schoolId = null;
  }
  if (schoolId) await deps.service.loadAnalyticsConsent(schoolId);
  const sessionStart = now();
  await deps.service.trackAnalyticsEvent('app_launched', { app_version: appVersion, platform: deps.platform });
  if (schoolId) await deps.service.trackAnalyticsEvent('session_started');

  const remove = deps.addUnloadListener(() => {
    const session_duration_seconds = Math.floor((now() - sessionStart) / 1000);
    void deps.service
      .trackAnalyticsEvent('app_closed', { session_duration_seconds })
      .then(() => deps.service.trackAnalyticsEvent('session_ended', { session_duration_seconds }));
  });

  const s = deps.storage;
  if (s) {
    try {
      const last = s.getItem(LAST_APP_VERSION_KEY);
      if (last && last !== appVersion) {
        void deps.service.trackAnalyticsEvent('app_updated', { from_version: last, to_version: appVersion });
      }
      s.setItem(LAST_APP_VERSION_KEY, appVersion);
    } catch {
      // storage not usable
    }
  }
  return remove;
}

// ---------------------------------------------------------------------------------------------
// The interface's one instance

function createAptabaseClient(): AnalyticsClient | null {
  if (!analyticsConfigured()) return null;
  initAptabase(settings.analyticsAppKey, { host: settings.analyticsHost, appVersion, isDebug: false });
  return {
    trackEvent: (name, props) => aptabaseTrackEvent(name, props as Record<string, string | number | boolean>)
  };
}

export const analyticsService: AnalyticsService = createAnalyticsService({
  backend: async () => (await loadAccounts())?.supabase ?? null,
  createClient: createAptabaseClient
});
