/**
 * Placeholders of the document templates.
 *
 * A placeholder is a data-map key in double braces ("{{student.full_name}}"); the fillers also
 * accept the single-brace form. A key begins with a letter or "_" and goes on with letters,
 * digits, "_" and ".".
 */

/** One or two "{", a key, one or two "}" — the way snapshots find the keys of a template. */
export const PLACEHOLDER_PATTERN = /\{\{?([A-Za-z_][A-Za-z0-9_.]*)\}\}?/g;

/** A text that can be a placeholder's key. */
export const PLACEHOLDER_KEY = /^[A-Za-z_][A-Za-z0-9_.]*$/;

/** The five image placeholders, which only the desktop host fills (with the school's images). */
export const IMAGE_PLACEHOLDER_KEYS = [
  'school.logo_img',
  'school.director_signature_img',
  'school.manager_signature_img',
  'school.secretary_signature_img',
  'school.stamp_img'
] as const;

/** The keys whose values carry their own markup and are inserted without escaping. */
export const MARKUP_KEYS = ['student.address_full_labels', 'student.previous_name_section'] as const;

/**
 * The distinct placeholder keys of a template text, lower-cased, in order of first occurrence.
 */
export function placeholderKeys(templateText: string): string[] {
  const seen = new Set<string>();
  for (const match of templateText.matchAll(PLACEHOLDER_PATTERN)) seen.add(match[1].toLowerCase());
  return [...seen];
}
