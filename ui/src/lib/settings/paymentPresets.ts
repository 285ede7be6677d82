/**
 * Payment presets ("Tarife Plată"): named instalment plans of a school, kept in `payment_presets`.
 *
 * Rules a saved preset satisfies: a name that is not blank; every instalment with a label that is
 * not blank, a percentage above 0 and at most 100, a due offset of 0 days or more; the
 * percentages total 100 within 0.01. At most one preset of a school is the default: saving one
 * as default takes the mark from the others, and the default preset is never deleted (the
 * deletion's filter leaves it alone).
 */
import type { Backend } from '$lib/accounts/client';
import type { PaymentPreset } from '$lib/accounts/rows';
import { nowIso, type WriteAuditLog } from '$lib/accounts/backend';
import { numberOfText, readNumber } from '$lib/shell/format';
import { numberTextProblem } from '$lib/shell/formCheck';
import { isPercentTotalValid } from '$lib/shell/money';

/** One instalment of a plan; members in the order the page creates them. */
export interface PresetInstallment {
  percent: number;
  due_days: number;
  label: string;
}

/**
 * An instalment as the dialog holds it: an emptied number field is null; the percentage and the
 * due days are numbers or their fields' texts as typed, read by `readNumber` ("33,333", "30").
 */
export interface PresetInstallmentInput {
  percent: number | string | null;
  due_days: number | string | null;
  label: string;
}

export interface PresetForm {
  name: string;
  description: string;
  is_default: boolean;
  installments: PresetInstallmentInput[];
}

export type StoredPreset = Omit<PaymentPreset, 'installments'> & { installments: PresetInstallment[] };

export const PRESET_TEXTS = Object.freeze({
  nameRequired: 'Numele este obligatoriu',
  labelRequired: 'Fiecare rată trebuie să aibă o denumire',
  percentRange: 'Procentele trebuie să fie între 0 și 100',
  percentNotNumber: 'Procentul fiecărei rate trebuie să fie un număr cu cel mult 3 zecimale (ex: 33,333)',
  negativeDue: 'Scadența nu poate fi negativă',
  dueRequired: 'Fiecare rată trebuie să aibă scadența (în zile)',
  dueNotWhole: 'Scadența fiecărei rate trebuie să fie un număr întreg de zile (ex: 30)',
  dueTooFar: 'Scadența poate fi cel mult 3650 de zile după data facturii',
  totalNot100: 'Procentele trebuie să însumeze 100%',
  zeroPercent: 'Toate procentele trebuie să fie mai mari ca 0'
});

export function newPresetForm(): PresetForm {
  return {
    name: '',
    description: '',
    is_default: false,
    installments: [
      { percent: 30, due_days: 0, label: 'Avans' },
      { percent: 35, due_days: 30, label: 'Rata 1' },
      { percent: 35, due_days: 60, label: 'Rata 2' }
    ]
  };
}

/** The dialog's form for an existing preset: a copy, so the list is untouched until a save. */
export function presetFormOf(preset: StoredPreset): PresetForm {
  return {
    name: preset.name ?? '',
    description: preset.description ?? '',
    is_default: preset.is_default,
    installments: presetInstallments(preset).map((i) => ({ percent: i.percent, due_days: i.due_days, label: i.label }))
  };
}

/** The next instalment the dialog adds: "Rata N" with N the count before it, 0 % after 0 days. */
export function addedInstallment(existing: readonly unknown[]): PresetInstallmentInput {
  return { percent: 0, due_days: 0, label: `Rata ${existing.length}` };
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** Decimals an instalment's percentage may have: thirds are written 33,333. */
export const PERCENT_DECIMALS = 3;

/** The latest an instalment may fall due: ten years after the invoice date. */
export const DUE_DAYS_MAX = 3650;

/** The field labels, as their messages name them. */
export const PERCENT_LABEL = 'Procent (%)';
export const DUE_DAYS_LABEL = 'Scadență (zile)';

/** The due days an instalment's field holds: null when empty, NaN when it is no whole number. */
export function dueDaysOf(value: PresetInstallmentInput['due_days']): number | null {
  return numberOfText(value, 0);
}

/**
 * What is wrong with the first percentage that is no number, named with its instalment, or null:
 * the running total cannot count it, so the dialog says why instead of showing a total of 0.
 */
export function unreadablePercent(installments: readonly PresetInstallmentInput[]): string | null {
  for (const i of installments) {
    if (typeof i.percent !== 'string' || readNumber(i.percent, PERCENT_DECIMALS).ok) continue;
    const problem = numberTextProblem(i.percent, PERCENT_LABEL, { decimals: PERCENT_DECIMALS });
    const label = i.label.trim();
    return label === '' ? problem : `${problem} (rata „${label}”)`;
  }
  return null;
}

/** The percentage an instalment's field holds: null when empty, NaN when it is no number. */
export function percentOf(value: PresetInstallmentInput['percent']): number | null {
  return numberOfText(value, PERCENT_DECIMALS);
}

/**
 * The running total of the dialog and the flag that colours it and enables the save: the same rule the save applies (`isPercentTotalValid`), so a total shown
 * green is never refused.
 */
export function percentTotal(installments: readonly PresetInstallmentInput[]): { total: number; valid: boolean } {
  const percents = installments.map((i) => {
    const percent = percentOf(i.percent);
    return { percent: isNumber(percent) ? percent : 0 };
  });
  const total = percents.reduce((sum, p) => sum + p.percent, 0);
  return { total, valid: isPercentTotalValid(percents) };
}

/** The first broken rule of the form, in the order the dialog tests them, or null. */
export function validatePresetForm(form: PresetForm): string | null {
  if (form.name.trim() === '') return PRESET_TEXTS.nameRequired;
  if (form.installments.some((i) => typeof i.label !== 'string' || i.label.trim() === ''))
    return PRESET_TEXTS.labelRequired;
  if (form.installments.some((i) => typeof i.percent === 'string' && !readNumber(i.percent, PERCENT_DECIMALS).ok))
    return PRESET_TEXTS.percentNotNumber;
  const percents = form.installments.map((i) => percentOf(i.percent));
  if (percents.some((p) => !isNumber(p) || p < 0 || p > 100)) return PRESET_TEXTS.percentRange;
  const dues = form.installments.map((i) => dueDaysOf(i.due_days));
  if (dues.some((d) => d === null)) return PRESET_TEXTS.dueRequired;
  if (dues.some((d) => Number.isNaN(d))) return PRESET_TEXTS.dueNotWhole;
  if (dues.some((d) => (d as number) < 0)) return PRESET_TEXTS.negativeDue;
  if (dues.some((d) => (d as number) > DUE_DAYS_MAX)) return PRESET_TEXTS.dueTooFar;
  if (!isPercentTotalValid(percents.map((percent) => ({ percent: percent as number })))) return PRESET_TEXTS.totalNot100;
  if (percents.some((p) => p === 0)) return PRESET_TEXTS.zeroPercent;
  return null;
}

/** The columns a save writes; the name and labels stay as typed, an empty description is null. */
export function presetValues(form: PresetForm) {
  return {
    name: form.name,
    description: form.description === '' ? null : form.description,
    installments: form.installments.map((i) => ({
      percent: percentOf(i.percent) as number,
      due_days: dueDaysOf(i.due_days) as number,
      label: i.label
    })),
    is_default: form.is_default
  };
}

/** A stored preset's instalments, whatever shape the JSON column holds. */
export function presetInstallments(preset: Pick<PaymentPreset, 'installments'> | StoredPreset): PresetInstallment[] {
  const raw: unknown = preset.installments;
  if (!Array.isArray(raw)) return [];
  return (raw as unknown[])
    .filter((i): i is Record<string, unknown> => typeof i === 'object' && i !== null && !Array.isArray(i))
    .map((i) => ({
      percent: Number(i.percent ?? 0),
      due_days: Number(i.due_days ?? 0),
      label: typeof i.label === 'string' ? i.label : ''
    }));
}

/** "Sigur doriți să ștergeți presetul "X"?" */
export function presetDeleteMessage(name: string): string {
  return `Sigur doriți să ștergeți presetul "${name}"?`;
}

export const presetGoneMessage = 'Presetul a fost șters între timp și nu mai poate fi salvat.';

/** The edited preset is no longer a live preset of the school (deleted on another computer or tab). */
export class PresetGoneError extends Error {
  constructor() {
    super(presetGoneMessage);
    this.name = 'PresetGoneError';
  }
}

export interface PresetServiceDeps {
  client: Backend;
  now?: () => Date;
}

export function createPaymentPresetService({ client, now = () => new Date() }: PresetServiceDeps) {
  const table = () => client.from('payment_presets');

  /** The school's presets that are not deleted, inactive ones too: default first, newest first. */
  async function listPresets(schoolId: string): Promise<StoredPreset[]> {
    const { data, error } = await table()
      .select('*')
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .order('is_default', { ascending: false })
      .order('created_at', { ascending: false });
    if (error) throw error;
    return (data ?? []) as StoredPreset[];
  }

  async function createPreset(schoolId: string, form: PresetForm): Promise<StoredPreset> {
    const { data, error } = await table()
      .insert({ school_id: schoolId, ...presetValues(form), is_active: true })
      .select('*')
      .single();
    if (error) throw error;
    return data as StoredPreset;
  }

  /** Updates a live preset of the school; fails with `PresetGoneError` when no such row changed. */
  async function updatePreset(schoolId: string, id: string, form: PresetForm): Promise<void> {
    const { data, error } = await table()
      .update(presetValues(form))
      .eq('id', id)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .select('id');
    if (error) throw error;
    if (!Array.isArray(data) || data.length === 0) throw new PresetGoneError();
  }

  /** Takes the default mark from every preset of the school except `keepId`. */
  async function clearOtherDefaults(schoolId: string, keepId: string): Promise<void> {
    const { error } = await table().update({ is_default: false }).eq('school_id', schoolId).neq('id', keepId);
    if (error) throw error;
  }

  async function setPresetActive(id: string, active: boolean): Promise<void> {
    const { error } = await table().update({ is_active: active }).eq('id', id);
    if (error) throw error;
  }

  /**
   * Soft deletion of a preset that is neither the default nor already deleted, within the school.
   * Answers whether a row changed.
   */
  async function deletePreset(schoolId: string, id: string): Promise<boolean> {
    const { data, error } = await table()
      .update({ deleted_at: nowIso(now()) })
      .eq('id', id)
      .eq('school_id', schoolId)
      .eq('is_default', false)
      .is('deleted_at', null)
      .select('id');
    if (error) throw error;
    return Array.isArray(data) && data.length > 0;
  }

  /**
   * The dialog's save after its rules passed: insert or update, then, for a default preset, the
   * mark taken from the others (a failure of that step is not the save's failure; it is logged).
   * An edited preset that is gone fails the save before any other preset is touched.
   */
  async function savePreset(schoolId: string, editingId: string | null, form: PresetForm): Promise<string> {
    let id: string;
    if (editingId) {
      await updatePreset(schoolId, editingId, form);
      id = editingId;
    } else {
      id = (await createPreset(schoolId, form)).id;
    }
    if (form.is_default) {
      try {
        await clearOtherDefaults(schoolId, id);
      } catch (error) {
        console.error('Error clearing default preset:', error);
      }
    }
    return id;
  }

  /**
   * The card's delete after the user confirmed: the guarded soft deletion and its audit entry.
   * Fails when the back end refuses or when no row changed (the default, already deleted, or
   * another school's preset).
   */
  async function removePreset(
    schoolId: string,
    preset: StoredPreset,
    getCurrentUserId: () => Promise<string>,
    writeAuditLog: WriteAuditLog
  ): Promise<void> {
    const changed = await deletePreset(schoolId, preset.id);
    if (!changed) throw new Error('preset not deleted');
    const userId = await getCurrentUserId();
    await writeAuditLog(schoolId, userId, 'payment_presets', preset.id, 'delete', { ...preset }, null);
  }

  return {
    listPresets,
    createPreset,
    updatePreset,
    clearOtherDefaults,
    setPresetActive,
    deletePreset,
    savePreset,
    removePreset
  };
}

export type PaymentPresetService = ReturnType<typeof createPaymentPresetService>;
