/**
 * The state and operations of the student file's documents tab: loading the templates, the
 * student's enrolments and the stored documents, generating a document (host or browser road),
 * opening a stored one again from its snapshot, and deleting one.
 */
import { tick } from 'svelte';
import type { Backend } from '$lib/accounts/client';
import type { Category, School } from '$lib/accounts/rows';
import type { Enrollment } from '$lib/students/enrollments';
import { tabKey } from '$lib/students/fileTabs';
import { readStudentInvoices } from '$lib/finance/studentInvoices';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import type { Result } from '$lib/shell/result';
import { buildDocumentDataMap, documentDateOf, fillTemplate, withRequestFields } from '../dataMap';
import { notebookFields, type NotebookRow } from '../notebookRows';
import type { HeldHours } from '$lib/lessons/model';
import { NO_EXAMS, trainingFields, type ExamRecord, type TrainingFile } from '../trainingFields';
import { DEFAULT_DOCUMENT_FILE_NAME, documentFileName } from '../names';
import { shownFailureReason } from '$lib/shell/hostFailures';
import { baseName, inDownloads, inGeneratedDocuments, isSavedButNotOpened, savedNotOpenedText, writtenFileName } from '../opening';
import { BROWSER_PATH_PREFIX, type DocumentRow, type DocumentsService, type RestrictionRow } from '../service';
import { createDocumentSnapshot, DESKTOP_PLATFORM, getSnapshotStatus, WEB_PLATFORM } from '../snapshot';
import { templateFiles, templatePath } from '../types';
import {
  buildStudentRecord,
  instructorRecord,
  invoiceRecord,
  professorRecord,
  schoolForHost,
  vehicleNumbers,
  type TabContext,
  type TabTemplate
} from './records';

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface DocumentsTabDeps {
  client: Backend;
  documents: Pick<
    DocumentsService,
    | 'isDesktopApp'
    | 'loadTemplate'
    | 'ensureSchoolImagesCached'
    | 'generateDocumentPdf'
    | 'renderPdfInBrowser'
    | 'savePdfAndOpen'
    | 'openDocument'
    | 'downloadDocumentFile'
    | 'regenerateFromSnapshot'
    | 'fetchEnrollmentDocuments'
    | 'fetchStudentLevelDocuments'
    | 'linkDocumentToEnrollments'
    | 'recordLinkedDocument'
    | 'fetchTemplateCategoryRestrictions'
  >;
  fetchStudentEnrollments: (schoolId: string, studentId: string) => Promise<Result<Enrollment[]>>;
  getCurrentUserId: () => Promise<string>;
  /** The signed-in user's sign-in identity id (recorded in snapshots), or null. */
  authUserId: () => string | null;
  invoke: Invoke;
  toast: (message: string, kind?: 'info' | 'success' | 'error') => unknown;
  downloadBlob: (blob: Blob, fileName: string) => void;
}

export const GENERATE_FAILED = 'Eroare la generarea documentului: ';
export const INVOICES_UNREAD = 'Facturile și ratele cursantului nu au putut fi citite.';

/** Whether a template's text prints any of the invoice's fields (`{{invoice.…}}` or `{invoice.…}`). */
export function printsInvoice(text: string): boolean {
  return /\{\s*invoice\./.test(text);
}
export const LOAD_FAILED = 'Eroare la încărcarea documentelor: ';
/** The key of the general documents' section among `readFailures`. */
export const GENERAL_SECTION = 'general';
export const DOWNLOAD_FAILED = 'Eroare la descărcarea documentului: ';
export const RECORD_FAILED = 'Documentul a fost generat, dar nu a putut fi salvat în documentele cursantului: ';
export const SAVED = 'Documentul a fost salvat';

const LOCAL_PATH = /^(C:|\/Users|\/home)/;

export class DocumentsTab {
  templates = $state<TabTemplate[]>([]);
  enrollments = $state<Enrollment[]>([]);
  restrictions = $state<RestrictionRow[]>([]);
  documentsByEnrollment = $state<Record<string, DocumentRow[]>>({});
  generalDocuments = $state<DocumentRow[]>([]);
  /** Per section (an enrolment's id, or `GENERAL_SECTION`), why its documents could not be read. */
  readFailures = $state<Record<string, string>>({});
  loading = $state(false);
  generatingDocument = $state(false);
  selectedTemplateId = $state('');
  dialogOpen = $state(false);
  dialogEnrollment = $state<Enrollment | null>(null);
  downloadingDocId = $state<string | null>(null);
  loadedKey = $state('');

  constructor(
    private readonly deps: DocumentsTabDeps,
    private readonly context: () => TabContext
  ) {}

  private keyNow(): string {
    const ctx = this.context();
    return ctx.schoolId && ctx.student ? tabKey(ctx.schoolId, ctx.student.id) : '';
  }

  /** Forgets what was loaded for another school or student. */
  reset(): void {
    this.templates = [];
    this.enrollments = [];
    this.restrictions = [];
    this.documentsByEnrollment = {};
    this.generalDocuments = [];
    this.readFailures = {};
    this.dialogOpen = false;
    this.dialogEnrollment = null;
    this.loadedKey = '';
  }

  /** Whether the tab, being shown, should read its data now. */
  needsLoad(): boolean {
    const key = this.keyNow();
    return key !== '' && !this.loading && this.loadedKey !== key;
  }

  async loadDocuments(): Promise<void> {
    const ctx = this.context();
    if (!ctx.schoolId) {
      logger.log('school_id not yet available, deferring document load');
      return;
    }
    const key = tabKey(ctx.schoolId, ctx.student.id);
    const current = () => this.keyNow() === key;
    this.loading = true;
    try {
      const [templates, enrollments, restrictions] = await Promise.all([
        this.deps.client
          .from('document_templates')
          .select('*, template_type:document_template_types(name, description, display_context)')
          .or(`school_id.is.null,school_id.eq.${ctx.schoolId}`)
          .eq('is_active', true)
          .is('deleted_at', null)
          .order('display_order', { ascending: true }),
        this.deps.fetchStudentEnrollments(ctx.schoolId, ctx.student.id),
        this.deps.documents.fetchTemplateCategoryRestrictions(ctx.schoolId)
      ]);
      if (!current()) return;
      const failure = templates.error ?? enrollments.error;
      if (failure) {
        console.error('Error loading documents:', failure);
        this.deps.toast(LOAD_FAILED + getErrorMessage(failure, 'Eroare necunoscută'), 'error');
        this.templates = [];
        this.enrollments = [];
        this.restrictions = [];
        return;
      }
      this.templates = (templates.data ?? []) as TabTemplate[];
      this.enrollments = enrollments.data ?? [];
      this.restrictions = restrictions.data ?? [];
      await this.loadDocumentsByEnrollment(ctx.schoolId, ctx.student.id, current);
    } catch (failure) {
      if (!current()) return;
      console.error('Error loading documents:', failure);
      this.deps.toast(LOAD_FAILED + getErrorMessage(failure, 'Eroare necunoscută'), 'error');
    } finally {
      this.loading = false;
      if (current()) this.loadedKey = key;
    }
  }

  async loadDocumentsByEnrollment(schoolId: string, studentId: string, current: () => boolean = () => true): Promise<void> {
    const reads = await Promise.all(
      this.enrollments.map(async (e) => [e.id, await this.deps.documents.fetchEnrollmentDocuments(schoolId, e.id)] as const)
    );
    if (!current()) return;
    const byEnrollment: Record<string, DocumentRow[]> = {};
    const failures: Record<string, string> = {};
    for (const [id, result] of reads) {
      if (result.error) failures[id] = getErrorMessage(result.error, 'Eroare necunoscută');
      else if (result.data) byEnrollment[id] = result.data;
    }
    this.documentsByEnrollment = byEnrollment;
    const general = await this.deps.documents.fetchStudentLevelDocuments(schoolId, studentId);
    if (!current()) return;
    if (general.error) failures[GENERAL_SECTION] = getErrorMessage(general.error, 'Eroare necunoscută');
    this.generalDocuments = general.error ? [] : (general.data ?? []);
    this.readFailures = failures;
    // A section that could not be read must not pass for an empty one.
    const first = Object.values(failures)[0];
    if (first !== undefined) this.deps.toast(LOAD_FAILED + first, 'error');
  }

  openDialog(enrollment: Enrollment | null): void {
    this.dialogEnrollment = enrollment;
    this.dialogOpen = true;
  }

  closeDialog(): void {
    this.dialogOpen = false;
  }

  /**
   * What the database counts of the student's held lessons for the enrolment (for all of them
   * for a document of no enrolment): the hours, and for the notebook its rows. A failed read
   * fails the document: an empty log is no true notebook.
   */
  private async readHeld(
    schoolId: string,
    studentId: string,
    enrollment: Enrollment | null,
    notebook: boolean
  ): Promise<{ hours: Pick<HeldHours, 'theory_hours' | 'practical_hours'>; rows: NotebookRow[] }> {
    const [hours, rows] = await Promise.all([
      enrollment
        ? this.deps.client.rpc('get_held_lesson_hours', { p_school_id: schoolId, p_student_ids: [studentId] })
        : this.deps.client.rpc('get_student_lesson_hours', { p_school_id: schoolId, p_student_id: studentId }),
      notebook
        ? this.deps.client.rpc('get_notebook_lessons', { p_school_id: schoolId, p_student_id: studentId, p_enrollment_id: enrollment?.id ?? null })
        : Promise.resolve({ data: [], error: null })
    ]);
    const error = hours.error ?? rows.error;
    if (error) {
      logger.error('[DocumentsTab] Error reading the lessons for the document:', error);
      throw new Error('Lecțiile cursantului nu au putut fi citite.');
    }
    const found = (hours.data ?? []) as HeldHours[];
    const counted = (enrollment ? found.find((h) => h.enrollment_id === enrollment.id) : found[0]) ?? null;
    return { hours: { theory_hours: counted?.theory_hours ?? 0, practical_hours: counted?.practical_hours ?? 0 }, rows: (rows.data ?? []) as NotebookRow[] };
  }

  /** The enrolment's file and exam record (none for a document of no enrolment). */
  private async readFileAndExams(schoolId: string, enrollment: Enrollment | null): Promise<{ file: TrainingFile | null; exams: ExamRecord }> {
    if (!enrollment) return { file: null, exams: NO_EXAMS };
    const [file, exams] = await Promise.all([
      this.deps.client
        .from('enrollment_files')
        .select('psychological_date, psychological_valid_until, criminal_record_kind, criminal_record_date, criminal_record_valid_until, schooling_sheet_date')
        .eq('school_id', schoolId)
        .eq('enrollment_id', enrollment.id)
        .maybeSingle(),
      this.deps.client.rpc('get_enrollment_exam_record', { p_school_id: schoolId, p_enrollment_id: enrollment.id })
    ]);
    const error = file.error ?? exams.error;
    if (error) {
      logger.error('[DocumentsTab] Error reading the file and the exams for the document:', error);
      throw new Error('Dosarul și examenele cursantului nu au putut fi citite.');
    }
    return { file: (file.data ?? null) as TrainingFile | null, exams: { ...NO_EXAMS, ...((exams.data ?? {}) as Partial<ExamRecord>) } };
  }

  /** The further fields of a document: the notebook's lessons, the training's hours, dates and exams. */
  private async readRequestFields(file: string, schoolId: string, studentId: string, enrollment: Enrollment | null): Promise<Record<string, string>> {
    const notebook = file === templateFiles.student_logbook;
    if (!notebook && file !== templateFiles.training_records && file !== templateFiles.chief_service_request) return {};
    const [held, { file: record, exams }] = await Promise.all([
      this.readHeld(schoolId, studentId, enrollment, notebook),
      this.readFileAndExams(schoolId, enrollment)
    ]);
    const training = trainingFields(held.hours, record, exams);
    return notebook ? { ...notebookFields(held.rows), ...training } : training;
  }

  private async readSchool(schoolId: string): Promise<School> {
    const { data, error } = await this.deps.client.from('schools').select('*').eq('id', schoolId).single();
    if (error) throw error;
    return data as School;
  }

  /**
   * Everything a document of this enrolment (or a general one) is made from. When the student's
   * invoices cannot be read, a template that prints them (`usesInvoice`) is refused rather than
   * made without its sums; any other is made as it would be.
   */
  private async records(ctx: TabContext, enrollment: Enrollment | null, usesInvoice: boolean) {
    const category: Category | null = enrollment?.category ?? ctx.category;
    const student = buildStudentRecord(ctx, enrollment, category);
    const instructor = instructorRecord(enrollment?.instructor ?? ctx.instructor);
    const professor = professorRecord(enrollment?.professor ?? ctx.professor);
    const vehicles = vehicleNumbers(enrollment);
    const { invoices, installments, error } = await readStudentInvoices(this.deps.client, ctx.schoolId, ctx.student.id);
    if (error && usesInvoice) {
      logger.error('[DocumentsTab] Error reading the invoices for the document:', error);
      throw new Error(INVOICES_UNREAD);
    }
    const invoice = invoiceRecord(invoices, installments, category);
    return { student, instructor, professor, vehicles, invoice };
  }

  private platform(): string {
    return this.deps.documents.isDesktopApp() ? DESKTOP_PLATFORM : WEB_PLATFORM;
  }

  async generateDocument(enrollmentId: string | null): Promise<void> {
    const ctx = this.context();
    if (!this.selectedTemplateId || !ctx.student) return;
    if (this.generatingDocument) {
      console.warn('Already generating document');
      return;
    }
    const docs = this.deps.documents;
    const enrollment = enrollmentId ? (this.enrollments.find((e) => e.id === enrollmentId) ?? null) : null;
    this.generatingDocument = true;
    try {
      let made: { template: TabTemplate; outputName: string; snapshot: unknown; filePath: string; openFailure?: unknown };
      try {
        const template = this.templates.find((t) => t.id === this.selectedTemplateId);
        if (!template) throw new Error('Template not found');
        const typeKey = template.template_type?.name ?? '';
        const file = typeKey ? templateFiles[typeKey] : undefined;
        if (!file) throw new Error('Template HTML file not available for this type. Please use Settings to upload a custom template.');
        const path = templatePath(file);
        const text = await docs.loadTemplate(path);
        const { student, instructor, professor, vehicles, invoice } = await this.records(ctx, enrollment, printsInvoice(text));
        const school = schoolForHost(await docs.ensureSchoolImagesCached(await this.readSchool(ctx.schoolId)));
        const outputName = documentFileName({ lastName: ctx.student.last_name, firstName: ctx.student.first_name, typeKey });
        const fields = await this.readRequestFields(file, ctx.schoolId, ctx.student.id, enrollment);
        const map = withRequestFields(buildDocumentDataMap(student, school, invoice, instructor, professor, vehicles), fields);
        const snapshot = await createDocumentSnapshot(text, map, { id: template.id, type_name: typeKey }, {
          platform: this.platform(),
          user_id: this.deps.authUserId()
        });
        const result = await docs.generateDocumentPdf(path, outputName, student, school, invoice, fields, instructor, professor, vehicles, map);
        made = { template, outputName, snapshot, filePath: result.filePath };
        if (!result.filePath.startsWith(BROWSER_PATH_PREFIX)) {
          // The PDF is written: a failure to show it must not lose the document's record.
          try {
            await docs.openDocument(result.filePath);
          } catch (failure) {
            made.openFailure = failure;
          }
        } else if (result.blob) {
          this.deps.downloadBlob(result.blob, outputName);
        }
      } catch (failure) {
        console.error('Error generating document:', failure);
        this.deps.toast(GENERATE_FAILED + shownFailureReason(failure), 'error');
        return;
      }

      const recordFailure = await this.recordDocument(ctx, made.template, made.outputName, made.snapshot, enrollment);
      if (recordFailure !== null) this.deps.toast(RECORD_FAILED + getErrorMessage(recordFailure, 'Eroare necunoscută'), 'error');
      if (made.openFailure !== undefined) {
        console.error('Error opening document:', made.openFailure);
        // The file's name, not its path: the data folder's path says nothing to the user.
        this.deps.toast(savedNotOpenedText(SAVED, inGeneratedDocuments(baseName(made.filePath)), made.openFailure), 'info');
      }
      this.closeDialog();
      const scroll = typeof window !== 'undefined' ? window.scrollY : 0;
      await this.loadDocuments();
      await tick();
      if (typeof window !== 'undefined' && typeof requestAnimationFrame === 'function') {
        requestAnimationFrame(() => window.scrollTo(0, scroll));
      }
    } finally {
      this.generatingDocument = false;
    }
  }

  /**
   * The document's row, its snapshot and its enrolment link. Answers what went wrong (the PDF
   * exists then, but the tab will not list it), or null.
   */
  private async recordDocument(
    ctx: TabContext,
    template: TabTemplate,
    outputName: string,
    snapshot: unknown,
    enrollment: Enrollment | null
  ): Promise<unknown> {
    try {
      let generatedBy: string | null = null;
      try {
        generatedBy = await this.deps.getCurrentUserId();
      } catch (failure) {
        console.error('User lookup error:', failure);
      }
      const row: Record<string, unknown> = {
        school_id: ctx.schoolId,
        student_id: ctx.student.id,
        template_id: template.id,
        document_type_id: template.template_type_id,
        document_name: outputName,
        file_path: null,
        generated_at: new Date().toISOString(),
        metadata: snapshot,
        is_student_level: enrollment === null
      };
      if (generatedBy) row.generated_by = generatedBy;
      // The row and its enrolment link are stored together: a link that fails leaves no row.
      const { error } = await this.deps.documents.recordLinkedDocument(ctx.schoolId, row, enrollment ? [enrollment.id] : []);
      if (error) {
        console.error(enrollment ? 'Error linking document to enrollment:' : 'Error saving document metadata:', error);
        return error;
      }
      return null;
    } catch (failure) {
      console.error('Error saving document metadata:', failure);
      return failure;
    }
  }

  /** Opens a stored document: made again from its snapshot, or from today's data when it has none. */
  async downloadDocument(document: DocumentRow): Promise<void> {
    const docs = this.deps.documents;
    this.downloadingDocId = document.id;
    try {
      if (getSnapshotStatus(document).canRegenerate) {
        const result = await docs.regenerateFromSnapshot(document);
        if (!docs.isDesktopApp()) await docs.savePdfAndOpen(result.blob, document.document_name || DEFAULT_DOCUMENT_FILE_NAME);
      } else if (document.file_path && document.file_path.trim() !== '') {
        if (LOCAL_PATH.test(document.file_path)) {
          const copy = await docs.downloadDocumentFile(document.file_path);
          if (copy) this.deps.toast(`${SAVED} ${inDownloads(baseName(copy))}`, 'success');
        } else {
          this.deps.toast('Acest document este salvat in cloud. Va rugam sa regenerati documentul.', 'info');
        }
      } else {
        await this.generateOnDemand(document);
      }
    } catch (failure) {
      console.error('Error downloading document:', failure);
      if (isSavedButNotOpened(failure)) {
        const name = writtenFileName(failure, document.document_name || DEFAULT_DOCUMENT_FILE_NAME);
        this.deps.toast(savedNotOpenedText(SAVED, inDownloads(name), failure), 'info');
      } else {
        this.deps.toast(DOWNLOAD_FAILED + shownFailureReason(failure), 'error');
      }
    } finally {
      if (this.downloadingDocId === document.id) this.downloadingDocId = null;
    }
  }

  /** A stored document made before snapshots: made from today's data, dated as first made. */
  async generateOnDemand(document: DocumentRow): Promise<void> {
    const ctx = this.context();
    if (!ctx.student) throw new Error('Student data not loaded');
    const typeKey = document.document_type?.name;
    if (!typeKey) throw new Error('Document type not available');
    const file = templateFiles[typeKey];
    if (!file) throw new Error('No template file for type: ' + typeKey);
    const docs = this.deps.documents;
    const enrollment = document.is_student_level
      ? null
      : (this.enrollments.find((e) => (this.documentsByEnrollment[e.id] ?? []).some((d) => d.id === document.id)) ?? null);
    const text = await docs.loadTemplate(templatePath(file));
    const { student, instructor, professor, vehicles, invoice } = await this.records(ctx, enrollment, printsInvoice(text));
    const school = await this.readSchool(ctx.schoolId);
    const map = buildDocumentDataMap(student, school, invoice, instructor, professor, vehicles);
    if (document.generated_at) {
      const first = new Date(document.generated_at);
      if (!Number.isNaN(first.getTime())) {
        map['current.date'] = documentDateOf(first);
        map['current.year'] = String(first.getFullYear());
      }
    }
    const snapshot = await createDocumentSnapshot(text, map, { id: document.template_id ?? '', type_name: typeKey }, {
      platform: this.platform(),
      user_id: this.deps.authUserId()
    });
    // Filled from the snapshot's form of the map, which leaves the images' places empty.
    const html = fillTemplate(text, snapshot.dataMap);
    const outputName = document.document_name || DEFAULT_DOCUMENT_FILE_NAME;
    let notOpened: unknown = undefined;
    if (docs.isDesktopApp()) {
      try {
        await this.deps.invoke('generate_pdf_from_html', { htmlContent: html, templateFilename: file, outputFilename: outputName });
      } catch (failure) {
        // written but not shown: the snapshot is still kept, then the caller says where it is
        if (!isSavedButNotOpened(failure)) throw failure;
        notOpened = failure;
      }
    } else {
      const blob = await docs.renderPdfInBrowser(html, { templatePath: file, outputFilename: outputName });
      await docs.savePdfAndOpen(blob, outputName);
    }
    const { error } = await this.deps.client.from('student_documents').update({ metadata: snapshot }).eq('id', document.id);
    if (error) console.error('Failed to save snapshot to document:', error);
    if (notOpened !== undefined) throw notOpened;
  }
}

/** Deletes a stored document through the back end's procedure; throws when it was not deleted. */
export async function deleteStoredDocument(client: Backend, documentId: string): Promise<void> {
  const { data, error } = await client.rpc('soft_delete_document', { doc_id: documentId });
  if (error) throw error;
  if (data !== true) throw new Error('Documentul nu a putut fi șters — nu a fost găsit sau nu aveți permisiuni.');
}
