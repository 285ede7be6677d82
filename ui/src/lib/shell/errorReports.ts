/**
 * Error-report facade.
 *
 * The interface hands errors for reporting here. No reporter is set up in this build, so the
 * facade reports nothing; it exists so that callers (settings pages, the analytics consent
 * revocation) have one stable place to call, and so that a reporter can be added later behind
 * the school's consent to error reports without touching them. The consent is asked of the
 * function handed to `initSentry` (the analytics service's `isErrorReportingEnabled`), so this
 * module depends on nothing of the analytics. None of the operations ever throws.
 */

let reporterActive = false;
let consented: () => boolean = () => false;

/**
 * Starts the interface's error reporter; `consent` answers whether the school agreed to error
 * reports at the moment of a report. No reporter is configured: nothing else is set up.
 */
export function initSentry(consent: () => boolean = () => false): void {
  consented = consent;
  // Deliberately no reporter: the interface sends no error reports of its own.
}

/**
 * Reports an error when a reporter is active and the school consented to error reports.
 * With no reporter set up this sends nothing.
 */
export function captureException(error: unknown, extra?: Record<string, unknown>): void {
  try {
    if (!reporterActive || !consented()) return;
    // A reporter would send `error` with `extra` here (personal data masked).
    void error;
    void extra;
  } catch {
    // Reporting must never disturb the caller.
  }
}

/** Flushes and closes an active reporter; otherwise does nothing. */
export function disableSentry(): void {
  try {
    if (!reporterActive) return;
    reporterActive = false;
  } catch {
    // ignore
  }
}
