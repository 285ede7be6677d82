// Texts, badges and form checks of the series and group pages.
import { formatDateRo, numberOfText } from '$lib/shell/format';

export interface Badge {
  label: string;
  classes: string;
}

const grey = 'bg-gray-100 text-gray-800';

const seriesBadges: Readonly<Record<string, Badge>> = {
  active: { label: 'Activă', classes: 'bg-green-100 text-green-800' },
  archived: { label: 'Arhivată', classes: grey }
};

const groupBadges: Readonly<Record<string, Badge>> = {
  active: { label: 'Activă', classes: 'bg-green-100 text-green-800' },
  completed: { label: 'Finalizată', classes: 'bg-blue-100 text-blue-800' },
  archived: { label: 'Arhivată', classes: grey }
};

/** The status pill of a series; an unknown status is shown as stored, in grey. */
export function seriesStatusBadge(status: string | null | undefined): Badge {
  const s = status ?? '';
  return Object.hasOwn(seriesBadges, s) ? seriesBadges[s] : { label: s, classes: grey };
}

export function groupStatusBadge(status: string | null | undefined): Badge {
  const s = status ?? '';
  return Object.hasOwn(groupBadges, s) ? groupBadges[s] : { label: s, classes: grey };
}

/** dd.mm.yyyy, or "-" for no date. */
export function shownDate(date: string | null | undefined): string {
  return formatDateRo(date) || '-';
}

/** The start date, and " - " with the end date when there is one. */
export function periodText(start: string | null | undefined, end: string | null | undefined): string {
  return end ? `${shownDate(start)} - ${shownDate(end)}` : shownDate(start);
}

export function personName(p: { first_name?: string | null; last_name?: string | null } | null | undefined): string {
  if (!p) return '';
  return [p.first_name ?? '', p.last_name ?? ''].join(' ').trim();
}

export function archiveSeriesMessage(name: string): string {
  return `Sigur doriți să arhivați seria "${name}"?`;
}

export function archiveGroupMessage(name: string, studentCount: number | null | undefined): string {
  const n = studentCount ?? 0;
  if (n > 0) {
    const word = n === 1 ? 'cursant' : 'cursanți';
    return `Grupa "${name}" are ${n} ${word}. Arhivarea îi va scoate din grupă (rămân înscriși, fără grupă).`;
  }
  return `Sigur doriți să arhivați grupa "${name}"?`;
}

export function completeGroupMessage(name: string): string {
  return `Sigur doriți să marcați grupa "${name}" ca finalizată?`;
}

/** The codes of the loaded categories, each once, in the order they first appear. */
export function distinctCategoryCodes(categories: ReadonlyArray<{ code: string }>): string[] {
  const seen = new Set<string>();
  for (const c of categories) if (c.code) seen.add(c.code);
  return [...seen];
}

export const END_BEFORE_START = 'Data de sfârșit nu poate fi înainte de data de început';
export const START_REQUIRED = 'Data de început este obligatorie';

export interface SeriesFields {
  name: string;
  category: string;
  startDate: string;
  endDate: string;
}

/** The first problem of the series form, or null. */
export function seriesFormError(f: SeriesFields): string | null {
  if (f.name.trim() === '') return 'Numele seriei este obligatoriu';
  if (!f.category) return 'Categoria este obligatorie';
  if (!f.startDate) return START_REQUIRED;
  if (f.endDate && f.endDate < f.startDate) return END_BEFORE_START;
  return null;
}

export interface GroupFields {
  startDate: string;
  endDate: string;
  /** The capacity field: empty (no capacity) or the number typed. */
  maxCapacity: number | string | null | undefined;
}

/**
 * The capacity to store: null for an empty field; NaN for a text that is no whole number ("3O",
 * "30 locuri", "2,5"), so that the form's check refuses it instead of storing no limit.
 */
export function capacityValue(raw: GroupFields['maxCapacity']): number | null {
  if (typeof raw === 'number') return raw;
  return numberOfText(raw, 0);
}

/** A capacity with decimals (or not a number at all): groups hold whole students. */
export const CAPACITY_NOT_WHOLE = 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100';

/** The first problem of the group form, or null. */
export function groupFormError(f: GroupFields): string | null {
  const capacity = capacityValue(f.maxCapacity);
  if (capacity !== null && !Number.isInteger(capacity)) return CAPACITY_NOT_WHOLE;
  if (capacity !== null && capacity < 1) return 'Capacitatea maximă trebuie să fie cel puțin 1';
  if (capacity !== null && capacity > 100) return 'Capacitatea maximă nu poate depăși 100';
  if (!f.startDate) return START_REQUIRED;
  if (f.endDate && f.endDate < f.startDate) return END_BEFORE_START;
  return null;
}

/** Not found on a series page: no row, an archived series, or an id that is no identifier. */
export const SERIES_NOT_FOUND = 'Serie nu a fost găsită';

export function isNotFoundCode(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return code === 'PGRST116' || code === '22P02';
}
