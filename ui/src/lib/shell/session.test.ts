import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clearLocalSession,
  readSignedInStaff,
  readStaffProfile,
  StaffReadFailed,
  signOutAndLeave,
  staffProfileFromRow,
  supportChatCommands,
  type AccountsSeam,
  type BackendClient
} from './session';

function memoryStorage(initial: Record<string, string>) {
  const m = new Map(Object.entries(initial));
  const storage = {
    get length() {
      return m.size;
    },
    key: (i: number) => Array.from(m.keys())[i] ?? null,
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    clear: () => m.clear()
  } as Storage;
  return { m, storage };
}

describe('staff row', () => {
  it('reads the joined role and school and defaults a missing super-admin flag to false', () => {
    expect(
      staffProfileFromRow({
        is_super_admin: null,
        school_id: 's1',
        email: 'ana@scoala.ro',
        first_name: 'Ana',
        last_name: 'Pop',
        role: { name: 'admin' },
        school: { name: 'Școala Auto Drum Bun' }
      })
    ).toEqual({
      isSuperAdmin: false,
      userEmail: 'ana@scoala.ro',
      userName: 'Ana Pop',
      schoolName: 'Școala Auto Drum Bun',
      schoolId: 's1',
      userRole: 'admin'
    });
    const bare = staffProfileFromRow({ is_super_admin: true, role: null, school: null });
    expect(bare).toMatchObject({ isSuperAdmin: true, userName: null, schoolName: null, userRole: null, schoolId: null });
  });

  it('asks for exactly one live row of the auth user, and gives null when the read fails', async () => {
    const calls: unknown[][] = [];
    let answer: { data: unknown; error: unknown } = { data: { email: 'a@b.ro' }, error: null };
    const builder: Record<string, (...a: unknown[]) => unknown> = {};
    for (const op of ['select', 'eq', 'is']) {
      builder[op] = (...a: unknown[]) => {
        calls.push([op, ...a]);
        return builder;
      };
    }
    builder.single = async () => answer;
    const client = { from: (t: string) => (calls.push(['from', t]), builder) } as unknown as BackendClient;
    expect((await readStaffProfile(client, 'auth-1'))?.userEmail).toBe('a@b.ro');
    expect(calls).toEqual([
      ['from', 'users'],
      ['select', 'is_super_admin, school_id, email, first_name, last_name, role:roles(name), school:schools(name)'],
      ['eq', 'auth_id', 'auth-1'],
      ['is', 'deleted_at', null]
    ]);
    answer = { data: null, error: { code: 'PGRST116' } };
    expect(await readStaffProfile(client, 'auth-1')).toBeNull();
  });
});

describe('the signed-in staff read', () => {
  const row = { is_super_admin: false, school_id: 's1', email: 'a@b.ro', first_name: 'A', last_name: 'B' };
  const lost = { message: 'TypeError: Failed to fetch', code: '' };
  type Answer = { data: unknown; error: unknown };
  function client(user: Answer, staff: Answer) {
    const builder: Record<string, unknown> = {};
    for (const m of ['select', 'eq', 'is']) builder[m] = () => builder;
    builder.single = async () => staff;
    return { auth: { getUser: async () => user }, from: () => builder } as unknown as BackendClient;
  }
  const signedIn: Answer = { data: { user: { id: 'auth-1' } }, error: null };

  it.each([
    ['no answer from the sign-in service', { data: { user: null }, error: { status: 0, message: 'Failed to fetch' } }, { data: row, error: null }],
    ['a failure of the sign-in service', { data: { user: null }, error: { status: 500, message: 'boom' } }, { data: row, error: null }],
    ['the users row not read (no connection)', signedIn, { data: null, error: lost }],
    ['the users row not read (a server error)', signedIn, { data: null, error: { message: 'Internal Server Error', code: 'XX000' } }]
  ])('%s is a failure worth a retry', async (_name, user, staff) => {
    await expect(readSignedInStaff(client(user as Answer, staff))).rejects.toBeInstanceOf(StaffReadFailed);
  });

  it.each([
    ['a session the service refuses', { data: { user: null }, error: { status: 403, message: 'bad jwt' } }, { data: row, error: null }, null],
    ['no live users row', signedIn, { data: null, error: { code: 'PGRST116', message: '0 rows' } }, { userId: 'auth-1', profile: null }]
  ])('%s is an answer, not a failure', async (_name, user, staff, expected) => {
    expect(await readSignedInStaff(client(user as Answer, staff))).toEqual(expected);
  });

  it('a row read answers the profile', async () => {
    expect((await readSignedInStaff(client(signedIn, { data: row, error: null })))?.profile?.schoolId).toBe('s1');
  });
});

describe('sign-out', () => {
  afterEach(() => vi.restoreAllMocks());

  const signedIn = {
    schoolId: 's1',
    appUserId: 'u1',
    admin_selected_school: 's2',
    'sb-127-auth-token': '{"access_token":"x"}',
    sidebarCollapsed: 'true',
    last_app_version: '2.4.3'
  };

  it('still forgets the session and leaves for /login when the back end cannot be reached', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { m, storage } = memoryStorage(signedIn);
    const leave = vi.fn();
    const accounts = {
      authStore: { subscribe: () => () => {}, signOut: vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))) }
    } as unknown as AccountsSeam;
    await signOutAndLeave({ accounts, leave, storage });
    expect(console.error).toHaveBeenCalledWith('Logout error:', expect.any(TypeError));
    expect(leave).toHaveBeenCalledWith('/login');
    expect(Object.fromEntries(m)).toEqual({ sidebarCollapsed: 'true', last_app_version: '2.4.3' });
  });

  it('leaves for /login after a normal sign-out, leaving clearing to the session store', async () => {
    const { m, storage } = memoryStorage(signedIn);
    const leave = vi.fn();
    const signOut = vi.fn(async () => {});
    await signOutAndLeave({ accounts: { authStore: { signOut } } as unknown as AccountsSeam, leave, storage });
    expect(signOut).toHaveBeenCalledOnce();
    expect(leave).toHaveBeenCalledWith('/login');
    expect(m.size).toBe(6);
  });

  it('clearLocalSession keeps the keys that are not the session', () => {
    const { m, storage } = memoryStorage({ ...signedIn, 'sb-127-auth-token-code-verifier': 'v' });
    clearLocalSession(storage);
    expect(Array.from(m.keys()).sort()).toEqual(['last_app_version', 'sidebarCollapsed']);
  });
});

describe('support chat commands', () => {
  const user = { userId: 'u', userEmail: 'a@b.ro', userName: 'Ana Pop', schoolName: 'Școala', userRole: 'admin' };

  it('identifies the user in order, each value only when known', () => {
    expect(supportChatCommands(user)).toEqual([
      ['safe', true],
      ['do', 'chat:close'],
      ['set', 'user:token_id', 'u'],
      ['set', 'user:email', 'a@b.ro'],
      ['set', 'user:nickname', 'Ana Pop'],
      ['set', 'user:company', 'Școala'],
      ['set', 'session:segments', [['admin', 'Școala']]]
    ]);
    expect(supportChatCommands({ userId: null, userEmail: 'a@b.ro', userName: null, schoolName: '', userRole: null })).toEqual([
      ['safe', true],
      ['do', 'chat:close'],
      ['set', 'user:email', 'a@b.ro']
    ]);
  });

  it('sends no segments without role and school', () => {
    const cmds = supportChatCommands({ ...user, schoolName: null, userRole: null });
    expect(cmds.some((c) => c[1] === 'session:segments' || c[1] === 'user:company')).toBe(false);
  });
});
