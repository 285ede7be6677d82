/**
 * The settings service's operations, bound to a client by `createSettingsService` (the
 * interface's instance is in settingsService.ts; tests hand in a real test client).
 */
import type { Backend } from '$lib/accounts/client';
import type { Category, School } from '$lib/accounts/rows';
import { nowIso } from '$lib/accounts/backend';
import { getErrorMessage } from '$lib/shell/errors';
import type { SchoolImageColumn } from './schoolImages';

export const SCHOOL_NOT_FOUND_TEXT = 'Școala nu există în baza de date. Vă rugăm să contactați suportul tehnic.';
export const SCHOOL_LOAD_PREFIX = 'Nu s-au putut încărca setările școlii: ';
export const SCHOOL_UPDATE_PREFIX = 'Nu s-au putut actualiza setările: ';
export const CATEGORY_IN_USE_TEXT = 'Serviciul are cursanți înscriși și nu poate fi șters.';

/** The profile columns and `settings` the settings page writes (never `city`, `county` or images). */
export type SchoolPatch = Partial<
  Pick<
    School,
    | 'name'
    | 'address'
    | 'phone'
    | 'email'
    | 'cui'
    | 'reg_com'
    | 'authorization_number'
    | 'director_name'
    | 'manager_name'
    | 'secretary_name'
    | 'logo_url'
    | 'director_signature_url'
    | 'manager_signature_url'
    | 'secretary_signature_url'
    | 'school_stamp_url'
    | 'settings'
  >
>;

/** The columns a training service is created with. */
export type CategoryInsert = Pick<
  Category,
  | 'school_id'
  | 'code'
  | 'name'
  | 'base_price'
  | 'theory_hours'
  | 'practical_hours'
  | 'validity_months'
  | 'is_active'
  | 'contract_template'
>;

export type CategoryPatch = Partial<Omit<CategoryInsert, 'school_id'> & Pick<Category, 'deleted_at'>>;

export interface SettingsServiceDeps {
  client: Backend;
  /** The school a super administrator picked, else the user's own; empty text when none. */
  effectiveSchoolId: () => string;
  /** The signed-in user's own school id from the session store, or null. */
  sessionSchoolId: () => string | null;
  listCategories: (schoolId: string) => Promise<Category[]>;
  now?: () => Date;
}

/** An error that carries a text for the user. */
function failure(text: string): Error {
  return new Error(text);
}

export function createSettingsService(deps: SettingsServiceDeps) {
  const { client } = deps;
  const now = deps.now ?? (() => new Date());

  async function getCurrentSchoolId(): Promise<string> {
    const effective = deps.effectiveSchoolId();
    if (effective) return effective;
    const own = deps.sessionSchoolId();
    if (own) return own;
    const { data } = await client.auth.getUser();
    const user = data?.user;
    if (!user) throw failure('User not authenticated');
    const { data: row, error } = await client
      .from('users')
      .select('school_id')
      .eq('auth_id', user.id)
      .is('deleted_at', null)
      .single();
    const schoolId = (row as { school_id?: unknown } | null)?.school_id;
    if (error || typeof schoolId !== 'string' || schoolId === '') throw failure('User data not found');
    return schoolId;
  }

  async function getSchool(schoolId: string): Promise<School> {
    const { data, error } = await client.from('schools').select('*').eq('id', schoolId).maybeSingle();
    if (error) throw failure(SCHOOL_LOAD_PREFIX + getErrorMessage(error));
    if (!data) throw failure(SCHOOL_NOT_FOUND_TEXT);
    return data as School;
  }

  /** The number the school's next invoice will carry (the counter, not only the stored start); null when unknown. */
  async function upcomingInvoiceNumber(schoolId: string): Promise<number | null> {
    const { data, error } = await client.rpc('upcoming_invoice_number', { p_school_id: schoolId });
    if (error) return null;
    const n = Number(data);
    return Number.isSafeInteger(n) && n > 0 ? n : null;
  }

  /**
   * Whether the signed-in user may change the school's training limits and fiscal data (its
   * Admin, a super administrator): the database's own answer. False when it cannot be asked, so
   * the page never offers what the save would refuse.
   */
  async function canChangeSchoolRules(schoolId: string): Promise<boolean> {
    const { data, error } = await client.rpc('can_change_school_rules', { p_school_id: schoolId });
    return !error && data === true;
  }

  async function updateSchool(schoolId: string, patch: SchoolPatch): Promise<School> {
    const { data, error } = await client.from('schools').update(patch).eq('id', schoolId).select('*').maybeSingle();
    if (error) throw failure(SCHOOL_UPDATE_PREFIX + getErrorMessage(error));
    if (!data) throw failure(SCHOOL_NOT_FOUND_TEXT);
    return data as School;
  }

  /**
   * Writes a school image's address into its column and answers the updated row with the address
   * the row held until then, both read in the same step under the row's lock: the picture to
   * remove afterwards is the one the row really replaced, also when another window changed it
   * after this page loaded.
   */
  async function replaceSchoolImage(
    schoolId: string,
    column: SchoolImageColumn,
    address: string
  ): Promise<{ row: School; previous: string | null }> {
    const { data, error } = await client.rpc('replace_school_image', {
      p_school_id: schoolId,
      p_column: column,
      p_address: address
    });
    if (error) {
      if ((error as { code?: string }).code === 'P0002') throw failure(SCHOOL_NOT_FOUND_TEXT);
      throw failure(SCHOOL_UPDATE_PREFIX + getErrorMessage(error));
    }
    const answer = data as { row?: School | null; previous?: string | null } | null;
    if (!answer?.row) throw failure(SCHOOL_NOT_FOUND_TEXT);
    return { row: answer.row, previous: answer.previous ?? null };
  }

  async function listActiveCategoryCodes(schoolId: string): Promise<string[]> {
    const rows = await deps.listCategories(schoolId);
    const codes: string[] = [];
    for (const row of rows) {
      if (row.is_active && !codes.includes(row.code)) codes.push(row.code);
    }
    return codes;
  }

  async function createCategory(row: CategoryInsert): Promise<Category> {
    const { data, error } = await client.from('categories').insert(row).select('*').single();
    if (error) throw error;
    return data as Category;
  }

  async function updateCategory(id: string, patch: CategoryPatch): Promise<Category> {
    const { data, error } = await client.from('categories').update(patch).eq('id', id).select('*').single();
    if (error) throw error;
    return data as Category;
  }

  /** Soft deletion, refused while any enrolment (of any status) that is not deleted uses it. */
  async function deleteCategory(id: string): Promise<void> {
    const { count, error } = await client
      .from('student_enrollments')
      .select('id', { count: 'exact', head: true })
      .eq('category_id', id)
      .is('deleted_at', null);
    if (error) throw error;
    if ((count ?? 0) > 0) throw failure(CATEGORY_IN_USE_TEXT);
    const { error: updateError } = await client
      .from('categories')
      .update({ deleted_at: nowIso(now()), is_active: false })
      .eq('id', id);
    if (updateError) throw updateError;
  }

  return {
    getCurrentSchoolId,
    getSchool,
    upcomingInvoiceNumber,
    canChangeSchoolRules,
    updateSchool,
    replaceSchoolImage,
    listActiveCategoryCodes,
    createCategory,
    updateCategory,
    deleteCategory
  };
}

export type SettingsService = ReturnType<typeof createSettingsService>;
