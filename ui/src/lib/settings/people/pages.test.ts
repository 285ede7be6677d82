// @vitest-environment jsdom
// The people pages as a user meets them: what the dialogs refuse, ask and send.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import type { Instructor, Role, Vehicle } from '$lib/accounts/rows';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';
import type { SchoolUser } from './users';

const fake = vi.hoisted(() => ({
  confirm: vi.fn(async (_: unknown) => true),
  toast: vi.fn(),
  vehicles: [] as unknown[],
  instructors: [] as unknown[],
  users: [] as unknown[],
  roles: [] as unknown[],
  /** the signed-in person's own row, read apart from the list; by default their listed row */
  rights: null as unknown,
  createVehicle: vi.fn(),
  deleteVehicle: vi.fn(async () => {}),
  reactivate: vi.fn(async () => ({})),
  listInstructors: vi.fn(async (_school: string) => [] as unknown[]),
  createInstructor: vi.fn(),
  createSchoolUser: vi.fn(),
  audit: vi.fn(async () => {})
}));

vi.mock('$lib/shell/dialogs', () => ({ confirmAction: fake.confirm, activeDialog: { subscribe: (fn: (v: null) => void) => (fn(null), () => {}) } }));
vi.mock('$lib/shell/toasts', () => ({ showToast: fake.toast }));
vi.mock('./services', async () => {
  const { writable } = await import('svelte/store');
  return {
    effectiveSchoolId: writable('school-1'),
    schoolScope: { getCurrentSchoolId: async () => 'school-1', listActiveCategoryCodes: async () => [] },
    shared: {
      getCurrentUserId: async () => 'me',
      writeAuditLog: fake.audit,
      listInstructors: fake.listInstructors,
      listVehicles: async () => fake.vehicles
    },
    instructorService: {
      createInstructor: fake.createInstructor,
      updateInstructor: vi.fn(),
      deleteInstructor: vi.fn(),
      listSchoolAccounts: async () => []
    },
    vehicleService: { createVehicle: fake.createVehicle, updateVehicle: vi.fn(), deleteVehicle: fake.deleteVehicle },
    userService: {
      listSchoolUsers: async () => fake.users,
      listRoles: async () => fake.roles,
      createSchoolUser: fake.createSchoolUser,
      updateSchoolUser: vi.fn(),
      deactivateSchoolUser: vi.fn(),
      reactivateSchoolUser: fake.reactivate,
      sendPasswordReset: vi.fn(),
      readAccountRights: async (id: string) => fake.rights ?? (fake.users as SchoolUser[]).find((u) => u.id === id) ?? null
    }
  };
});

import StaffPage from './StaffPage.svelte';
import UsersPage from './UsersPage.svelte';
import VehiclesPage from './VehiclesPage.svelte';
import { effectiveSchoolId } from './services';

let app: Record<string, unknown> | null = null;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
async function open(component: Component<any>, props: Record<string, unknown> = {}) {
  app = mount(component, { target: document.body, props });
  await vi.waitFor(() => expect(document.body.textContent).not.toContain('Se încarcă...'));
  flushSync();
}

function button(text: string, scope: ParentNode = document): HTMLButtonElement {
  const found = Array.from(scope.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found as HTMLButtonElement;
}

function type(selector: string, text: string) {
  const input = document.querySelector(selector) as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  flushSync();
}

function submit() {
  (document.querySelector('[role="dialog"] form') as HTMLFormElement).requestSubmit();
  flushSync();
}

const dialogError = () => document.querySelector('[role="dialog"] [role="alert"]')?.textContent?.trim() ?? '';
/** A day within the date fields' bounds, typed as the user types it. */
const inDays = (n: number) => isoOf(addDays(localDayOf(new Date()), n)).split('-').reverse().join('.');

beforeEach(() => {
  fake.confirm.mockReset().mockResolvedValue(true);
  for (const fn of [fake.toast, fake.createVehicle, fake.createInstructor, fake.createSchoolUser, fake.audit, fake.deleteVehicle, fake.reactivate]) fn.mockReset();
  fake.listInstructors.mockReset().mockImplementation(async () => fake.instructors);
  (effectiveSchoolId as unknown as { set(v: string): void }).set('school-1');
  fake.vehicles = [];
  fake.instructors = [];
  fake.users = [];
  fake.roles = [];
  fake.rights = null;
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('vehicles page', () => {
  async function newVehicle(plate: string) {
    await open(VehiclesPage);
    button('Adaugă vehicul').click();
    flushSync();
    type('#vehicle-plate', plate);
    type('#vehicle-insurance', inDays(100));
    type('#vehicle-itp', inDays(200));
    submit();
  }

  it('saves a Romanian number typed with blanks in its normal form, without asking', async () => {
    fake.createVehicle.mockImplementation(async (row: Vehicle) => ({ ...row, id: 'v-new' }));
    await newVehicle('b 123 abc');
    await vi.waitFor(() => expect(fake.createVehicle).toHaveBeenCalledTimes(1));
    expect(fake.confirm).not.toHaveBeenCalled();
    expect(fake.createVehicle.mock.calls[0][0]).toMatchObject({ school_id: 'school-1', registration_number: 'B-123-ABC', category: 'B' });
    await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
    expect(fake.audit).toHaveBeenCalledWith('school-1', 'me', 'vehicles', 'v-new', 'create', null, expect.objectContaining({ id: 'v-new' }));
  });

  it('asks before an unusual number; declining saves nothing and keeps the dialog with the normal form', async () => {
    fake.confirm.mockResolvedValue(false);
    await newVehicle('M AB 1234');
    await vi.waitFor(() => expect(fake.confirm).toHaveBeenCalledTimes(1));
    expect(fake.confirm.mock.calls[0][0]).toMatchObject({ title: 'Format neobișnuit', confirmLabel: 'Salvează oricum' });
    await vi.waitFor(() => expect(button('Creează').disabled).toBe(false));
    expect(fake.createVehicle).not.toHaveBeenCalled();
    expect((document.querySelector('#vehicle-plate') as HTMLInputElement).value).toBe('M-AB-1234');
    expect(dialogError()).toBe('');
  });

  it('shows the duplicate-number message and keeps the dialog open', async () => {
    fake.createVehicle.mockRejectedValue({
      code: '23505',
      message: 'duplicate key value violates unique constraint "idx_vehicles_registration_school"'
    });
    await newVehicle('B-123-ABC');
    await vi.waitFor(() => expect(dialogError()).toBe('Există deja un vehicul cu acest număr de înmatriculare'));
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });
});

describe('vehicle deactivation', () => {
  it('asks first; declining changes nothing; confirming writes only the deactivation time to the audit', async () => {
    fake.vehicles = [{ id: 'v1', registration_number: 'B-123-ABC', is_active: true, is_trailer: false, category: 'B' }];
    await open(VehiclesPage);
    fake.confirm.mockResolvedValueOnce(false);
    button('Dezactivează').click();
    await vi.waitFor(() => expect(fake.confirm).toHaveBeenCalledWith('Sigur doriți să dezactivați vehiculul B-123-ABC?'));
    expect(fake.deleteVehicle).not.toHaveBeenCalled();

    button('Dezactivează').click();
    await vi.waitFor(() => expect(fake.audit).toHaveBeenCalledTimes(1));
    expect(fake.deleteVehicle).toHaveBeenCalledWith('v1', expect.any(Date));
    const [, , table, id, action, , newValues] = fake.audit.mock.calls[0] as unknown[];
    expect([table, id, action]).toEqual(['vehicles', 'v1', 'update']);
    expect(Object.keys(newValues as object)).toEqual(['deleted_at']);
  });

  it('a failed deactivation gives its error toast', async () => {
    fake.vehicles = [{ id: 'v1', registration_number: 'B-123-ABC', is_active: true, is_trailer: false, category: 'B' }];
    fake.deleteVehicle.mockRejectedValue({ code: 'PGRST116', message: 'gone' });
    await open(VehiclesPage);
    button('Dezactivează').click();
    await vi.waitFor(() => expect(fake.toast).toHaveBeenCalledWith('Eroare la dezactivarea vehiculului', 'error'));
    expect(fake.audit).not.toHaveBeenCalled();
  });
});

describe('instructors page', () => {
  it('follows the school in effect: a switch lists the new school and new rows go there', async () => {
    fake.createInstructor.mockImplementation(async (row: Instructor) => ({ ...row, id: 'i-new' }));
    await open(StaffPage, { role: 'instructor' });
    expect(fake.listInstructors).toHaveBeenLastCalledWith('school-1');
    (effectiveSchoolId as unknown as { set(v: string): void }).set('school-2');
    await vi.waitFor(() => expect(fake.listInstructors).toHaveBeenLastCalledWith('school-2'));
    flushSync();
    button('Adaugă instructor').click();
    flushSync();
    type('#staff-first-name', ' Ion ');
    type('#staff-last-name', 'Pop');
    type('#staff-license-expiry', inDays(30));
    type('#staff-cert-series', 'AT');
    type('#staff-cert-number', '1');
    type('#staff-cert-expiry', inDays(300));
    (document.querySelector('#form-cat-B') as HTMLInputElement).click();
    flushSync();
    submit();
    await vi.waitFor(() => expect(fake.createInstructor).toHaveBeenCalledTimes(1));
    expect(fake.createInstructor.mock.calls[0][0]).toMatchObject({
      school_id: 'school-2',
      first_name: 'Ion',
      categories: ['B'],
      is_instructor: true,
      is_professor: false,
      user_id: null
    });
    await vi.waitFor(() => expect(fake.audit).toHaveBeenCalledWith('school-2', 'me', 'instructors', 'i-new', 'create', null, expect.anything()));
  });

  it('refuses an instructor without a category and sends nothing', async () => {
    await open(StaffPage, { role: 'instructor' });
    button('Adaugă instructor').click();
    flushSync();
    type('#staff-first-name', 'Ion');
    type('#staff-last-name', 'Pop');
    type('#staff-cert-series', 'AT');
    type('#staff-cert-number', '1');
    submit();
    await vi.waitFor(() => expect(dialogError()).toBe('Selectați cel puțin o categorie'));
    expect(fake.createInstructor).not.toHaveBeenCalled();
  });

  it.each(['instructor', 'professor'])('the %s dialog refuses a malformed e-mail and sends nothing', async (role) => {
    await open(StaffPage, { role });
    button(role === 'instructor' ? 'Adaugă instructor' : 'Adaugă profesor legislație').click();
    flushSync();
    type('#staff-first-name', 'Ion');
    type('#staff-last-name', 'Pop');
    type('#staff-email', 'nu-este-email');
    type('#staff-cert-series', 'AT');
    type('#staff-cert-number', '1');
    type('#staff-cert-expiry', inDays(300));
    if (role === 'instructor') {
      type('#staff-license-expiry', inDays(30));
      (document.querySelector('#form-cat-B') as HTMLInputElement).click();
      flushSync();
    }
    submit();
    await vi.waitFor(() => expect(dialogError()).toBe('Format email invalid'));
    expect(fake.createInstructor).not.toHaveBeenCalled();
  });

  it('a row that is both instructor and teacher is listed on both pages; deactivated or neither-role rows on none', async () => {
    const base = { first_name: 'Ion', is_active: true, categories: ['B'], email: null, phone: null } as Partial<Instructor>;
    fake.instructors = [
      { ...base, id: '1', last_name: 'Ambele', is_instructor: true, is_professor: true },
      { ...base, id: '2', last_name: 'Niciunul', is_instructor: false, is_professor: false }
    ];
    for (const role of ['instructor', 'professor']) {
      await open(StaffPage, { role });
      expect(document.body.textContent).toContain('Ion Ambele');
      expect(document.body.textContent).not.toContain('Niciunul');
      unmount(app!);
      app = null;
    }
  });
});

describe('users page', () => {
  // the signed-in user ("me") is the school's administrator unless a test says otherwise
  const user = (id: string, name: string, role = id === 'me' ? 'Admin' : 'Secretary'): SchoolUser =>
    ({ id, first_name: name, last_name: 'Pop', email: `${id}@scoala.ro`, phone: null, role_id: 'r1', deleted_at: null, role: { name: role } }) as SchoolUser;

  it('the signed-in user cannot deactivate their own account; roles read in Romanian', async () => {
    fake.users = [user('me', 'Eu'), user('other', 'Alta')];
    fake.roles = [{ id: 'r1', name: 'Secretary' } as Role];
    await open(UsersPage);
    const rows = Array.from(document.querySelectorAll('tr[data-user]'));
    expect(button('Dezactivează', rows[0]).disabled).toBe(true);
    expect(button('Dezactivează', rows[1]).disabled).toBe(false);
    expect(rows[1].textContent).toContain('Secretar');
    expect(rows[1].textContent).not.toContain('Secretary');
  });

  it('a secretary is shown no account administration: no creation, deactivation, reactivation or role change', async () => {
    fake.users = [user('me', 'Eu', 'Secretary'), user('other', 'Alta'), { ...user('gone', 'Fost'), deleted_at: '2026-01-01T00:00:00Z' }];
    fake.roles = [{ id: 'r1', name: 'Secretary' } as Role];
    await open(UsersPage);
    expect(() => button('Adaugă utilizator')).toThrow();
    expect(() => button('Dezactivează')).toThrow();
    expect(() => button('Reactivează')).toThrow();
    button('Editează', document.querySelector('tr[data-user="other"]')!).click();
    flushSync();
    expect((document.querySelector('#user-role') as HTMLSelectElement).disabled).toBe(true);
  });

  it('a super administrator on another school\'s list has every action: rights come from the session, not the list', async () => {
    fake.users = [user('sec', 'Sorina', 'Secretary'), { ...user('gone', 'Fost'), deleted_at: '2026-01-01T00:00:00Z' }];
    fake.roles = [{ id: 'r1', name: 'Secretary' } as Role];
    fake.rights = { is_super_admin: true, role: { name: 'Admin' } };
    await open(UsersPage);
    expect(button('Adaugă utilizator').disabled).toBe(false);
    expect(button('Dezactivează', document.querySelector('tr[data-user="sec"]')!).disabled).toBe(false);
    expect(button('Reactivează', document.querySelector('tr[data-user="gone"]')!).disabled).toBe(false);
    button('Editează', document.querySelector('tr[data-user="sec"]')!).click();
    flushSync();
    expect((document.querySelector('#user-role') as HTMLSelectElement).disabled).toBe(false);
  });

  it('the listed row does not decide: an account listed as administrator whose own row says otherwise gets no administration', async () => {
    fake.users = [user('me', 'Eu')];
    fake.rights = { is_super_admin: false, role: { name: 'Instructor' } };
    await open(UsersPage);
    expect(() => button('Adaugă utilizator')).toThrow();
    expect(() => button('Dezactivează')).toThrow();
  });

  it('the administrator cannot change their own role; another account\'s role stays editable', async () => {
    fake.users = [user('me', 'Eu'), user('other', 'Alta')];
    fake.roles = [{ id: 'r1', name: 'Admin' } as Role];
    await open(UsersPage);
    button('Editează', document.querySelector('tr[data-user="me"]')!).click();
    flushSync();
    expect((document.querySelector('#user-role') as HTMLSelectElement).disabled).toBe(true);
    button('Anulează', document.querySelector('[role="dialog"]')!).click();
    flushSync();
    button('Editează', document.querySelector('tr[data-user="other"]')!).click();
    flushSync();
    expect((document.querySelector('#user-role') as HTMLSelectElement).disabled).toBe(false);
  });

  it('a refused creation shows the server function\'s text and keeps the typed input and password', async () => {
    fake.users = [user('me', 'Eu')];
    fake.roles = [{ id: 'r1', name: 'Admin' } as Role];
    fake.createSchoolUser.mockRejectedValue(new Error('Doar administratorul școlii poate crea utilizatori pentru această școală.'));
    await open(UsersPage);
    button('Adaugă utilizator').click();
    flushSync();
    const password = (document.querySelector('#user-password') as HTMLInputElement).value;
    expect(password).toHaveLength(12);
    type('#user-first-name', 'Ana');
    type('#user-last-name', 'Pop');
    type('#user-email', 'ana@scoala.ro');
    submit();
    await vi.waitFor(() => expect(dialogError()).toBe('Doar administratorul școlii poate crea utilizatori pentru această școală.'));
    expect(fake.createSchoolUser.mock.calls[0][0]).toEqual({
      school_id: 'school-1',
      email: 'ana@scoala.ro',
      password,
      first_name: 'Ana',
      last_name: 'Pop',
      role_id: 'r1'
    });
    expect((document.querySelector('#user-password') as HTMLInputElement).value).toBe(password);
    expect((document.querySelector('#user-email') as HTMLInputElement).value).toBe('ana@scoala.ro');
  });

  it('a deactivated account reads "Inactiv" and is reactivated without a question, audited as deleted_at null', async () => {
    fake.users = [user('me', 'Eu'), { ...user('gone', 'Fost'), deleted_at: '2026-01-01T00:00:00Z' }];
    await open(UsersPage);
    const row = document.querySelector('tr[data-user="gone"]')!;
    expect(row.textContent).toContain('Inactiv');
    expect(() => button('Dezactivează', row)).toThrow();
    button('Reactivează', row).click();
    await vi.waitFor(() => expect(fake.audit).toHaveBeenCalledTimes(1));
    expect(fake.confirm).not.toHaveBeenCalled();
    expect(fake.reactivate).toHaveBeenCalledWith('gone');
    expect(fake.audit.mock.calls[0]).toEqual(['school-1', 'me', 'users', 'gone', 'update', expect.objectContaining({ id: 'gone' }), { deleted_at: null }]);
  });

  it('a typed password of 7 characters is refused before anything is sent', async () => {
    fake.users = [user('me', 'Eu')];
    fake.roles = [{ id: 'r1', name: 'Admin' } as Role];
    await open(UsersPage);
    button('Adaugă utilizator').click();
    flushSync();
    type('#user-first-name', 'Ana');
    type('#user-last-name', 'Pop');
    type('#user-email', 'ana@scoala.ro');
    type('#user-password', 'abc1234');
    submit();
    await new Promise((r) => setTimeout(r, 20));
    expect(fake.createSchoolUser).not.toHaveBeenCalled();
  });
});
