/**
 * What the user is told when a PDF was written but the system could not show it. The host's
 * commands that write into the Downloads folder (`generate_pdf_from_html`, `save_and_open_pdf`)
 * write first and open after, so their "Failed to open PDF: " failure means the file is there:
 * the message must say so, and where, rather than report a failed generation.
 */
import { detailOf, hostFailureReason, noPdfViewerReason } from '$lib/shell/hostFailures';

const OPEN_PDF_FAILED = 'Failed to open PDF: ';

/** Whether a failure of a Downloads-writing host command came after the PDF was written. */
export function isSavedButNotOpened(failure: unknown): boolean {
  return detailOf(failure).startsWith(OPEN_PDF_FAILED);
}

/** Why the written PDF was not shown, as a sentence of its own. */
export function notOpenedReason(failure: unknown): string {
  return hostFailureReason(failure) === noPdfViewerReason ? noPdfViewerReason : 'Fișierul nu a putut fi deschis automat.';
}

/**
 * "<saved> <where>. <why it was not shown>", e.g. "Chitanța a fost salvată în folderul
 * Descărcări: Chitanta_12_2025-03-01.pdf. Nu este instalată nicio aplicație care să deschidă
 * fișiere PDF." `saved` carries the noun and its agreement ("Documentul a fost salvat").
 */
export function savedNotOpenedText(saved: string, where: string, failure: unknown): string {
  return `${saved} ${where}. ${notOpenedReason(failure)}`;
}

const WRITTEN_FILE = /\nFile: ([^\n]*)$/;

/** The part of a path after its last slash or backslash. */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/**
 * The name of the file a "Failed to open PDF: " failure says was written (the host never
 * replaces a file in the Downloads folder, so it may be "Nume (1).pdf"); `asked` when it says none.
 */
export function writtenFileName(failure: unknown, asked: string): string {
  const written = WRITTEN_FILE.exec(detailOf(failure))?.[1];
  return written ? baseName(written) || asked : asked;
}

/** The place of a file written into the Downloads folder, named as the window names it. */
export const inDownloads = (fileName: string) => `în folderul Descărcări: ${fileName}`;

/** The place of a document written into the student's folder of generated documents. */
export const inGeneratedDocuments = (fileName: string) => `în dosarul documentelor generate: ${fileName}`;
