// A report page's load: every section read at once, each failing alone.
import { getErrorMessage } from '$lib/shell/errors';

export const SECTION_FAILED_MESSAGE = 'Datele nu au putut fi încărcate.';
export const UNKNOWN_ERROR = 'Eroare necunoscută.';

export type SectionReads = Record<string, () => Promise<unknown>>;

export type SectionResults<R extends SectionReads> = {
  [K in keyof R]: { ok: true; value: Awaited<ReturnType<R[K]>> } | { ok: false; error: string };
};

/** Waits until every read has answered; a failed one gets its Romanian error text and is logged. */
export async function loadSections<R extends SectionReads>(reads: R): Promise<SectionResults<R>> {
  const keys = Object.keys(reads) as (keyof R)[];
  const settled = await Promise.allSettled(keys.map((k) => Promise.resolve().then(() => reads[k]())));
  const out = {} as Record<keyof R, unknown>;
  settled.forEach((s, i) => {
    if (s.status === 'fulfilled') out[keys[i]] = { ok: true, value: s.value };
    else {
      console.error('Reports query failed:', s.reason);
      out[keys[i]] = { ok: false, error: getErrorMessage(s.reason, UNKNOWN_ERROR) };
    }
  });
  return out as SectionResults<R>;
}

/** The first non-empty error text in the page's order of sections. */
export function firstError(errors: Record<string, string>, order: readonly string[]): string {
  for (const k of order) if (errors[k]) return errors[k];
  return '';
}

/** Each section's error text: '' for a section that was read. */
export function sectionErrors<R extends SectionReads>(results: SectionResults<R>): Record<keyof R, string> {
  const errors = {} as Record<keyof R, string>;
  for (const k of Object.keys(results) as (keyof R)[]) {
    const r = results[k];
    errors[k] = r.ok ? '' : r.error;
  }
  return errors;
}
