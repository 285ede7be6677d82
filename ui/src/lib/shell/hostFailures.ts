// What the window shows of a host failure. The host answers in English (for the log); the user
// reads a Romanian phrase and, for the causes we know, a Romanian reason. The English detail
// goes to the log only.

import { logger as defaultLogger, type Logger } from './logger';

export const noNetworkReason = 'Nu există conexiune la internet sau serverul nu răspunde.';
export const noPdfViewerReason = 'Nu este instalată nicio aplicație care să deschidă fișiere PDF.';
export const noFileReason = 'Fișierul nu mai există.';
export const retryReason = 'Vă rugăm să încercați din nou.';

const knownCauses: ReadonlyArray<readonly [RegExp, string]> = [
  [
    /resolve (?:host|proxy)|failed to connect|couldn't connect|could not connect|connection refused|timed? ?out|timeout was reached|network is unreachable|no route to host|ssl connect error|could not fetch a valid release json/i,
    noNetworkReason
  ],
  [/no application|xdg-open/i, noPdfViewerReason],
  [/no such file or directory/i, noFileReason]
];

export function detailOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

/** The Romanian reason of a host failure: a known cause, else a plea to try again. */
export function hostFailureReason(failure: unknown): string {
  const detail = detailOf(failure);
  for (const [pattern, reason] of knownCauses) if (pattern.test(detail)) return reason;
  return retryReason;
}

const romanianLetters = /[ăâîșşțţĂÂÎȘŞȚŢ]/;

/**
 * The reason to show for a failure that may come from the host or from our own Romanian code:
 * a Romanian text passes unchanged, a host text becomes its Romanian reason.
 */
export function shownFailureReason(failure: unknown): string {
  const detail = detailOf(failure);
  return romanianLetters.test(detail) ? detail : hostFailureReason(failure);
}

/**
 * `phrase` (a Romanian sentence start such as "Verificarea a eșuat: ") followed by the reason;
 * the host's own text is logged under `phrase`.
 */
export function hostFailureText(phrase: string, failure: unknown, logger: Pick<Logger, 'error'> = defaultLogger): string {
  logger.error(phrase.trim(), detailOf(failure));
  return phrase + hostFailureReason(failure);
}
