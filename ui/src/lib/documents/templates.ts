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

/** The most copies a repeated block of a template is made into. */
export const REPEAT_LIMIT = 500;

const REPEAT_BLOCK = /<!--repeat:([A-Za-z_][A-Za-z0-9_.]*):(\d+)-->([\s\S]*?)<!--\/repeat:\1-->/g;

const escapeForPattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * A template's repeated blocks written out. A block `<!--repeat:NAME:MIN-->…<!--/repeat:NAME-->`
 * is made into as many copies as the map's `NAME.count` says, at least MIN and at most
 * `REPEAT_LIMIT`; in the k-th copy `{{#}}` is k and a placeholder `{{NAME.#.FIELD}}` is
 * `{{NAME.k.FIELD}}` when the map has that key, else nothing (a row without data prints blank).
 * The markers go. A text without blocks comes back unchanged.
 */
export function expandRepeats(templateText: string, has: (key: string) => boolean, valueOf: (key: string) => string | undefined): string {
  return templateText.replace(REPEAT_BLOCK, (_all, name: string, min: string, body: string) => {
    const wanted = Number.parseInt(valueOf(`${name}.count`) ?? '', 10);
    const count = Math.min(REPEAT_LIMIT, Math.max(Number(min), Number.isFinite(wanted) ? wanted : 0));
    const field = new RegExp(`\\{\\{${escapeForPattern(name)}\\.#\\.([A-Za-z0-9_.]+)\\}\\}`, 'g');
    let out = '';
    for (let k = 1; k <= count; k++) {
      out += body
        .replace(field, (_p, f: string) => (has(`${name}.${k}.${f}`) ? `{{${name}.${k}.${f}}}` : ''))
        .replaceAll('{{#}}', String(k));
    }
    return out;
  });
}

/** The `NAME.count` keys of a template's repeated blocks. */
export function repeatCountKeys(templateText: string): string[] {
  return [...new Set([...templateText.matchAll(REPEAT_BLOCK)].map((m) => `${m[1]}.count`))];
}

/** `expandRepeats` over a data map. */
export function expandRepeatsWith(templateText: string, map: Readonly<Record<string, string>>): string {
  return expandRepeats(
    templateText,
    (key) => Object.hasOwn(map, key),
    (key) => (Object.hasOwn(map, key) ? map[key] : undefined)
  );
}
