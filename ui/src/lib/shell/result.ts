/** What a read or a write of the back end answers: its data, or the error it failed with, never both. */
export type Result<T, E = unknown> = { data: T; error: null } | { data: null; error: E };

/** The Result of a query's answer: its error when there is one, else its data (null when none came). */
export function asResult<T>(data: unknown, error: unknown): Result<T> {
  return error ? { data: null, error } : { data: (data ?? null) as T, error: null };
}
