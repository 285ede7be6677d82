// The forms switch off the web view's own field checks (its bubbles speak English); this reads the
// same constraints (required, e-mail syntax, number bounds and steps, lengths) and says in
// Romanian what is wrong with the first field that breaks one.
//
// Amounts, percentages and counts are typed into text fields marked `data-decimals` (the web
// view's number field reads "2.850" as 2,85 and drops "12,25%" without a word); their text is read
// by `readNumber`, as a Romanian reader reads it, and checked against the field's min and max.

import { formatLimit, readNumber } from './format';

type Field = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** The field's name as its label shows it, without the required mark. */
function fieldName(field: Field): string {
  const label = field.labels?.[0]?.textContent ?? field.getAttribute('aria-label') ?? '';
  const text = label.replace(/\*/g, '').replace(/\s+/g, ' ').trim().replace(/:$/, '');
  return text || field.getAttribute('placeholder')?.trim() || 'Câmpul';
}

function decimalsOf(step: string): number {
  const dot = step.indexOf('.');
  return dot < 0 ? 0 : step.length - dot - 1;
}

export interface NumberRule {
  /** decimals the field keeps; 0 for a whole number */
  decimals: number;
  min?: number | null;
  max?: number | null;
}

/**
 * What is wrong with a number field's text, named by its label, or null (also for an empty
 * field: whether one may stay empty is the form's own rule).
 */
export function numberTextProblem(text: string | number | null | undefined, label: string, rule: NumberRule): string | null {
  const name = `„${label}”`;
  const r = readNumber(text, rule.decimals);
  if (!r.ok) {
    if (rule.decimals === 0) return `${name} trebuie să fie un număr întreg`;
    if (r.fault === 'decimals') return `${name} poate avea cel mult ${rule.decimals} zecimale`;
    const example = rule.decimals === 2 ? '2.850 sau 2.850,50' : `30 sau 33,${'3'.repeat(rule.decimals)}`;
    return `${name} trebuie să fie un număr, scris ca ${example}`;
  }
  if (r.value === null) return null;
  if (rule.min !== null && rule.min !== undefined && r.value < rule.min) return `${name} trebuie să fie cel puțin ${formatLimit(rule.min)}`;
  if (rule.max !== null && rule.max !== undefined && r.value > rule.max) return `${name} trebuie să fie cel mult ${formatLimit(rule.max)}`;
  return null;
}

function limitOf(text: string): number | null {
  return text.trim() === '' || !Number.isFinite(Number(text)) ? null : Number(text);
}

/** A number off its step grid (counted from the minimum, or 0), as the web view counts it. */
function offStep(field: Field): boolean {
  if (!(field instanceof HTMLInputElement) || field.type !== 'number' || field.value === '') return false;
  if (field.step === 'any') return false;
  const step = Number(field.step || '1');
  const value = Number(field.value);
  if (!(step > 0) || !Number.isFinite(value)) return false;
  const ratio = (value - (Number(field.min) || 0)) / step;
  return Math.abs(ratio - Math.round(ratio)) > 1e-7;
}

/** The Romanian message for one field, or null when it breaks none of its constraints. */
export function fieldProblem(field: Field): string | null {
  const v = field.validity;
  if (!v || field.disabled) return null;
  if (field instanceof HTMLInputElement && field.dataset.decimals !== undefined && !v.valueMissing) {
    return numberTextProblem(field.value, fieldName(field), {
      decimals: Number(field.dataset.decimals) || 0,
      min: limitOf(field.min),
      max: limitOf(field.max)
    });
  }
  const stepMismatch = v.stepMismatch || offStep(field);
  if (v.valid && !stepMismatch) return null;
  const name = `„${fieldName(field)}”`;
  if (v.valueMissing) {
    return field instanceof HTMLSelectElement ? `Alegeți o valoare pentru ${name}` : `${name} este obligatoriu`;
  }
  if (v.typeMismatch) return field.type === 'email' ? 'Format email invalid' : `${name} nu are forma cerută`;
  if (v.badInput) return `${name} trebuie să fie un număr`;
  const input = field as HTMLInputElement;
  if (v.rangeUnderflow) return `${name} trebuie să fie cel puțin ${formatLimit(Number(input.min))}`;
  if (v.rangeOverflow) return `${name} trebuie să fie cel mult ${formatLimit(Number(input.max))}`;
  if (stepMismatch) {
    const decimals = decimalsOf(input.step || '1');
    return decimals === 0 ? `${name} trebuie să fie un număr întreg` : `${name} poate avea cel mult ${decimals} zecimale`;
  }
  if (v.tooShort) return `${name} trebuie să aibă cel puțin ${input.minLength} caractere`;
  if (v.tooLong) return `${name} poate avea cel mult ${input.maxLength} caractere`;
  if (v.patternMismatch) return `${name} nu are forma cerută`;
  return `${name} nu este completat corect`;
}

/**
 * The first field of the form that breaks a constraint, with its message; the field gets the
 * focus, as the web view's own check would do. Null when every field is acceptable.
 */
export function formProblem(form: HTMLFormElement | null | undefined): string | null {
  return firstFieldProblem(form)?.message ?? null;
}

/** The same, with the field, for a form that shows the message at the field it is about. */
export function firstFieldProblem(form: HTMLFormElement | null | undefined): { field: Field; message: string } | null {
  if (!form) return null;
  for (const element of Array.from(form.elements)) {
    if (!(element instanceof HTMLInputElement || element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement)) {
      continue;
    }
    const message = fieldProblem(element);
    if (message) {
      element.focus();
      return { field: element, message };
    }
  }
  return null;
}
