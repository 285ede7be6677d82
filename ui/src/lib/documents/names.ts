/**
 * Names of the PDF files made from templates.
 *
 * A document generated from the student file is named
 *   Last_First_BaseName_YYYYMMDD_code.pdf
 * where Last and First are the student's names reduced to ASCII, BaseName comes from the
 * document type, the date is the local day of generation and the code is the first eight
 * hexadecimal digits of a fresh random UUID, so two documents made the same day differ.
 */

import { getDocumentBaseName } from './types';

/** Name used when a file has to be saved or regenerated without a name of its own. */
export const DEFAULT_DOCUMENT_FILE_NAME = 'document.pdf';

const COMBINING_MARKS = /[\u0300-\u036f]/g;
const NOT_ASCII_ALNUM = /[^A-Za-z0-9]/gu;

/**
 * A name reduced to ASCII letters and digits: diacritics are dropped (Ș→S, ț→t, ă→a) and
 * every other character becomes one "_" (nothing is trimmed or collapsed). The match is by
 * code point, so a character outside the BMP also gives a single "_".
 */
export function fileNamePart(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').replace(NOT_ASCII_ALNUM, '_');
}

/** The local calendar day of a moment as eight digits, year first (20250314). */
export function fileNameDate(moment: Date): string {
  const y = String(moment.getFullYear()).padStart(4, '0');
  const m = String(moment.getMonth() + 1).padStart(2, '0');
  const d = String(moment.getDate()).padStart(2, '0');
  return `${y}${m}${d}`;
}

/** Eight lower-case hexadecimal digits from a new random version-4 UUID. */
export function newFileNameCode(): string {
  return crypto.randomUUID().slice(0, 8).toLowerCase();
}

export interface DocumentFileNameInput {
  lastName: string;
  firstName: string;
  /** The document type key; a key without a base name is used as it is. */
  typeKey: string;
  /** The moment of generation; now when omitted. */
  at?: Date;
  /** The distinguishing code; a fresh one when omitted. */
  code?: string;
}

/** File name of a document generated from the student file. */
export function documentFileName(input: DocumentFileNameInput): string {
  const at = input.at ?? new Date();
  const code = input.code ?? newFileNameCode();
  return [
    fileNamePart(input.lastName),
    fileNamePart(input.firstName),
    getDocumentBaseName(input.typeKey),
    fileNameDate(at),
    code
  ].join('_') + '.pdf';
}

const GENERATED_SUFFIX = /_\d{8}_[0-9a-f]{8}\.pdf$/;

/**
 * The readable part of a generated document's name: the trailing "_YYYYMMDD_code.pdf" removed.
 * A name of another shape is returned unchanged.
 */
export function stripGeneratedSuffix(fileName: string): string {
  return fileName.replace(GENERATED_SUFFIX, '');
}

/** The part of a stored path after its last "/", or "document.pdf" when that part is empty. */
export function fileNameFromPath(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name === '' ? DEFAULT_DOCUMENT_FILE_NAME : name;
}
