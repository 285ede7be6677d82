/**
 * `SchoolSettings`: the school's working preferences, stored whole in the JSON column
 * `schools.settings`.
 *
 * A stored value may be null or partial (a school that never saved its settings, or one saved by
 * an older version). `mergeSchoolSettings` completes it from `defaultSchoolSettings`, one level
 * deep per group, and drops anything that is not one of the eight members, so the settings page
 * always shows, and saves back, a complete record.
 *
 * Readers elsewhere: the series service reads `group_settings` with its own copy of the same
 * defaults; the new-student form and this page both take the default category of new students
 * through `defaultCategoryIdOf`, from the record as stored.
 */

import { numberOfText } from '$lib/shell/format';
import { lessonRules, type Weekday } from '$lib/lessons/rules';

export type { Weekday };

export const weekdays: readonly Weekday[] = Object.freeze(lessonRules.days.map((d) => d.key));

export const weekdayLabels: Readonly<Record<Weekday, string>> = Object.freeze(
  Object.fromEntries(lessonRules.days.map((d) => [d.key, d.name])) as Record<Weekday, string>
);

/** One day of the opening hours. A stored day may lack members; it is kept as stored. */
export interface BusinessDay {
  open?: string;
  close?: string;
  closed?: boolean;
}

export type BusinessHours = Record<Weekday, BusinessDay>;

export interface LessonDuration {
  theory_default: number;
  practical_default: number;
}

export interface NotificationSettings {
  email_enabled: boolean;
  sms_enabled: boolean;
  // whole numbers; on the page, their fields' texts as typed until the save reads them
  remind_medical_expiry_days: number | string | null;
  remind_payment_due_days: number | string | null;
}

export interface InvoiceSettings {
  next_invoice_number: number | string | null;
  invoice_prefix: string;
  include_logo: boolean;
  footer_text: string;
}

export interface GroupSettings {
  max_students_per_group: number | string | null;
  auto_create_groups: boolean;
}

/**
 * The training order's limits on lessons, which the database holds on every write (a value it
 * cannot read as a number in range is the legal one). A value changes only when the law does.
 */
export interface TrainingRules {
  driving_hours_per_day: number | string | null;
  theory_hours_per_group_day: number | string | null;
  driving_hours_per_instructor_month: number | string | null;
  theory_before_driving: boolean;
  file_before_driving: boolean;
}

/** The order's values: the defaults, shown beside each setting. */
export const legalTrainingRules: Readonly<TrainingRules> = Object.freeze({
  driving_hours_per_day: 2,
  theory_hours_per_group_day: 5,
  driving_hours_per_instructor_month: 210,
  theory_before_driving: true,
  file_before_driving: true
});

/** The limits' ranges, as the database reads them. */
export const trainingRuleRanges = {
  driving_hours_per_day: { min: 0.5, max: 24 },
  theory_hours_per_group_day: { min: 0.5, max: 24 },
  driving_hours_per_instructor_month: { min: 1, max: 744 }
} as const;

export interface SchoolSettings {
  business_hours: BusinessHours;
  lesson_duration: LessonDuration;
  training_rules: TrainingRules;
  notifications: NotificationSettings;
  invoice_settings: InvoiceSettings;
  default_category: string;
  default_category_id: string;
  group_settings: GroupSettings;
}

const weekday = (): BusinessDay => ({ open: '08:00', close: '18:00', closed: false });

/** The built-in record. Read-only: use `mergeSchoolSettings(null)` for a copy to edit. */
export const defaultSchoolSettings: Readonly<SchoolSettings> = deepFreeze({
  business_hours: {
    monday: weekday(),
    tuesday: weekday(),
    wednesday: weekday(),
    thursday: weekday(),
    friday: weekday(),
    saturday: { open: '09:00', close: '14:00', closed: false },
    sunday: { open: '09:00', close: '14:00', closed: true }
  },
  lesson_duration: { theory_default: 2, practical_default: 1 },
  training_rules: { ...legalTrainingRules },
  notifications: {
    email_enabled: true,
    sms_enabled: false,
    remind_medical_expiry_days: 30,
    remind_payment_due_days: 7
  },
  invoice_settings: { next_invoice_number: 1, invoice_prefix: 'INV', include_logo: false, footer_text: '' },
  default_category: 'B',
  default_category_id: '',
  group_settings: { max_students_per_group: 30, auto_create_groups: true }
});

/** The choices of the lesson-length fields, value and label. */
export const theoryDurationOptions: ReadonlyArray<{ value: number; label: string }> = [
  { value: 1, label: '1 oră' },
  { value: 2, label: '2 ore' },
  { value: 3, label: '3 ore' },
  { value: 4, label: '4 ore' }
];

export const practicalDurationOptions: ReadonlyArray<{ value: number; label: string }> = [
  { value: 0.5, label: '0.5 ore (30 min)' },
  { value: 1, label: '1 oră' },
  { value: 1.5, label: '1.5 ore' },
  { value: 2, label: '2 ore' }
];

type Group =
  | 'business_hours'
  | 'lesson_duration'
  | 'training_rules'
  | 'notifications'
  | 'invoice_settings'
  | 'group_settings';
const GROUPS: readonly Group[] = [
  'business_hours',
  'lesson_duration',
  'training_rules',
  'notifications',
  'invoice_settings',
  'group_settings'
];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function deepFreeze<T>(value: T): T {
  if (isRecord(value)) {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

/** A deep copy of plain JSON data (no shared objects with the input). */
function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/**
 * The seven weekdays, each the stored day when it is an object (kept whole, as stored), else the
 * default day; any other stored key is not a day and is dropped. Any member of the school may
 * write the column, so a day may hold null or a text.
 */
function mergeBusinessHours(stored: Record<string, unknown>): BusinessHours {
  const hours = {} as BusinessHours;
  for (const day of weekdays) {
    const value = Object.hasOwn(stored, day) ? stored[day] : undefined;
    hours[day] = isRecord(value) ? (value as BusinessDay) : { ...defaultSchoolSettings.business_hours[day] };
  }
  return hours;
}

/**
 * A complete record from a stored `settings` value: each group is the default group with the
 * stored group's members laid over it (a stored member, or a stored day, replaces the default
 * whole; only the seven weekdays are days); the two category members fall back to "B" and empty; other members are dropped.
 * The result shares nothing with the input or the defaults.
 */
export function mergeSchoolSettings(stored: unknown): SchoolSettings {
  const result = copy(defaultSchoolSettings) as SchoolSettings;
  if (stored === null || stored === undefined || !isRecord(stored)) return result;
  const own = copy(stored);
  for (const group of GROUPS) {
    const storedGroup = own[group];
    if (!isRecord(storedGroup)) continue;
    if (group === 'business_hours') {
      result.business_hours = mergeBusinessHours(storedGroup);
      continue;
    }
    // Only the group's own members and nothing inherited: a stored "__proto__" key is data.
    const target = result[group] as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(storedGroup)) {
      Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
    }
  }
  result.default_category = nonEmptyText(own.default_category) ?? 'B';
  result.default_category_id = nonEmptyText(own.default_category_id) ?? '';
  return result;
}

/**
 * The default category of new students, from the settings as stored: the category named by
 * `default_category_id` when it is still active, else (no id stored) the oldest active category
 * with the code `default_category`; "" for none. `active` must be in the order of creation.
 */
export function defaultCategoryIdOf(stored: unknown, active: ReadonlyArray<{ id: string; code: string }>): string {
  const own = isRecord(stored) ? stored : {};
  const byId = nonEmptyText(own.default_category_id);
  if (byId) return active.some((c) => c.id === byId) ? byId : '';
  const byCode = nonEmptyText(own.default_category);
  return byCode ? (active.find((c) => c.code === byCode)?.id ?? '') : '';
}

/**
 * The record to save: `default_category` follows the chosen category when it is one of the
 * school's active categories; "no default category" clears it, so new students get none; a
 * category no longer offered keeps the previous code.
 */
export function settingsForSave(
  settings: SchoolSettings,
  activeCategories: ReadonlyArray<{ id: string; code: string }>
): SchoolSettings {
  const out = copy(settings);
  // the whole-number fields as read from their texts ("1.000" is a thousand); an empty one is null
  const whole = (v: number | string | null) => (typeof v === 'string' ? numberOfText(v, 0) : v);
  out.notifications.remind_medical_expiry_days = whole(out.notifications.remind_medical_expiry_days);
  out.notifications.remind_payment_due_days = whole(out.notifications.remind_payment_due_days);
  out.invoice_settings.next_invoice_number = whole(out.invoice_settings.next_invoice_number);
  out.group_settings.max_students_per_group = whole(out.group_settings.max_students_per_group);
  // the limits in hours, to the half hour ("2,5"); an empty one is the legal value
  const hours = (v: number | string | null, legal: number | string | null) =>
    (typeof v === 'string' ? numberOfText(v, 2) : v) ?? legal;
  for (const key of Object.keys(trainingRuleRanges) as (keyof typeof trainingRuleRanges)[]) {
    out.training_rules[key] = hours(out.training_rules[key], legalTrainingRules[key]);
  }
  const chosen = activeCategories.find((c) => c.id === out.default_category_id);
  if (chosen) out.default_category = chosen.code;
  else if (out.default_category_id === '') out.default_category = '';
  return out;
}
