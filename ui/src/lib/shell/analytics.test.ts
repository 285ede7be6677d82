import { describe, expect, it, vi } from 'vitest';
import {
  createAnalyticsService,
  filterProperties,
  sha256Hex,
  startAnalyticsLifecycle,
  type AnalyticsDeps,
  type EventProperties,
  type RpcResult
} from './analytics';
import { appVersion } from './settings';

describe('personal-data filter', () => {
  it.each<[string, unknown, boolean]>([
    ['school_name', 'Școala X', false],
    ['filename', 'a.pdf', false],
    ['user_email', 'x', false],
    ['auth_method', 'password', false],
    ['Phone', '123', false],
    ['cnpValue', 'x', false],
    ['home_address', 'x', false],
    ['refresh_token', 'x', false],
    ['PASSWORD', 'x', false],
    ['file_name', 'a.pdf', true],
    ['table_name', 'students', true],
    ['Screen_Name', '/dashboard', true],
    ['EVENT_NAME', 'e', true],
    ['count', 3, true],
    ['note', '0712345678', false], // a phone number as text, under any name
    ['note', '1234567890123', false], // 13 digits: a personal numeric code
    ['note', '12345678901234', true], // 14 digits is neither
    ['note', '123456789', true],
    ['note', 712345678901, true], // the same kind of digits as a number pass
    ['note', 'a@b', false],
    ['note', ' 0712345678', true],
    ['flag', true, true],
    ['nested', { email: 'a@b' }, true]
  ])('%s = %j kept: %s', (name, value, kept) => {
    const out = filterProperties({ [name]: value });
    expect(name in out).toBe(kept);
    if (kept) expect(out[name]).toBe(value);
  });

  it('accepts missing properties', () => {
    expect(filterProperties(undefined)).toEqual({});
  });
});

describe('sha256Hex', () => {
  it('digests the UTF-8 bytes as lower-case hex', async () => {
    expect(await sha256Hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });
});

interface Harness {
  service: ReturnType<typeof createAnalyticsService>;
  sent: { name: string; props: EventProperties }[];
  rpc: ReturnType<typeof vi.fn>;
}

function harness(
  consentRows: Record<string, unknown[] | Error>,
  opts: Partial<AnalyticsDeps> & { configured?: boolean } = {}
): Harness {
  const sent: { name: string; props: EventProperties }[] = [];
  let uuid = 0;
  const rpc = vi.fn(async (fn: string, args: Record<string, unknown>): Promise<RpcResult> => {
    if (fn === 'get_analytics_consent') {
      const rows = consentRows[String(args.p_school_id)];
      if (rows instanceof Error) return { data: null, error: rows };
      return { data: rows ?? [], error: null };
    }
    return { data: null, error: null };
  });
  const service = createAnalyticsService({
    backend: async () => ({ rpc }),
    createClient: () =>
      opts.configured === false
        ? null
        : {
            trackEvent: async (name, props) => {
              sent.push({ name, props });
            }
          },
    now: () => new Date('2026-10-19T18:09:28.546Z'),
    randomUUID: () => `00000000-0000-4000-8000-00000000000${++uuid}`,
    ...opts
  });
  return { service, sent, rpc };
}

const ON = [{ analytics_enabled: true, error_reporting_enabled: false, last_consent_date: null, user_id_hash: 'h'.repeat(64) }];

describe('consent-bound sending', () => {
  it('sends nothing before a consent load, nor for a school without consent or with a failed read', async () => {
    const h = harness({ s1: [{ analytics_enabled: false }], s2: new Error('offline'), s3: [] });
    await h.service.trackAnalyticsEvent('app_launched');
    for (const school of ['s1', 's2', 's3']) {
      await h.service.loadAnalyticsConsent(school);
      await h.service.trackAnalyticsEvent('screen_viewed', { screen_name: '/x' });
    }
    expect(h.sent).toEqual([]);
    // No user hash is made for a school without consent.
    expect(h.rpc.mock.calls.map((c) => c[0])).not.toContain('set_analytics_user_hash');
  });

  it('sends nothing when analytics are not configured, even with consent', async () => {
    const h = harness({ s: ON }, { configured: false });
    await h.service.loadAnalyticsConsent('s');
    await h.service.trackAnalyticsEvent('app_launched');
    expect(h.sent).toEqual([]);
  });

  it('filters the sender properties and overrides the standard ones', async () => {
    const h = harness({ s: ON });
    await h.service.loadAnalyticsConsent('s');
    await h.service.trackAnalyticsEvent('user_login', {
      auth_method: 'password',
      school_id_hash: 'forged',
      timestamp: 'yesterday',
      app_version: '0.0.1',
      kept: 1
    });
    expect(h.sent).toEqual([
      {
        name: 'user_login',
        props: {
          kept: 1,
          school_id_hash: await sha256Hex('s'),
          user_id_hash: 'h'.repeat(64),
          timestamp: '2026-10-19T18:09:28.546Z',
          app_version: appVersion
        }
      }
    ]);
  });

  it('makes and stores one user hash per consenting school, different for two schools', async () => {
    const h = harness({ a: [{ analytics_enabled: true }], b: [{ analytics_enabled: true }] });
    await h.service.loadAnalyticsConsent('a');
    await h.service.trackScreenView('/dashboard');
    await h.service.loadAnalyticsConsent('b');
    await h.service.trackScreenView('/dashboard');
    const stored = h.rpc.mock.calls.filter((c) => c[0] === 'set_analytics_user_hash').map((c) => c[1]);
    expect(stored).toEqual([
      { p_school_id: 'a', p_user_hash: await sha256Hex('a-00000000-0000-4000-8000-000000000001') },
      { p_school_id: 'b', p_user_hash: await sha256Hex('b-00000000-0000-4000-8000-000000000002') }
    ]);
    expect(h.sent.map((e) => e.props.user_id_hash)).toEqual(stored.map((s) => s.p_user_hash));
    expect(h.sent[0].props.user_id_hash).toMatch(/^[0-9a-f]{64}$/);
    expect(h.sent[0].props.screen_name).toBe('/dashboard');
  });

  it('reads a school once per document unless forced', async () => {
    const h = harness({ s: new Error('offline') });
    await h.service.loadAnalyticsConsent('s');
    await h.service.loadAnalyticsConsent('s');
    await h.service.loadAnalyticsConsent('s', true);
    expect(h.rpc.mock.calls.filter((c) => c[0] === 'get_analytics_consent')).toHaveLength(2);
  });

  it('a failed consent change is passed on and leaves the cached consent as it was', async () => {
    const h = harness({ s: ON });
    await h.service.loadAnalyticsConsent('s');
    const before = h.service.cachedConsent();
    h.rpc.mockImplementationOnce(async () => ({ data: null, error: { message: 'denied' } }));
    await expect(h.service.updateAnalyticsConsent('s', false, true)).rejects.toEqual({ message: 'denied' });
    expect(h.service.cachedConsent()).toEqual(before);
  });

  it('revoking stops sending, clears the stored version and first-use keys, and disables reports', async () => {
    const store = new Map<string, string>([
      ['last_app_version', '2.4.2'],
      ['feature_first_use_a', '1'],
      ['feature_first_use_b', '1'],
      ['sidebarCollapsed', 'true']
    ]);
    const storage = {
      get length() {
        return store.size;
      },
      key: (i: number) => Array.from(store.keys())[i] ?? null,
      removeItem: (k: string) => void store.delete(k)
    } as unknown as Storage;
    const disableSentry = vi.fn();
    const h = harness({ s: ON }, { storage: () => storage, loadErrorReports: async () => ({ disableSentry }) });
    await h.service.loadAnalyticsConsent('s');
    await h.service.revokeAnalyticsConsent('s');
    await h.service.trackAnalyticsEvent('app_closed');
    expect(h.sent).toEqual([]);
    expect(Array.from(store.keys())).toEqual(['sidebarCollapsed']);
    expect(disableSentry).toHaveBeenCalledOnce();
    expect(h.service.isErrorReportingEnabled()).toBe(false);
  });
});

describe('document lifecycle events', () => {
  function memoryStorage(initial: Record<string, string> = {}) {
    const m = new Map(Object.entries(initial));
    return {
      map: m,
      storage: {
        getItem: (k: string) => m.get(k) ?? null,
        setItem: (k: string, v: string) => void m.set(k, v)
      } as unknown as Storage
    };
  }

  async function run(schoolId: string | null, stored: Record<string, string>) {
    const events: [string, EventProperties | undefined][] = [];
    const order: string[] = [];
    const service = {
      loadAnalyticsConsent: vi.fn(async () => void order.push('consent')),
      trackAnalyticsEvent: vi.fn(async (name: string, props?: EventProperties | null) => {
        events.push([name, props ?? undefined]);
      })
    };
    let unload: (() => void) | null = null;
    let t = 1_000;
    const mem = memoryStorage(stored);
    await startAnalyticsLifecycle({
      service,
      schoolIdAtStart: async () => schoolId,
      initErrorReports: () => order.push('sentry'),
      platform: 'web',
      now: () => t,
      storage: mem.storage,
      addUnloadListener: (l) => {
        unload = l;
        return () => (unload = null);
      }
    });
    return {
      events,
      order,
      service,
      mem,
      close: async (afterMs: number) => {
        t += afterMs;
        unload?.();
        await new Promise((r) => setTimeout(r, 0));
      }
    };
  }

  it('first start: launch and session events, stores the version without an update event', async () => {
    const r = await run('s', {});
    expect(r.order).toEqual(['sentry', 'consent']);
    expect(r.events).toEqual([
      ['app_launched', { app_version: appVersion, platform: 'web' }],
      ['session_started', undefined]
    ]);
    expect(r.mem.map.get('last_app_version')).toBe(appVersion);
  });

  it('a start after a version change sends app_updated with both versions', async () => {
    const r = await run('s', { last_app_version: '2.4.2' });
    expect(r.events[2]).toEqual(['app_updated', { from_version: '2.4.2', to_version: appVersion }]);
  });

  it('without a known school no consent is loaded and no session is started', async () => {
    const r = await run(null, {});
    expect(r.service.loadAnalyticsConsent).not.toHaveBeenCalled();
    expect(r.events.map((e) => e[0])).toEqual(['app_launched']);
  });

  it('closing sends app_closed then session_ended with the whole seconds of the session', async () => {
    const r = await run('s', { last_app_version: appVersion });
    await r.close(61_999);
    expect(r.events.slice(2)).toEqual([
      ['app_closed', { session_duration_seconds: 61 }],
      ['session_ended', { session_duration_seconds: 61 }]
    ]);
  });
});
