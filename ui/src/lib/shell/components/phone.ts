// The phone field shows only the local digits; "+40" is drawn in front and is not typed.

export const phoneHint = 'Introduceți doar numărul local (ex: 712345678)';

/** The local digits the field keeps from what was typed or pasted. */
export function localDigitsFromTyped(text: string): string {
  let digits = text.replace(/\D/g, '');
  if (digits.startsWith('40')) digits = digits.slice(2);
  else if (digits.startsWith('0')) digits = digits.slice(1);
  return digits.slice(0, 9);
}

/** The field's value for its local digits: "+40…", or "" when there are none. */
export function phoneValueFromDigits(digits: string): string {
  return digits === '' ? '' : `+40${digits}`;
}

/** What the field shows for a value set from outside. */
export function localDigitsFromValue(value: string | null | undefined): string {
  const compact = (value ?? '').replace(/[\s-]/g, '');
  if (compact.startsWith('+40')) return compact.slice(3);
  if (compact.startsWith('40')) return compact.slice(2);
  if (compact.startsWith('0')) return compact.slice(1);
  return compact;
}
