/**
 * The school page's profile form: filled from the `schools` row, checked, and turned into the
 * patch that the save writes together with the settings record.
 */
import type { WriteAuditLog } from '$lib/accounts/backend';
import type { Category, School } from '$lib/accounts/rows';
import { hasXmlForbiddenCharacter, isValidCui } from '$lib/shell/validators';
import type { SchoolPatch } from './service';
import { defaultCategoryIdOf, mergeSchoolSettings, settingsForSave, type SchoolSettings } from './schoolSettings';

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
  controlCharacter:
    'conține un caracter de control pe care e-Factura nu îl primește (de exemplu un tab vertical copiat din Word). Ștergeți-l.',
  saved: 'Setările au fost salvate cu succes!',
  savedNotReloaded:
    'Setările au fost salvate, dar nu au putut fi încărcate din nou. Reîncărcați pagina pentru a vedea datele actuale.',
  saveFailed: 'Eroare la salvarea setărilor'
});

/**
 * The longest text each profile field takes, in characters, and the field's name in the
 * refusal. At these lengths every document still prints whole (signatures and stamp on their
 * page); the back end refuses longer values with the same figures.
 */
export const PROFILE_LIMITS: Readonly<Record<keyof ProfileForm, readonly [limit: number, name: string]>> = Object.freeze({
  name: [120, 'Numele școlii'],
  address: [200, 'Adresa școlii'],
  phone: [20, 'Telefonul școlii'],
  email: [100, 'Emailul școlii'],
  cui: [12, 'CUI-ul școlii'],
  reg_com: [100, 'Numărul de înregistrare la Registrul Comerțului'],
  authorization_number: [60, 'Numărul autorizației'],
  director_name: [80, 'Numele directorului'],
  manager_name: [80, 'Numele administratorului'],
  secretary_name: [80, 'Numele secretarului']
});

/** "N caractere" or "N de caractere", as Romanian counts them. */
export function charactersText(n: number): string {
  const rest = n % 100;
  return rest >= 1 && rest <= 19 ? `${n} caractere` : `${n} de caractere`;
}

/** The hint under a profile field that says its limit. */
export const limitHint = (field: keyof ProfileForm) => `Maximum ${charactersText(PROFILE_LIMITS[field][0])}`;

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
export function validateProfile(form: ProfileForm, mayChangeRules = true): string | null {
  // the school's texts go into its electronic invoices, which cannot carry a control character
  for (const [field, [, name]] of Object.entries(PROFILE_LIMITS) as [keyof ProfileForm, readonly [number, string]][]) {
    if (field === 'cui' && !mayChangeRules) continue;
    if (hasXmlForbiddenCharacter(form[field])) return `${name} ${PROFILE_TEXTS.controlCharacter}`;
  }
  if (form.name.trim().length < 2) return PROFILE_TEXTS.nameTooShort;
  // the CUI of someone who may not change it is saved as stored, not written
  if (mayChangeRules && !isValidCui(form.cui.trim())) return PROFILE_TEXTS.invalidCui;
  // also a long text stored before the limits, which the field shows but its own check lets pass
  for (const [field, [limit, name]] of Object.entries(PROFILE_LIMITS) as [keyof ProfileForm, readonly [number, string]][]) {
    if (field === 'cui' && !mayChangeRules) continue;
    if ([...form[field].trim()].length > limit) return `${name} poate avea cel mult ${charactersText(limit)}`;
  }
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

/**
 * A patch of someone who is not the school's Admin: the CUI left out, the training limits written
 * back exactly as stored (the database refuses any change to them from anyone else).
 */
export function keepAdminFields(patch: SchoolPatch, row: School): void {
  delete patch.cui;
  const settings = patch.settings as Record<string, unknown> | undefined;
  if (!settings) return;
  const stored = (row.settings as Record<string, unknown> | null | undefined)?.training_rules;
  if (stored === undefined) delete settings.training_rules;
  else settings.training_rules = stored;
}

export interface SchoolPageDeps {
  getSchool: (schoolId: string) => Promise<School>;
  updateSchool: (schoolId: string, patch: SchoolPatch) => Promise<School>;
  getCurrentUserId: () => Promise<string>;
  listCategories: (schoolId: string) => Promise<Category[]>;
  writeAuditLog: WriteAuditLog;
  /** The number the next invoice will carry; the stored start number is shown without it. */
  upcomingInvoiceNumber?: (schoolId: string) => Promise<number | null>;
  /** Whether the signed-in user may change the training limits and the CUI (the school's Admin). */
  canChangeSchoolRules?: (schoolId: string) => Promise<boolean>;
}

export interface LoadedSchool {
  schoolId: string;
  userId: string;
  row: School;
  profile: ProfileForm;
  settings: SchoolSettings;
  activeCategories: Category[];
  /** The training limits and the CUI are the Admin's: for anyone else the page shows them and saves them back as stored. */
  mayChangeRules: boolean;
}

/** What the school page loads; any failure becomes the page's one load text. */
const byCreation = (list: readonly Category[]): Category[] =>
  [...list].sort((a, b) => String(a.created_at ?? '').localeCompare(String(b.created_at ?? '')));

export async function loadSchoolPage(deps: SchoolPageDeps, schoolId: string): Promise<LoadedSchool> {
  if (!schoolId) throw new Error(PROFILE_TEXTS.noSchoolAtLoad);
  try {
    // The reads do not depend on one another: they leave together, so the page waits for the
    // slowest of them rather than for their sum.
    const [userId, row, categories, upcoming, mayChangeRules] = await Promise.all([
      deps.getCurrentUserId(),
      deps.getSchool(schoolId),
      deps.listCategories(schoolId),
      deps.upcomingInvoiceNumber ? deps.upcomingInvoiceNumber(schoolId) : null,
      deps.canChangeSchoolRules ? deps.canChangeSchoolRules(schoolId) : true
    ]);
    const activeCategories = categories.filter((c) => c.is_active);
    const settings = mergeSchoolSettings(row.settings);
    // the page shows the default that new students actually get, and the number the next
    // invoice actually carries (the counter runs past the stored start number)
    settings.default_category_id = defaultCategoryIdOf(row.settings, byCreation(activeCategories));
    const stored = Number(settings.invoice_settings.next_invoice_number) || 1;
    if (upcoming !== null && upcoming > stored) settings.invoice_settings.next_invoice_number = upcoming;
    return { schoolId, userId, row, profile: profileFormOf(row), settings, activeCategories, mayChangeRules };
  } catch (error) {
    console.error('Error loading school settings:', error);
    throw new Error(PROFILE_TEXTS.loadFailed);
  }
}

/**
 * The save of the profile and the settings record. `loaded` must be the load of `schoolId`:
 * values loaded for another school are never written to this one.
 */
export async function saveSchoolPage(
  deps: SchoolPageDeps,
  schoolId: string,
  loaded: LoadedSchool | null,
  form: ProfileForm,
  settings: SchoolSettings
): Promise<School> {
  if (!schoolId) throw new Error(PROFILE_TEXTS.noSchoolAtSave);
  if (!loaded || loaded.schoolId !== schoolId) throw new Error(PROFILE_TEXTS.loadFailed);
  const rule = validateProfile(form, loaded.mayChangeRules);
  if (rule) throw new Error(rule);
  const oldValues = { ...loaded.row } as unknown as Record<string, unknown>;
  const patch = schoolPatch(form, settings, loaded.activeCategories);
  if (!loaded.mayChangeRules) keepAdminFields(patch, loaded.row);
  const saved = await deps.updateSchool(schoolId, patch);
  await deps.writeAuditLog(schoolId, loaded.userId, 'schools', schoolId, 'update', oldValues, patch as Record<string, unknown>);
  return saved;
}
