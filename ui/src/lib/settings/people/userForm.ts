/** The account dialog: its form, role labels, generated passwords and the creation request. */
import type { Role } from '$lib/accounts/rows';
import { isValidEmail } from '$lib/shell/validators';
import { matchesSearch } from './expiry';
import type { CreateSchoolUserRequest, SchoolUser, SchoolUserChanges } from './users';

export interface UserForm {
  first_name: string;
  last_name: string;
  email: string;
  phone: string;
  role_id: string;
  password: string;
}

export const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789!@#$%';
export const GENERATED_PASSWORD_LENGTH = 12;
export const MIN_PASSWORD_LENGTH = 8;
export const shortPasswordMessage = 'Parola trebuie să aibă minimum 8 caractere';

const roleLabels: Readonly<Record<string, string>> = { Secretary: 'Secretar' };

export function roleLabel(name: string | null | undefined): string {
  if (!name) return 'N/A';
  return Object.hasOwn(roleLabels, name) ? roleLabels[name] : name;
}

/** The roles offered: the first row of each name, in the loaded order. */
export function distinctRoles(roles: readonly Role[]): Role[] {
  const seen = new Set<string>();
  return roles.filter((r) => (seen.has(r.name) ? false : (seen.add(r.name), true)));
}

/** One uniformly drawn index below `n` from 32-bit random words (rejection keeps the chances equal). */
function uniformIndex(n: number, randomWord: () => number): number {
  const limit = Math.floor(0x1_0000_0000 / n) * n;
  for (;;) {
    const word = randomWord();
    if (word < limit) return word % n;
  }
}

const cryptoWord = (): number => crypto.getRandomValues(new Uint32Array(1))[0];

/** A first password of 12 characters drawn from an alphabet without look-alike letters. */
export function generatePassword(randomWord: () => number = cryptoWord): string {
  let out = '';
  for (let i = 0; i < GENERATED_PASSWORD_LENGTH; i++) {
    out += PASSWORD_ALPHABET[uniformIndex(PASSWORD_ALPHABET.length, randomWord)];
  }
  return out;
}

// Roles from the fewest rights up; a role of another name ranks between these and the administrator.
const rolesByRights = ['instructor', 'secretary'];
const adminRoleNames = ['admin', 'administrator'];
const isAdminRoleName = (name: string | null | undefined): boolean => adminRoleNames.includes((name ?? '').toLowerCase());

function rightsRank(name: string): number {
  const known = rolesByRights.indexOf(name.toLowerCase());
  if (known >= 0) return known;
  return isAdminRoleName(name) ? rolesByRights.length + 1 : rolesByRights.length;
}

/** The offered role with the fewest rights: a new account never starts as administrator by default. */
export function leastPrivilegedRole(roles: readonly Role[]): Role | null {
  const offered = distinctRoles(roles);
  return offered.reduce<Role | null>((best, r) => (best && rightsRank(best.name) <= rightsRank(r.name) ? best : r), null);
}

/**
 * True when the signed-in account may create accounts and change their roles and states: the
 * super administrator or the school's administrator (the back end checks the same).
 */
export function canAdministerUsers(me: { is_super_admin?: boolean | null; role?: { name: string } | null } | null | undefined): boolean {
  return !!me && (me.is_super_admin === true || isAdminRoleName(me.role?.name));
}

export const userFormMessages = {
  names: 'Prenumele și numele sunt obligatorii',
  email: 'Adresă de email invalidă',
  role: 'Selectați un rol'
} as const;

/** The dialog's own checks (the form does not leave them to the web view), in order; null when it may be saved. */
export function validateUserForm(form: UserForm, creating: boolean): string | null {
  if (form.first_name.trim() === '' || form.last_name.trim() === '') return userFormMessages.names;
  if (creating && !isValidEmail(form.email.trim())) return userFormMessages.email;
  if (form.role_id === '') return userFormMessages.role;
  if (creating && form.password.length < MIN_PASSWORD_LENGTH) return shortPasswordMessage;
  return null;
}

export function emptyUserForm(roles: readonly Role[], password: string = generatePassword()): UserForm {
  return { first_name: '', last_name: '', email: '', phone: '', role_id: leastPrivilegedRole(roles)?.id ?? '', password };
}

export function formFromUser(user: SchoolUser): UserForm {
  return {
    first_name: user.first_name,
    last_name: user.last_name,
    email: user.email,
    phone: user.phone ?? '',
    role_id: user.role_id ?? '',
    password: ''
  };
}

export function creationRequest(form: UserForm, schoolId: string): CreateSchoolUserRequest {
  const request: CreateSchoolUserRequest = {
    school_id: schoolId,
    email: form.email,
    password: form.password,
    first_name: form.first_name,
    last_name: form.last_name,
    role_id: form.role_id
  };
  if (form.phone !== '') request.phone = form.phone;
  return request;
}

export function userChanges(form: UserForm): SchoolUserChanges {
  return {
    first_name: form.first_name,
    last_name: form.last_name,
    email: form.email,
    phone: form.phone === '' ? null : form.phone,
    role_id: form.role_id
  };
}

export function visibleUsers(rows: readonly SchoolUser[], search: string, roleId: string): SchoolUser[] {
  return rows.filter(
    (u) => matchesSearch(search, [u.first_name, u.last_name, u.email]) && (roleId === '' || u.role_id === roleId)
  );
}
