/**
 * Document types: each type key (the `name` of a `document_template_types` row) is tied to
 * its HTML template under "/templates/" and to the base name of the PDF files made from it.
 * The order of the entries is the order in which lists built from these tables are shown.
 */

export type DocumentTypeKey =
  | 'data_processing_agreement'
  | 'enrollment_application'
  | 'training_contract'
  | 'supplementary_hours_contract'
  | 'chief_service_request'
  | 'training_records'
  | 'student_logbook'
  | 'criminal_record_consent'
  | 'exam_penalty_sheet'
  | 'payment_receipt';

/**
 * A read-only table keyed by type key. It has no prototype, so a text such as "toString" or
 * "__proto__" that is not a type key finds nothing instead of an inherited member.
 */
export type DocumentTable = Readonly<Partial<Record<string, string>>>;

function constantTable(entries: Record<DocumentTypeKey, string>): DocumentTable {
  return Object.freeze(Object.assign(Object.create(null) as Record<string, string>, entries));
}

/** Type key → bare file name of its template. */
export const templateFiles: DocumentTable = constantTable({
  data_processing_agreement: 'acord-prelucrare-date.html',
  enrollment_application: 'cerere-inscriere.html',
  training_contract: 'contract-scolarizare.html',
  supplementary_hours_contract: 'contract-ore-suplimentare.html',
  chief_service_request: 'cerere-sef-serviciu.html',
  training_records: 'fise-scolarizare.html',
  student_logbook: 'caiet-cursant.html',
  criminal_record_consent: 'formular-cazier.html',
  exam_penalty_sheet: 'fisa-penalizare-examen.html',
  payment_receipt: 'chitanta-plata.html'
});

/** Type key → base name of its PDF files (ASCII letters and underscores only). */
export const documentBaseNames: DocumentTable = constantTable({
  data_processing_agreement: 'Acord_Prelucrare_Date',
  enrollment_application: 'Cerere_Inscriere',
  training_contract: 'Contract_Scolarizare',
  supplementary_hours_contract: 'Contract_Ore_Suplimentare',
  chief_service_request: 'Cerere_Sef_Serviciu',
  training_records: 'Fise_Scolarizare',
  student_logbook: 'Caiet_Cursant',
  criminal_record_consent: 'Formular_Cazier',
  exam_penalty_sheet: 'Fisa_Penalizare_Examen',
  payment_receipt: 'Chitanta'
});

/** The folder under which the interface serves the templates and the host knows them. */
export const TEMPLATE_PATH_PREFIX = '/templates/';

/** The one template printed on landscape pages. */
export const LANDSCAPE_TEMPLATE_FILE = 'caiet-cursant.html';

/** The template file of a type, or undefined when the type has none. */
export function getTemplateFile(typeKey: string): string | undefined {
  return templateFiles[typeKey];
}

/** The base name of a type's files; a type without one is named by its key, unchanged. */
export function getDocumentBaseName(typeKey: string): string {
  return documentBaseNames[typeKey] ?? typeKey;
}

/** "/templates/" followed by the file name: how the interface fetches a template and asks the host for it. */
export function templatePath(fileName: string): string {
  return TEMPLATE_PATH_PREFIX + fileName;
}

/**
 * Landscape exactly when the part of the path after its last "/" is "caiet-cursant.html"
 * (same case, nothing appended); every other template prints in portrait.
 */
export function isLandscapeTemplate(path: string): boolean {
  return path.slice(path.lastIndexOf('/') + 1) === LANDSCAPE_TEMPLATE_FILE;
}
