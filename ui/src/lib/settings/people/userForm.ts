/** The account dialog: its form, role labels, generated passwords and the creation request. */
import type { Role } from '$lib/accounts/rows';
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

export function emptyUserForm(roles: readonly Role[], password: string = generatePassword()): UserForm {
  return { first_name: '', last_name: '', email: '', phone: '', role_id: distinctRoles(roles)[0]?.id ?? '', password };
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
