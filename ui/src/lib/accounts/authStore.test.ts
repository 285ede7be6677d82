import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { AuthApiError, AuthRetryableFetchError } from '@supabase/supabase-js';
import { createAuthStore, rateLimitText, type KeyValueStorage } from './authStore';
import type { Backend } from './client';

class MemoryStorage implements KeyValueStorage {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

type Row = { id: string; school_id: string | null } | null;
type Answer = { data: unknown; error: unknown };

function session(userId: string, metaSchool?: string) {
  return {
    access_token: 'a.b.c',
    refresh_token: 'r',
    user: { id: userId, email: `${userId}@x.ro`, user_metadata: metaSchool ? { school_id: metaSchool } : {} }
  };
}

/** A stand-in for the back-end client with scripted answers. */
function fakeClient(opts: {
  session?: ReturnType<typeof session> | null;
  lookup?: (authId: string) => Promise<Answer>;
  signUp?: () => Answer;
  signIn?: () => Answer;
  rpc?: () => Answer;
  usersOfAuth?: () => Answer;
}) {
  let listener: ((event: string, s: unknown) => void) | null = null;
  const calls: string[] = [];
  const rpcArgs: unknown[] = [];
  const client = {
    auth: {
      getSession: vi.fn(async () => ({ data: { session: opts.session ?? null }, error: null })),
      onAuthStateChange: vi.fn((cb: (event: string, s: unknown) => void) => {
        listener = cb;
        return { data: { subscription: { unsubscribe() {} } } };
      }),
      signUp: vi.fn(async () => {
        calls.push('signUp');
        return opts.signUp?.() ?? { data: { user: null, session: null }, error: null };
      }),
      signInWithPassword: vi.fn(async () => {
        calls.push('signIn');
        return opts.signIn?.() ?? { data: { user: null, session: null }, error: { message: 'Invalid login credentials' } };
      }),
      signOut: vi.fn(async () => {
        calls.push('signOut');
        return { error: null };
      }),
      updateUser: vi.fn(async () => {
        calls.push('updateUser');
        return { data: { user: null }, error: null };
      })
    },
    from: vi.fn((_table: string) => {
      let authId = '';
      const chain = {
        select: () => chain,
        eq: (_c: string, v: string) => {
          authId = v;
          return chain;
        },
        is: () => chain,
        maybeSingle: () => (opts.lookup ? opts.lookup(authId) : Promise.resolve({ data: null, error: null })),
        then: (resolve: (a: Answer) => unknown) =>
          resolve(opts.usersOfAuth?.() ?? { data: [], error: null })
      };
      return chain;
    }),
    rpc: vi.fn(async (_name: string, args: unknown) => {
      calls.push('rpc');
      rpcArgs.push(args);
      return opts.rpc?.() ?? { data: { success: true, school_id: 'school-new' }, error: null };
    })
  };
  return {
    client: client as unknown as Backend,
    raw: client,
    calls,
    rpcArgs,
    emit: (event: string, s: unknown) => listener?.(event, s)
  };
}

const row = (r: Row): Promise<Answer> => Promise.resolve({ data: r, error: null });
const flush = () => new Promise((r) => setTimeout(r, 0));

function make(client: Backend, storage = new MemoryStorage(), timeoutMs = 5000) {
  const store = createAuthStore({ client, storage, timeoutMs, defaultResetRedirect: () => 'tarvelin://reset-password' });
  store.start();
  return { store, storage };
}

describe('session and school', () => {
  it('start without a session ends signed out and forgets a remembered school', async () => {
    const f = fakeClient({ session: null });
    const storage = new MemoryStorage();
    storage.setItem('schoolId', 'stale');
    const { store } = make(f.client, storage);
    f.emit('INITIAL_SESSION', null);
    await flush();
    expect(get(store)).toMatchObject({ user: null, loading: false, schoolId: null });
    expect(storage.getItem('schoolId')).toBeNull();
  });

  it('the users row decides the school, not the remembered value nor the metadata', async () => {
    const f = fakeClient({ session: session('u1', 'meta-school'), lookup: () => row({ id: 'app-1', school_id: 'row-school' }) });
    const storage = new MemoryStorage();
    storage.setItem('schoolId', 'remembered');
    const seen: (string | null)[] = [];
    const { store } = make(f.client, storage);
    store.subscribe((s) => seen.push(s.schoolId));
    await flush();
    await flush();
    expect(seen).toContain('remembered');
    expect(get(store)).toMatchObject({ schoolId: 'row-school', appUserId: 'app-1', loading: false });
    expect(storage.getItem('schoolId')).toBe('row-school');
    expect(storage.getItem('appUserId')).toBe('app-1');
  });

  it('metadata naming a school gives no school when the user has no live row', async () => {
    const f = fakeClient({ session: session('u1', 'forged-school'), lookup: () => row(null) });
    const { store, storage } = make(f.client);
    await flush();
    await flush();
    expect(get(store).schoolId).toBeNull();
    expect(storage.getItem('schoolId')).toBeNull();
  });

  it('a failed or late lookup keeps what the store had', async () => {
    vi.useFakeTimers();
    try {
      const late = fakeClient({
        session: session('u1', 'meta'),
        lookup: () => new Promise((r) => setTimeout(() => r({ data: { id: 'x', school_id: 'late' }, error: null }), 6000))
      });
      const { store } = make(late.client, new MemoryStorage(), 5000);
      await vi.advanceTimersByTimeAsync(7000);
      expect(get(store)).toMatchObject({ schoolId: 'meta', appUserId: null });

      const failing = fakeClient({ session: session('u2', 'meta'), lookup: () => Promise.resolve({ data: null, error: { code: 'PGRST116' } }) });
      const second = make(failing.client).store;
      await vi.advanceTimersByTimeAsync(10);
      expect(get(second).schoolId).toBe('meta');
    } finally {
      vi.useRealTimers();
    }
  });

  it("never hands out the previous user's users-row id to the next user", async () => {
    let answer: Row = { id: 'app-A', school_id: 's1' };
    const f = fakeClient({ session: session('A'), lookup: () => row(answer) });
    const { store, storage } = make(f.client);
    await flush();
    await flush();
    expect(store.getAppUserId()).toBe('app-A');

    // The reset page signs out through the client itself, then B signs in on the same machine.
    f.emit('SIGNED_OUT', null);
    await flush();
    answer = null;
    let release!: () => void;
    const hold = new Promise<void>((r) => (release = r));
    (f.raw.from as unknown as { mockImplementationOnce: (fn: unknown) => void }).mockImplementationOnce(() => {
      const chain = { select: () => chain, eq: () => chain, is: () => chain, maybeSingle: () => hold.then(() => row({ id: 'app-B', school_id: 's2' })) };
      return chain;
    });
    f.emit('SIGNED_IN', session('B'));
    await flush();
    expect(store.getAppUserId()).toBeNull();
    expect(storage.getItem('appUserId')).toBeNull();
    release();
    await flush();
    await flush();
    expect(store.getAppUserId()).toBe('app-B');
  });

  it('sign-out clears the three keys and resets the store', async () => {
    const f = fakeClient({ session: session('u1'), lookup: () => row({ id: 'a', school_id: 's' }) });
    const { store, storage } = make(f.client);
    storage.setItem('admin_selected_school', 'other');
    await flush();
    await flush();
    await store.signOut();
    for (const k of ['schoolId', 'appUserId', 'admin_selected_school']) expect(storage.getItem(k)).toBeNull();
    expect(get(store)).toMatchObject({ user: null, loading: true, schoolId: null, appUserId: null });
  });
});

const school = { name: 'Școala A', address: 'Str. 1', city: 'Cluj', county: 'Cluj', phone: '+40712345678', email: 's@a.ro' };
const admin = { first_name: 'Ana', last_name: 'Pop', email: 'ana@a.ro', password: 'Parola123' };
const newUser = { id: 'auth-1', email: 'ana@a.ro', user_metadata: {} };

describe('rateLimitText', () => {
  it.each([
    [{ name: 'AuthApiError', status: 429, code: 'over_request_rate_limit', message: 'Request rate limit reached' }, true],
    [{ status: 429, message: '' }, true],
    [{ code: 'over_email_send_rate_limit', message: 'email rate limit exceeded' }, true],
    [{ status: 400, code: 'invalid_credentials', message: 'Invalid login credentials' }, false],
    [new Error('Failed to fetch'), false],
    [null, false]
  ])('%j is a rate-limit refusal: %s', (error, limited) => {
    const text = rateLimitText(error);
    expect(text !== null).toBe(limited);
    if (limited) expect(text).toMatch(/^Prea multe încercări/);
  });
});

describe('sign-up', () => {
  it.each([
    ['For security purposes, you can only request this after 45 seconds.', 'For security purposes, you can only request this after 45 seconds.'],
    ['email rate limit exceeded', 'email rate limit exceeded'],
    // no English reaches the page: an unknown refusal reads as the general text
    ['Password should be at least 8 characters.', 'Eroare la crearea contului: A apărut o eroare. Vă rugăm să încercați din nou.']
  ])('account step failing with %j throws %j', async (message, expected) => {
    const f = fakeClient({ signUp: () => ({ data: { user: null, session: null }, error: { message } }) });
    const { store } = make(f.client);
    await expect(store.signUp(school, admin)).rejects.toThrow(expected);
    expect(f.calls).not.toContain('rpc');
  });

  it.each([
    [{ data: { success: false }, error: null }, 'Eroare la crearea școlii: Eroare necunoscută'],
    [{ data: { success: false, error: 'CUI folosit' }, error: null }, 'Eroare la crearea școlii: CUI folosit'],
    [{ data: null, error: { message: 'Numele școlii este obligatoriu.' } }, 'Eroare la crearea școlii: Numele școlii este obligatoriu.'],
    [{ data: null, error: { code: '42501', message: 'permission denied for function signup_school_and_admin' } }, 'Eroare la crearea școlii: Eroare necunoscută']
  ])('school step answering %j throws %j', async (answer, expected) => {
    const f = fakeClient({ signUp: () => ({ data: { user: newUser, session: {} }, error: null }), rpc: () => answer });
    const { store } = make(f.client);
    await expect(store.signUp(school, admin)).rejects.toThrow(expected);
    // The new account is kept for the next attempt, but the window is not left signed in to it.
    expect(f.calls).toEqual(['signUp', 'rpc', 'signOut']);
    expect(f.raw.auth.signOut).toHaveBeenCalledWith({ scope: 'local' });
  });

  it('sends empty optional values as null and returns the new school', async () => {
    const f = fakeClient({ signUp: () => ({ data: { user: newUser, session: {} }, error: null }) });
    const { store } = make(f.client);
    const result = await store.signUp({ ...school, cui: '', reg_com: '' }, { ...admin, phone: '' });
    expect(result.school.id).toBe('school-new');
    expect(f.rpcArgs[0]).toMatchObject({ school_cui: null, school_reg_com: null, admin_phone: null, admin_auth_id: 'auth-1' });
  });

  it('a second attempt after a half-finished sign-up completes it', async () => {
    const f = fakeClient({
      signUp: () => ({ data: { user: null, session: null }, error: { code: 'user_already_exists', message: 'User already registered' } }),
      signIn: () => ({ data: { user: newUser, session: {} }, error: null }),
      usersOfAuth: () => ({ data: [], error: null })
    });
    const { store } = make(f.client);
    const result = await store.signUp(school, admin);
    expect(result.school.id).toBe('school-new');
    expect(f.calls).toEqual(['signUp', 'signIn', 'rpc', 'updateUser']);
  });

  it('an address that already has its school, or another password, still fails as already registered', async () => {
    const taken = { code: 'user_already_exists', message: 'User already registered' };
    const done = fakeClient({
      signUp: () => ({ data: { user: null, session: null }, error: taken }),
      signIn: () => ({ data: { user: newUser, session: {} }, error: null }),
      usersOfAuth: () => ({ data: [{ id: 'row' }], error: null })
    });
    await expect(make(done.client).store.signUp(school, admin)).rejects.toThrow('Eroare la crearea contului: Există deja un cont cu această adresă de email');
    expect(done.calls).toEqual(['signUp', 'signIn', 'signOut']);

    const other = fakeClient({ signUp: () => ({ data: { user: null, session: null }, error: taken }) });
    await expect(make(other.client).store.signUp(school, admin)).rejects.toThrow('Eroare la crearea contului: Există deja un cont cu această adresă de email');
    expect(other.calls).not.toContain('rpc');
  });
});

describe('password reset request', () => {
  it('without a target the link leads to the default reset address', async () => {
    const f = fakeClient({});
    const reset = vi.fn(async () => ({ data: {}, error: null }));
    (f.raw.auth as unknown as Record<string, unknown>).resetPasswordForEmail = reset;
    await make(f.client).store.resetPasswordForEmail('a@b.ro');
    expect(reset).toHaveBeenCalledWith('a@b.ro', { redirectTo: 'tarvelin://reset-password' });
  });
});

describe('remembered users-row id', () => {
  it('is handed out at once on the next start, whichever of the session reading and its event comes first', async () => {
    for (const eventFirst of [true, false]) {
      const storage = new MemoryStorage();
      storage.setItem('appUserId', 'app-1');
      const f = fakeClient({ session: session('u1'), lookup: () => new Promise(() => {}) });
      const store = createAuthStore({ client: f.client, storage });
      if (eventFirst) {
        let release!: () => void;
        const hold = new Promise<void>((r) => (release = r));
        f.raw.auth.getSession.mockImplementationOnce(() => hold.then(() => ({ data: { session: session('u1') }, error: null })));
        store.start();
        f.emit('INITIAL_SESSION', session('u1'));
        await flush();
        release();
      } else {
        store.start();
        await flush();
        f.emit('INITIAL_SESSION', session('u1'));
      }
      await flush();
      expect(store.getAppUserId()).toBe('app-1');
    }
  });

  it('is dropped when this start has no signed-in user', async () => {
    const storage = new MemoryStorage();
    storage.setItem('appUserId', 'app-old');
    const f = fakeClient({ session: null });
    const store = createAuthStore({ client: f.client, storage });
    store.start();
    await flush();
    expect(storage.getItem('appUserId')).toBeNull();
    expect(store.getAppUserId()).toBeNull();
  });
});

describe('a kept session that cannot be refreshed at start', () => {
  it.each([
    ['no connection or no answer in time', new AuthRetryableFetchError('Failed to fetch', 0)],
    ['a failure of the back end', new AuthRetryableFetchError('{}', 500)]
  ])('%s keeps the session and its remembered keys, says so, and never signs out', async (_name, failure) => {
    const f = fakeClient({});
    f.raw.auth.getSession.mockResolvedValueOnce({ data: { session: null }, error: failure } as never);
    const storage = new MemoryStorage();
    storage.setItem('schoolId', 's1');
    storage.setItem('appUserId', 'app-1');
    const { store } = make(f.client, storage);
    f.emit('INITIAL_SESSION', null);
    await flush();
    expect(get(store)).toMatchObject({ user: null, loading: false, unavailable: failure });
    expect(storage.getItem('schoolId')).toBe('s1');
    expect(storage.getItem('appUserId')).toBe('app-1');
    expect(f.calls).not.toContain('signOut');
  });

  it('a refresh token the back end refuses ends signed out, with the sign-in form', async () => {
    const f = fakeClient({});
    f.raw.auth.getSession.mockResolvedValueOnce({
      data: { session: null },
      error: new AuthApiError('Invalid Refresh Token: Refresh Token Not Found', 400, 'refresh_token_not_found')
    } as never);
    const { store } = make(f.client);
    await flush();
    expect(get(store)).toMatchObject({ user: null, loading: false, unavailable: null });
  });

  it('a retry asks the back end again, past the failure the client keeps for a minute, and restores the user', async () => {
    const f = fakeClient({ lookup: () => row({ id: 'app-1', school_id: 's1' }) });
    const failure = new AuthRetryableFetchError('Failed to fetch', 0);
    f.raw.auth.getSession.mockResolvedValueOnce({ data: { session: null }, error: failure } as never);
    const auth = f.raw.auth as unknown as { lastRefreshFailure: unknown };
    auth.lastRefreshFailure = { result: failure };
    let keptAtRetry: unknown = 'not asked';
    f.raw.auth.getSession.mockImplementationOnce(async () => {
      keptAtRetry = auth.lastRefreshFailure;
      return { data: { session: session('u1') }, error: null } as never;
    });
    const { store } = make(f.client);
    await flush();
    expect(get(store).unavailable).toBe(failure);
    await store.retrySession();
    await flush();
    expect(keptAtRetry).toBeNull();
    expect(get(store)).toMatchObject({ loading: false, unavailable: null, schoolId: 's1', appUserId: 'app-1' });
    expect(get(store).user?.id).toBe('u1');
  });

  it('a refresh that succeeds later by itself (the client keeps trying) ends the failure', async () => {
    const f = fakeClient({ lookup: () => row({ id: 'app-1', school_id: 's1' }) });
    f.raw.auth.getSession.mockResolvedValueOnce({
      data: { session: null },
      error: new AuthRetryableFetchError('Failed to fetch', 0)
    } as never);
    const { store } = make(f.client);
    await flush();
    expect(get(store).unavailable).not.toBeNull();
    f.emit('TOKEN_REFRESHED', session('u1'));
    await flush();
    expect(get(store)).toMatchObject({ unavailable: null });
    expect(get(store).user?.id).toBe('u1');
  });
});
