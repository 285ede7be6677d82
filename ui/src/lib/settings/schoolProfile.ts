/**
 * The school page's profile form: filled from the `schools` row, checked, and turned into the
 * patch that the save writes together with the settings record.
 */
import type { School } from '$lib/accounts/rows';
import { isValidCui } from '$lib/shell/validators';
import type { SchoolPatch } from './service';
import { settingsForSave, type SchoolSettings } from './schoolSettings';

export interface ProfileForm {
  name: string;
  address: string;
  phone: string;
  email: string;
  cui: string;
  reg_com: string;
  authorization_number: string;
  director_name: string;
  manager_name: string;
  secretary_name: string;
}

export const PROFILE_TEXTS = Object.freeze({
  noSchoolAtLoad: 'Nu există școală selectată',
  loadFailed: 'Eroare la încărcarea setărilor',
  noSchoolAtSave: 'Școala nu a putut fi identificată',
  nameTooShort: 'Numele școlii trebuie să aibă cel puțin 2 caractere',
  invalidCui: 'CUI invalid (ex: RO12345678 sau 12345678, 2-10 cifre)',
  saved: 'Setările au fost salvate cu succes!',
  saveFailed: 'Eroare la salvarea setărilor'
});

export function emptyProfileForm(): ProfileForm {
  return {
    name: '',
    address: '',
    phone: '',
    email: '',
    cui: '',
    reg_com: '',
    authorization_number: '',
    director_name: '',
    manager_name: '',
    secretary_name: ''
  };
}

export function profileFormOf(row: School): ProfileForm {
  const text = (v: string | null | undefined) => v ?? '';
  return {
    name: text(row.name),
    address: text(row.address),
    phone: text(row.phone),
    email: text(row.email),
    cui: text(row.cui),
    reg_com: text(row.reg_com),
    authorization_number: text(row.authorization_number),
    director_name: text(row.director_name),
    manager_name: text(row.manager_name),
    secretary_name: text(row.secretary_name)
  };
}

/** The page's own rules after the browser's field checks; the first broken one, or null. */
export function validateProfile(form: ProfileForm): string | null {
  if (form.name.trim().length < 2) return PROFILE_TEXTS.nameTooShort;
  if (!isValidCui(form.cui.trim())) return PROFILE_TEXTS.invalidCui;
  return null;
}

const orNull = (v: string) => {
  const t = v.trim();
  return t === '' ? null : t;
};

/** The ten profile columns as stored, and the whole settings record. */
export function schoolPatch(
  form: ProfileForm,
  settings: SchoolSettings,
  activeCategories: ReadonlyArray<{ id: string; code: string }>
): SchoolPatch {
  return {
    name: form.name.trim(),
    address: form.address.trim(),
    phone: form.phone.trim(),
    email: form.email.trim(),
    cui: form.cui.trim().toUpperCase(),
    reg_com: form.reg_com.trim(),
    authorization_number: orNull(form.authorization_number),
    director_name: orNull(form.director_name),
    manager_name: orNull(form.manager_name),
    secretary_name: orNull(form.secretary_name),
    settings: settingsForSave(settings, activeCategories) as unknown as SchoolPatch['settings']
  };
}
