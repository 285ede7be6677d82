// A typed text searched as a literal piece of a column's value through the back end's ILIKE.
import { foldForSearch } from './validators';

/**
 * The text as a literal ILIKE "contains" pattern inside a PostgREST `or` list: the pattern's own
 * characters are escaped and the value quoted, so commas, parentheses and dots add no condition.
 * The back end reads "*" as a wildcard and has no escape for it, so it goes as "_" (one
 * character) and the caller keeps only rows that really contain the text (`containsText`).
 */
export function containsPattern(text: string): string {
  return `"${likeContains(text).replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/**
 * The same "contains" pattern as SQL's ILIKE reads it (for a procedure's argument): the text's
 * "%", "_" and "\\" escaped, "*" as "_", as the back end makes of `containsPattern`'s value.
 */
export function likeContains(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`).replace(/\*/g, '_')}%`;
}

/** True when one of the values contains the text, letter case and the Romanian marks folded. */
export function containsText(values: ReadonlyArray<string | null | undefined>, text: string): boolean {
  const needle = foldForSearch(text);
  return values.some((v) => foldForSearch(v).includes(needle));
}
