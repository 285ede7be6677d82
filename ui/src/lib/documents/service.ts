/**
 * The documents service: the interface's one entry to document generation.
 *
 * It chooses between the two roads: inside the desktop window the host makes, stores and opens
 * the PDF files (its document commands); in a plain browser the page fills the template itself
 * and renders it with `htmlToPdfBlob`. It loads the templates from the interface's own assets,
 * refreshes the host's copies of the school's images before a document, makes documents again
 * from their snapshots, and reads and links the stored document rows.
 *
 * Reads answer {data, error} and never throw; generation, opening and downloading throw (a host
 * command's failure arrives as its plain message text and passes through unchanged).
 */
import type { WriteAuditLog } from '$lib/accounts/backend';
import type { Backend } from '$lib/accounts/client';
import type { DocumentTemplate, DocumentTemplateType, School, StudentDocument } from '$lib/accounts/rows';
import { downloadBlob } from '$lib/shell/download';
import { logger } from '$lib/shell/logger';
import type { Result } from '$lib/shell/result';
import { readAllPagesConcurrently } from '$lib/shell/paging';
import {
  buildDocumentDataMap,
  fillTemplate,
  recordedMapAsHtml,
  withDerivedKeys,
  withRequestFields,
  type InstructorData,
  type InvoiceData,
  type ProfessorData,
  type SchoolData,
  type DocumentDataMap,
  type StudentData,
  type VehicleNumbers
} from './dataMap';
import { DEFAULT_DOCUMENT_FILE_NAME, fileNameFromPath } from './names';
import { htmlToPdfBlob, type RenderOptions } from './pdfRenderer';
import { hasTemplateChanged, isValidSnapshot, type DocumentSnapshot } from './snapshot';
import { IMAGE_PLACEHOLDER_KEYS } from './templates';
import { isLandscapeTemplate, templateFiles, templatePath as pathOfTemplate } from './types';

export { downloadBlob };

/** A stored document with its type and template joined. */
export type DocumentRow = StudentDocument & {
  document_type: DocumentTemplateType | null;
  template: DocumentTemplate | null;
};

export interface RestrictionRow {
  template_type_id: string;
  category_id: string;
}

/** The school row and, after the image refresh, the paths of the host's copies of its images. */
export type SchoolRecord = School & {
  logo_cached_path?: string;
  director_signature_cached_path?: string;
  manager_signature_cached_path?: string;
  secretary_signature_cached_path?: string;
  stamp_cached_path?: string;
};

/** `cache_school_images`' answer. */
export interface CachedImagePaths {
  logo_path: string | null;
  director_signature_path: string | null;
  manager_signature_path: string | null;
  secretary_signature_path: string | null;
  stamp_path: string | null;
}

export interface DocumentPdfResult {
  filePath: string;
  isWebGenerated: boolean;
  blob?: Blob;
}

export interface RegenerationResult {
  blob: Blob;
  templateChanged: boolean;
  snapshot: DocumentSnapshot;
  filePath?: string;
}


/** The marker path of a document made in the web view; no host command accepts it. */
export const BROWSER_PATH_PREFIX = 'browser://';

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface DocumentsServiceDeps {
  client: Backend;
  getCurrentUserId: () => Promise<string>;
  writeAuditLog: WriteAuditLog;
  invoke: Invoke;
  isDesktopApp: () => boolean;
  /** Fetches from the interface's own origin (the templates). */
  fetch?: typeof fetch;
  render?: (html: string, options: RenderOptions) => Promise<Blob>;
  /** Opens an address in a new window or tab. */
  openWindow?: (url: string) => void;
}

/** The text of a failure: a plain text as it is, else its message, else its JSON form. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

const DOCUMENT_COLUMNS = '*, document_type:document_template_types(*), template:document_templates(*)';

/** The part of a path after its last "/", or the whole path when that part is empty. */
function templateName(path: string): string {
  const last = path.slice(path.lastIndexOf('/') + 1);
  return last === '' ? path : last;
}

const isWebAddress = (path: string) => path.startsWith('blob:') || path.startsWith('http');

function blobAsBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error('Could not read the PDF'));
    reader.onload = () => {
      const url = String(reader.result ?? '');
      let base64 = url.slice(url.indexOf(',') + 1);
      base64 = base64.replace(/^data:application\/pdf;base64,/, '');
      resolve(base64);
    };
    reader.readAsDataURL(blob);
  });
}

export function createDocumentsService(deps: DocumentsServiceDeps) {
  const { client, invoke } = deps;
  const fetchAsset = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));
  const render = deps.render ?? htmlToPdfBlob;
  const openWindow = deps.openWindow ?? ((url: string) => void window.open(url, '_blank'));

  /** Template file name → text; the templates cannot change while the interface runs. */
  const templateTextCache = new Map<string, string>();

  function isDesktopApp(): boolean {
    if (typeof window === 'undefined') return false;
    return deps.isDesktopApp();
  }

  async function loadTemplate(path: string): Promise<string> {
    const name = templateName(path);
    const cached = templateTextCache.get(name);
    if (cached !== undefined) return cached;
    try {
      const response = await fetchAsset(pathOfTemplate(name));
      if (!response.ok) throw new Error(`Failed to load template: ${response.status} ${response.statusText}`);
      const text = await response.text();
      templateTextCache.set(name, text);
      return text;
    } catch (e) {
      throw new Error(`Failed to load template '${name}': ${failureText(e)}`);
    }
  }

  async function ensureSchoolImagesCached(school: School): Promise<SchoolRecord> {
    if (!isDesktopApp()) return school;
    const urls = {
      logo_url: school.logo_url,
      director_signature_url: school.director_signature_url,
      manager_signature_url: school.manager_signature_url,
      secretary_signature_url: school.secretary_signature_url,
      school_stamp_url: school.school_stamp_url
    };
    const orNull = (v: string | null | undefined) => (v ? v : null);
    try {
      logger.log('[ensureSchoolImagesCached] Input URLs:', urls);
      const paths = await invoke<CachedImagePaths>('cache_school_images', {
        schoolId: school.id,
        logoUrl: orNull(urls.logo_url),
        directorSignatureUrl: orNull(urls.director_signature_url),
        managerSignatureUrl: orNull(urls.manager_signature_url),
        secretarySignatureUrl: orNull(urls.secretary_signature_url),
        stampUrl: orNull(urls.school_stamp_url)
      });
      logger.log('[ensureSchoolImagesCached] Cached paths:', paths);
      const record: SchoolRecord = { ...school };
      const pairs: [keyof CachedImagePaths, keyof SchoolRecord][] = [
        ['logo_path', 'logo_cached_path'],
        ['director_signature_path', 'director_signature_cached_path'],
        ['manager_signature_path', 'manager_signature_cached_path'],
        ['secretary_signature_path', 'secretary_signature_cached_path'],
        ['stamp_path', 'stamp_cached_path']
      ];
      for (const [from, to] of pairs) {
        const value = paths?.[from];
        if (typeof value === 'string' && value !== '') (record as unknown as Record<string, unknown>)[to] = value;
      }
      return record;
    } catch (e) {
      console.warn('Failed to cache school images, generating without images:', e);
      return school;
    }
  }

  async function renderPdfInBrowser(
    html: string,
    { templatePath = '', outputFilename = DEFAULT_DOCUMENT_FILE_NAME }: { templatePath?: string; outputFilename?: string } = {}
  ): Promise<Blob> {
    return render(html, {
      orientation: isLandscapeTemplate(templatePath) ? 'landscape' : 'portrait',
      filename: outputFilename
    });
  }

  async function generateDocumentPdf(
    templatePath: string,
    outputPath: string,
    student: StudentData,
    school: SchoolData | SchoolRecord,
    invoice?: InvoiceData | null,
    fieldMappings: Record<string, string> = {},
    instructor?: InstructorData | null,
    professor?: ProfessorData | null,
    vehicles?: VehicleNumbers | null,
    dataMap?: DocumentDataMap
  ): Promise<DocumentPdfResult> {
    // The one map of the document, as its snapshot records it (the caller passes the map it
    // recorded); both roads fill the template from it.
    const mapOf = () =>
      dataMap ?? withRequestFields(buildDocumentDataMap(student, school as SchoolData, invoice, instructor, professor, vehicles), fieldMappings);
    if (isDesktopApp()) {
      const vehicle = vehicles?.vehicle ? { registration_number: vehicles.vehicle } : null;
      const trailer = vehicles?.trailer ? { registration_number: vehicles.trailer } : null;
      // The host fills its built-in copy of the template with `dataMap`, HTML text as it stands;
      // of the records it reads only the student's folder and the school's cached images.
      const filePath = await invoke<string>('generate_document_pdf', {
        request: {
          templatePath,
          outputPath,
          student,
          school,
          invoice: invoice ?? null,
          instructor: instructor ?? null,
          professor: professor ?? null,
          vehicle,
          trailer,
          fieldMappings,
          dataMap: mapOf()
        }
      });
      return { filePath, isWebGenerated: false };
    }
    try {
      const text = await loadTemplate(templatePath);
      const map = mapOf();
      // Only the host has the school's images: a page made here leaves their places empty.
      const images = Object.fromEntries(IMAGE_PLACEHOLDER_KEYS.map((key) => [key, '']));
      const html = fillTemplate(fillTemplate(text, map), images);
      const blob = await renderPdfInBrowser(html, { templatePath, outputFilename: outputPath });
      return { filePath: BROWSER_PATH_PREFIX + outputPath, blob, isWebGenerated: true };
    } catch (e) {
      throw new Error(`Failed to generate PDF: ${failureText(e)}`);
    }
  }

  async function savePdfAndOpen(blob: Blob, fileName: string): Promise<void> {
    if (isDesktopApp()) {
      const pdfBase64 = await blobAsBase64(blob);
      await invoke('save_and_open_pdf', { pdfBase64, filename: fileName });
      return;
    }
    openWindow(URL.createObjectURL(blob));
  }

  async function openDocument(filePath: string): Promise<unknown> {
    if (isDesktopApp()) return invoke('open_document', { filePath });
    if (isWebAddress(filePath)) openWindow(filePath);
    else if (filePath.startsWith(BROWSER_PATH_PREFIX)) console.warn('Cannot open browser-generated PDF without blob reference');
    return undefined;
  }

  async function downloadDocumentFile(filePath: string, blob?: Blob | null): Promise<string | undefined> {
    if (isDesktopApp()) return invoke<string>('download_document', { filePath });
    const name = fileNameFromPath(filePath);
    if (blob) {
      downloadBlob(blob, name);
    } else if (isWebAddress(filePath)) {
      const response = await fetchAsset(filePath);
      // An error page is not the document: saving it would report a download that did not happen.
      if (!response.ok) throw new Error(`Failed to download document: ${response.status} ${response.statusText}`);
      downloadBlob(await response.blob(), name);
    }
    return undefined;
  }

  async function regenerateFromSnapshot(
    document: Pick<StudentDocument, 'metadata' | 'document_name'> & { document_type?: { name?: string | null } | null }
  ): Promise<RegenerationResult> {
    const snapshot = document.metadata;
    if (!isValidSnapshot(snapshot)) throw new Error('Document does not have a valid snapshot for regeneration');
    const typeName = snapshot.template.type_name || document.document_type?.name || '';
    const file = typeName ? templateFiles[typeName] : undefined;
    if (!file) throw new Error(`Unknown template type: ${typeName || 'undefined'}`);
    const text = await loadTemplate(pathOfTemplate(file));
    const templateChanged = await hasTemplateChanged(text, snapshot);
    // The stored record is filled as text, never as markup of its writer's choosing; keys that
    // later templates derive from its values are added to the escaped map.
    const html = fillTemplate(text, withDerivedKeys(recordedMapAsHtml(snapshot.dataMap)));
    const outputFilename = document.document_name || DEFAULT_DOCUMENT_FILE_NAME;
    if (isDesktopApp()) {
      const filePath = await invoke<string>('generate_pdf_from_html', {
        htmlContent: html,
        templateFilename: file,
        outputFilename
      });
      return { blob: new Blob([], { type: 'application/pdf' }), templateChanged, snapshot, filePath };
    }
    const blob = await renderPdfInBrowser(html, { templatePath: file, outputFilename });
    return { blob, templateChanged, snapshot };
  }

  async function fetchEnrollmentDocuments(schoolId: string, enrollmentId: string): Promise<Result<DocumentRow[]>> {
    try {
      // Read through the link table, page by page: an enrolment may hold any number of
      // documents, and naming their ids in the address would outgrow what a server accepts.
      const rows = await readAllPagesConcurrently<DocumentRow & { document_enrollments?: unknown }>((from, to, withCount) =>
        client
          .from('student_documents')
          .select(`${DOCUMENT_COLUMNS}, document_enrollments!inner(enrollment_id)`, withCount ? { count: 'exact' } : undefined)
          .eq('document_enrollments.enrollment_id', enrollmentId)
          .eq('school_id', schoolId)
          .is('deleted_at', null)
          .order('generated_at', { ascending: false })
          .order('id', { ascending: true })
          .range(from, to)
      );
      return { data: rows.map(({ document_enrollments: _links, ...row }) => row as DocumentRow), error: null };
    } catch (error) {
      console.error('Error fetching documents for enrollment:', error);
      return { data: null, error };
    }
  }

  async function fetchStudentLevelDocuments(schoolId: string, studentId: string): Promise<Result<DocumentRow[]>> {
    try {
      const rows = await readAllPagesConcurrently<DocumentRow>((from, to, withCount) =>
        client
          .from('student_documents')
          .select(DOCUMENT_COLUMNS, withCount ? { count: 'exact' } : undefined)
          .eq('school_id', schoolId)
          .eq('student_id', studentId)
          .eq('is_student_level', true)
          .is('deleted_at', null)
          .order('generated_at', { ascending: false })
          .order('id', { ascending: true })
          .range(from, to)
      );
      return { data: rows, error: null };
    } catch (error) {
      console.error('Error fetching student-level documents:', error);
      return { data: null, error };
    }
  }

  async function linkDocumentToEnrollments(
    schoolId: string,
    documentId: string,
    enrollmentIds: string[]
  ): Promise<{ error: unknown }> {
    try {
      const userId = await deps.getCurrentUserId();
      const removed = await client.from('document_enrollments').delete().eq('document_id', documentId);
      if (removed.error) throw removed.error;
      if (enrollmentIds.length > 0) {
        const rows = enrollmentIds.map((enrollment_id) => ({ school_id: schoolId, document_id: documentId, enrollment_id }));
        const added = await client.from('document_enrollments').insert(rows);
        if (added.error) throw added.error;
      }
      await deps.writeAuditLog(schoolId, userId, 'document_enrollments', documentId, 'update', null, {
        enrollment_ids: enrollmentIds
      });
      return { error: null };
    } catch (error) {
      console.error('Error linking document to enrollments:', error);
      return { error };
    }
  }

  /**
   * Stores a generated document's row together with its links to `enrollmentIds`, in one
   * transaction: when a link cannot be written, no row is left behind (a document of an
   * enrolment without its link is listed in no section and cannot be deleted from the tab).
   * Answers the stored row. The links are written to the audit log as `linkDocumentToEnrollments`
   * writes them.
   */
  async function recordLinkedDocument(
    schoolId: string,
    row: Record<string, unknown>,
    enrollmentIds: string[]
  ): Promise<Result<StudentDocument>> {
    try {
      const { data, error } = await client.rpc('record_document_with_links', {
        p_document: row,
        p_enrollment_ids: enrollmentIds
      });
      if (error) return { data: null, error };
      if (!data) return { data: null, error: new Error('Eroare necunoscută') };
      const stored = data as StudentDocument;
      if (enrollmentIds.length > 0) {
        try {
          const userId = await deps.getCurrentUserId();
          await deps.writeAuditLog(schoolId, userId, 'document_enrollments', stored.id, 'update', null, {
            enrollment_ids: enrollmentIds
          });
        } catch (failure) {
          // the document and its links stand; only the audit entry is missing
          console.error('Error writing the audit entry of the document links:', failure);
        }
      }
      return { data: stored, error: null };
    } catch (error) {
      return { data: null, error };
    }
  }

  async function fetchTemplateCategoryRestrictions(schoolId: string): Promise<Result<RestrictionRow[]>> {
    try {
      const { data, error } = await client
        .from('template_category_restrictions')
        .select('template_type_id, category_id')
        .eq('school_id', schoolId);
      if (error) throw error;
      return { data: (data ?? []) as RestrictionRow[], error: null };
    } catch (error) {
      console.error('Error fetching template category restrictions:', error);
      return { data: null, error };
    }
  }

  return {
    isDesktopApp,
    loadTemplate,
    ensureSchoolImagesCached,
    generateDocumentPdf,
    renderPdfInBrowser,
    savePdfAndOpen,
    openDocument,
    downloadDocumentFile,
    regenerateFromSnapshot,
    fetchEnrollmentDocuments,
    fetchStudentLevelDocuments,
    linkDocumentToEnrollments,
    recordLinkedDocument,
    fetchTemplateCategoryRestrictions
  };
}

export type DocumentsService = ReturnType<typeof createDocumentsService>;
