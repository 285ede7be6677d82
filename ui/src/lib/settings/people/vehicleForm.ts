/** The vehicle dialog: its form, the registration-number rules, the checks and the written values. */
import type { Vehicle } from '$lib/accounts/rows';
import { categoryCodes, filterCategoryCodes } from '$lib/shell/categories';
import { isRomanianPlateFormat, isValidPlateNumber, normalizePlateNumber } from '$lib/shell/validators';
import { expiresSoon, isExpired, matchesSearch } from './expiry';
import type { VehicleValues } from './vehicles';

export interface VehicleForm {
  registration_number: string;
  make: string;
  model: string;
  year: number;
  /** "" for "Selectează categoria" */
  category: string;
  is_trailer: boolean;
  is_active: boolean;
  insurance_expiry: string;
  itp_expiry: string;
  personal_insurance_expiry: string;
  vignette_expiry: string;
  notes: string;
}

export const invalidPlateMessage = 'Număr de înmatriculare invalid (doar litere și cifre, ex: B-123-ABC)';

export function emptyVehicleForm(now: Date = new Date()): VehicleForm {
  return {
    registration_number: '',
    make: '',
    model: '',
    year: now.getFullYear(),
    category: 'B',
    is_trailer: false,
    is_active: true,
    insurance_expiry: '',
    itp_expiry: '',
    personal_insurance_expiry: '',
    vignette_expiry: '',
    notes: ''
  };
}

export function formFromVehicle(row: Vehicle, now: Date = new Date()): VehicleForm {
  return {
    registration_number: row.registration_number,
    make: row.make ?? '',
    model: row.model ?? '',
    year: row.year ?? now.getFullYear(),
    category: row.category ?? '',
    is_trailer: row.is_trailer,
    is_active: row.is_active,
    insurance_expiry: row.insurance_expiry ?? '',
    itp_expiry: row.itp_expiry ?? '',
    personal_insurance_expiry: row.personal_insurance_expiry ?? '',
    vignette_expiry: row.vignette_expiry ?? '',
    notes: row.notes ?? ''
  };
}

/**
 * The "An" choices: next year first, down to 34 years ago. A stored year outside that range is
 * kept among the choices, so that editing an older vehicle does not change its year.
 */
export function yearChoices(now: Date = new Date(), keep?: number | null): number[] {
  const first = now.getFullYear() + 1;
  const years = Array.from({ length: 36 }, (_, i) => first - i);
  if (typeof keep === 'number' && Number.isInteger(keep) && !years.includes(keep)) {
    years.push(keep);
    years.sort((a, b) => b - a);
  }
  return years;
}

/** The codes a vehicle may carry: the school's offers with their base codes, plus codes in use. */
export function vehicleCategoryChoices(offered: readonly string[], inUse: readonly (string | null | undefined)[]): string[] {
  return filterCategoryCodes(categoryCodes, offered, inUse, true);
}

export type PlateCheck =
  | { kind: 'invalid'; normalized: string }
  | { kind: 'confirm'; normalized: string }
  | { kind: 'ok'; normalized: string };

/**
 * The registration number's normal form and what the save does with it: refuse it, ask before
 * saving an unusual (foreign or old) number, or go on. An edited vehicle keeping its listed
 * number is not asked about again.
 */
export function checkPlate(typed: string, listedNumber: string | null = null): PlateCheck {
  const normalized = normalizePlateNumber(typed);
  if (!isValidPlateNumber(normalized)) return { kind: 'invalid', normalized };
  if (!isRomanianPlateFormat(normalized) && normalized !== listedNumber) return { kind: 'confirm', normalized };
  return { kind: 'ok', normalized };
}

export function unusualPlateQuestion(normalized: string) {
  return {
    title: 'Format neobișnuit',
    confirmLabel: 'Salvează oricum',
    message: `Numărul ${normalized} nu are formatul românesc (ex: B-123-ABC sau CJ-12-ABC).\nSalvați oricum (număr străin sau vechi)?`
  };
}

/** The insurance and ITP checks, in order; the first failure's text, or null. */
export function validateVehicleDates(form: VehicleForm, now: Date = new Date()): string | null {
  if (!form.insurance_expiry) return 'Data de expirare a asigurării este obligatorie';
  if (!form.itp_expiry) return 'Data de expirare a ITP este obligatorie';
  if (isExpired(form.insurance_expiry, now)) return 'Asigurarea este expirată';
  if (isExpired(form.itp_expiry, now)) return 'ITP este expirat';
  return null;
}

const trimmedOrNull = (text: string) => (text.trim() === '' ? null : text.trim());

export function vehicleValues(form: VehicleForm): VehicleValues {
  return {
    registration_number: form.registration_number.toUpperCase(),
    make: trimmedOrNull(form.make),
    model: trimmedOrNull(form.model),
    year: Number.isInteger(form.year) ? form.year : null,
    category: form.category || null,
    is_trailer: form.is_trailer,
    is_active: form.is_active,
    insurance_expiry: form.insurance_expiry || null,
    itp_expiry: form.itp_expiry || null,
    personal_insurance_expiry: form.personal_insurance_expiry || null,
    vignette_expiry: form.vignette_expiry || null,
    notes: form.notes.trim() === '' ? null : form.notes
  };
}

export type VehicleKind = 'all' | 'vehicles' | 'trailers';

export interface VehicleFilters {
  showInactive: boolean;
  search: string;
  category: string;
  kind: VehicleKind;
}

export function visibleVehicles(rows: readonly Vehicle[], filters: VehicleFilters): Vehicle[] {
  return rows.filter(
    (row) =>
      (filters.showInactive || row.is_active) &&
      matchesSearch(filters.search, [row.registration_number, row.make, row.model]) &&
      (filters.category === '' || row.category === filters.category) &&
      (filters.kind === 'all' || (filters.kind === 'trailers') === row.is_trailer)
  );
}

export function vehicleRowWarning(row: Vehicle, now: Date = new Date()): boolean {
  return expiresSoon([row.insurance_expiry, row.itp_expiry], now);
}
