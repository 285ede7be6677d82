/**
 * The training-service dialog's form: defaults, the copy of a stored row, the contract choices
 * and the page's own rules (name length, no second service with the same code and name).
 */
import type { WriteAuditLog } from '$lib/accounts/backend';
import type { Category } from '$lib/accounts/rows';
import { documentBaseNames, templateFiles } from '$lib/documents/types';
import { AMOUNT_MAX, numberOfText, WHOLE_MAX } from '$lib/shell/format';
import { numberTextProblem } from '$lib/shell/formCheck';

export interface CategoryForm {
  code: string;
  name: string;
  /** the price field's text as typed (a number when the form starts from a stored row) */
  base_price: number | string | null;
  /** the whole-number fields' texts as typed (numbers when the form starts from defaults or a row) */
  validity_months: number | string | null;
  theory_hours: number | string | null;
  practical_hours: number | string | null;
  contract_template: string;
  is_active: boolean;
}

export const CATEGORY_TEXTS = Object.freeze({
  nameTooShort: 'Numele serviciului trebuie să aibă cel puțin 2 caractere',
  duplicate: 'Un serviciu cu același cod și nume există deja!',
  noSchool: 'Școala nu a putut fi identificată'
});

/** The price field's label, as its message names it. */
export const PRICE_LABEL = 'Preț bază (RON)';

/**
 * The whole-number fields with their labels and limits: the months of validity from 1, the hours
 * from 0, each at most what its integer column holds.
 */
export const WHOLE_FIELDS = Object.freeze([
  { key: 'validity_months', label: 'Valabilitate (luni)', min: 1 },
  { key: 'theory_hours', label: 'Ore teorie necesare', min: 0 },
  { key: 'practical_hours', label: 'Ore practică necesare', min: 0 }
] as const);

export const DEFAULT_CONTRACT_TEMPLATE = 'training_contract';

/** The contract document types a service may carry, each with its readable name. */
export const contractTemplateOptions: ReadonlyArray<{ value: string; label: string }> = Object.freeze(
  Object.keys(templateFiles)
    .filter((key) => key.includes('contract'))
    .map((key) => ({ value: key, label: (documentBaseNames[key] ?? key).replaceAll('_', ' ') }))
);

export function newCategoryForm(): CategoryForm {
  return {
    code: 'B',
    name: '',
    base_price: 0,
    validity_months: 12,
    theory_hours: 28,
    practical_hours: 30,
    contract_template: DEFAULT_CONTRACT_TEMPLATE,
    is_active: true
  };
}

export function categoryFormOf(row: Category): CategoryForm {
  return {
    code: row.code,
    name: row.name ?? '',
    base_price: row.base_price,
    validity_months: row.validity_months,
    theory_hours: row.theory_hours,
    practical_hours: row.practical_hours,
    contract_template: row.contract_template || DEFAULT_CONTRACT_TEMPLATE,
    is_active: row.is_active
  };
}

/** The eight columns the dialog sends, with the name trimmed. */
export function categoryValues(form: CategoryForm) {
  return {
    code: form.code,
    name: form.name.trim(),
    base_price: numberOfText(form.base_price, 2) ?? 0,
    theory_hours: numberOfText(form.theory_hours, 0) ?? 0,
    practical_hours: numberOfText(form.practical_hours, 0) ?? 0,
    validity_months: numberOfText(form.validity_months, 0) ?? 1,
    is_active: form.is_active,
    contract_template: form.contract_template
  };
}

/**
 * The dialog's own rule that fails first, or null. The duplicate check (same code and exactly
 * the same name, among every listed service, active or not) applies to new services only.
 */
export function validateCategoryForm(
  form: CategoryForm,
  listed: ReadonlyArray<Pick<Category, 'code' | 'name'>>,
  creating: boolean
): string | null {
  const name = form.name.trim();
  if (name.length < 2) return CATEGORY_TEXTS.nameTooShort;
  const price = numberTextProblem(form.base_price, PRICE_LABEL, { decimals: 2, min: 0, max: AMOUNT_MAX });
  if (price) return price;
  for (const field of WHOLE_FIELDS) {
    const value = form[field.key];
    if (value === null || (typeof value === 'string' && value.trim() === '')) return `„${field.label}” este obligatoriu`;
    const problem = numberTextProblem(value, field.label, { decimals: 0, min: field.min, max: WHOLE_MAX });
    if (problem) return problem;
  }
  if (creating && listed.some((c) => c.code === form.code && c.name === name)) return CATEGORY_TEXTS.duplicate;
  return null;
}

/** "Sigur doriți să ștergeți serviciul "Curs Complet" (B)?"; the code alone for a nameless one. */
export function categoryDeleteMessage(row: Pick<Category, 'code' | 'name'>): string {
  const what = row.name ? `"${row.name}" (${row.code})` : row.code;
  return `Sigur doriți să ștergeți serviciul ${what}?`;
}

export interface CategoryActionDeps {
  createCategory: (row: ReturnType<typeof categoryValues> & { school_id: string }) => Promise<Category>;
  updateCategory: (id: string, patch: Partial<ReturnType<typeof categoryValues>>) => Promise<Category>;
  deleteCategory: (id: string) => Promise<void>;
  writeAuditLog: WriteAuditLog;
}

const asRecord = (row: object) => ({ ...row }) as Record<string, unknown>;

/**
 * The dialog's save: its rules, then the create or update with its audit entry. Fails with an
 * Error carrying a rule's text, or with the back end's error.
 */
export async function saveCategory(
  deps: CategoryActionDeps,
  input: { schoolId: string; userId: string; editing: Category | null; form: CategoryForm; listed: readonly Category[] }
): Promise<Category> {
  const { schoolId, userId, editing, form, listed } = input;
  const rule = validateCategoryForm(form, listed, editing === null);
  if (rule) throw new Error(rule);
  if (!schoolId) throw new Error(CATEGORY_TEXTS.noSchool);
  const values = categoryValues(form);
  if (editing) {
    const saved = await deps.updateCategory(editing.id, values);
    await deps.writeAuditLog(schoolId, userId, 'categories', editing.id, 'update', asRecord(editing), values);
    return saved;
  }
  const created = await deps.createCategory({ school_id: schoolId, ...values });
  await deps.writeAuditLog(schoolId, userId, 'categories', created.id, 'create', null, asRecord(created));
  return created;
}

export async function toggleCategory(
  deps: CategoryActionDeps,
  input: { schoolId: string; userId: string; row: Category }
): Promise<void> {
  const change = { is_active: !input.row.is_active };
  await deps.updateCategory(input.row.id, change);
  await deps.writeAuditLog(input.schoolId, input.userId, 'categories', input.row.id, 'update', asRecord(input.row), change);
}

export async function removeCategory(
  deps: CategoryActionDeps,
  input: { schoolId: string; userId: string; row: Category }
): Promise<void> {
  await deps.deleteCategory(input.row.id);
  await deps.writeAuditLog(input.schoolId, input.userId, 'categories', input.row.id, 'delete', asRecord(input.row), null);
}
