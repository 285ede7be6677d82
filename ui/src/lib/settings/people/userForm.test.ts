import { describe, expect, it } from 'vitest';
import type { Role } from '$lib/accounts/rows';
import { networkErrorMessage } from '$lib/shell/errors';
import {
  canAdministerUsers,
  creationRequest,
  distinctRoles,
  emptyUserForm,
  generatePassword,
  PASSWORD_ALPHABET,
  roleLabel,
  shortPasswordMessage,
  userChanges,
  userFormMessages,
  validateUserForm,
  type UserForm
} from './userForm';
import { createUserFailedMessage, createUserService, functionFailureText } from './users';
import type { Backend } from '$lib/accounts/client';

const role = (id: string, name: string): Role => ({ id, name, school_id: 's1', created_at: '' });

describe('generated passwords', () => {
  it('uses 61 characters without look-alikes (I, O, l, o, 0, 1)', () => {
    expect(new Set(PASSWORD_ALPHABET).size).toBe(61);
    expect(PASSWORD_ALPHABET).not.toMatch(/[IOlo01]/);
  });

  it('are 12 characters of that set', () => {
    for (let i = 0; i < 200; i++) {
      const p = generatePassword();
      expect(p).toHaveLength(12);
      for (const c of p) expect(PASSWORD_ALPHABET).toContain(c);
    }
  });

  it('skip random words of the uneven tail, so every character has the same chance', () => {
    // 2^32 is not a multiple of 61: words at the very top would favour the first characters.
    const words = [0xffff_ffff, 0, ...Array(11).fill(60)];
    const p = generatePassword(() => words.shift()!);
    expect(p).toBe('A' + '%'.repeat(11));
  });
});

describe('roles', () => {
  it.each([
    ['Secretary', 'Secretar'],
    ['Admin', 'Admin'],
    ['Instructor', 'Instructor'],
    [null, 'N/A'],
    ['', 'N/A']
  ])('%s reads %s', (name, label) => {
    expect(roleLabel(name)).toBe(label);
  });

  it('offers each name once, the first row of that name', () => {
    expect(distinctRoles([role('a', 'Admin'), role('s1', 'Secretary'), role('s2', 'Secretary')]).map((r) => r.id)).toEqual([
      'a',
      's1'
    ]);
  });

  it('a new user starts with the role of fewest rights, or none when the school has no role', () => {
    const school = [role('a', 'Admin'), role('i', 'Instructor'), role('s', 'Secretary')];
    expect(emptyUserForm(school, 'x').role_id).toBe('i');
    expect(emptyUserForm([role('a', 'Admin'), role('s', 'Secretary')], 'x').role_id).toBe('s');
    expect(emptyUserForm([role('a', 'Admin'), role('c', 'Contabil')], 'x').role_id).toBe('c');
    expect(emptyUserForm([role('a', 'Admin')], 'x').role_id).toBe('a');
    expect(emptyUserForm([], 'x').role_id).toBe('');
  });

  it('only the administrator or the super administrator administers accounts', () => {
    expect(canAdministerUsers({ role: { name: 'Admin' } })).toBe(true);
    expect(canAdministerUsers({ is_super_admin: true, role: null })).toBe(true);
    expect(canAdministerUsers({ role: { name: 'Secretary' } })).toBe(false);
    expect(canAdministerUsers(undefined)).toBe(false);
  });

  it('checks the dialog in Romanian before anything is sent', () => {
    const ok: UserForm = { first_name: 'Ana', last_name: 'Pop', email: 'ana@x.ro', phone: '', role_id: 'r', password: 'parola123' };
    expect(validateUserForm(ok, true)).toBeNull();
    expect(validateUserForm({ ...ok, first_name: '  ' }, true)).toBe(userFormMessages.names);
    expect(validateUserForm({ ...ok, email: 'ana' }, true)).toBe(userFormMessages.email);
    expect(validateUserForm({ ...ok, email: 'ana' }, false)).toBeNull(); // the e-mail is not edited
    expect(validateUserForm({ ...ok, role_id: '' }, false)).toBe(userFormMessages.role);
    expect(validateUserForm({ ...ok, password: 'scurt' }, true)).toBe(shortPasswordMessage);
  });
});

describe('requests', () => {
  const form: UserForm = { first_name: 'Ana', last_name: 'Pop', email: 'ana@x.ro', phone: '', role_id: 'r', password: 'parola123' };

  it('leaves an empty phone out of the creation request and writes it as null on edit', () => {
    expect('phone' in creationRequest(form, 's1')).toBe(false);
    expect(creationRequest({ ...form, phone: '+40712345678' }, 's1').phone).toBe('+40712345678');
    expect(userChanges(form).phone).toBeNull();
  });
});

describe('server-function failures', () => {
  const http = (json: () => Promise<unknown>) => ({ name: 'FunctionsHttpError', context: { json } });
  it.each<[string, unknown, string]>([
    ['the request never reached the function', { name: 'FunctionsFetchError' }, networkErrorMessage],
    ['the function gives its own text', http(async () => ({ error: 'Rolul ales nu aparține acestei școli.' })), 'Rolul ales nu aparține acestei școli.'],
    ['an empty error text', http(async () => ({ error: '' })), createUserFailedMessage],
    ['a body that is not JSON', http(async () => { throw new SyntaxError('Unexpected token'); }), createUserFailedMessage],
    ['a relay failure', { name: 'FunctionsRelayError' }, createUserFailedMessage],
    ['no error object at all', null, createUserFailedMessage]
  ])('%s', async (_, error, text) => {
    expect(await functionFailureText(error)).toBe(text);
  });

  it('a success without a body is a failure', async () => {
    const client = { functions: { invoke: async () => ({ data: '', error: null }) } } as unknown as Backend;
    const service = createUserService({ client, resetRedirect: () => '' });
    await expect(
      service.createSchoolUser({ school_id: 's', email: 'a@b.ro', password: '12345678', first_name: 'A', last_name: 'B', role_id: 'r' })
    ).rejects.toThrow(createUserFailedMessage);
  });
});
