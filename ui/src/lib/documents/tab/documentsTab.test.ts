// @vitest-environment jsdom
// The documents tab's whole road against the real back end: what it reads to build a document,
// what it asks the host, and what it writes afterwards. Only the host is stood in for.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Category, Instructor, Student } from '$lib/accounts/rows';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createDocumentsService } from '../service';
import { isValidSnapshot } from '../snapshot';
import { deleteStoredDocument, DocumentsTab, type DocumentsTabDeps } from './documentsTab.svelte';

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn(), writeAuditLog: vi.fn() }));
vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

const { createEnrollmentsService } = await import('$lib/students/enrollments');

const templateTexts = import.meta.glob('../../../../../templates/*.html', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const assets = new Map(Object.entries(templateTexts).map(([p, t]) => [`/templates/${p.replace(/^.*\//, '')}`, t]));

describe.skipIf(!backendReady)('the documents tab with the back end', () => {
  let f: SchoolFixture;
  let student: Student;
  let category: Category;
  let instructor: Instructor;
  let enrollmentId: string;
  let invoke: ReturnType<typeof vi.fn>;
  let toast: ReturnType<typeof vi.fn>;
  let tab: DocumentsTab;
  let deps: DocumentsTabDeps;
  const context = () => ({ schoolId: f.schoolId, student, category, instructor: null, professor: null, group: null });
  const one = async (text: string) => (await f.sql(text))[0][0];

  beforeAll(async () => {
    window.scrollTo = vi.fn() as unknown as typeof window.scrollTo;
    f = await schoolFixture('Școala Avantaj');
    const s = lit(f.schoolId);
    // a school that never filled in its phone and e-mail
    await f.sql(`update public.schools set phone = null, email = null, director_name = 'Ionescu Gheorghe' where id = ${s}`);
    const categoryId = await one(`insert into public.categories (school_id, code, name, base_price) values (${s}, 'B', 'Autoturism', 2450) returning id`);
    const instructorId = await one(`insert into public.instructors (school_id, first_name, last_name, license_number) values (${s}, 'Ovidiu', 'Crișan', '0457') returning id`);
    const vehicleId = await one(`insert into public.vehicles (school_id, registration_number) values (${s}, 'CJ 12 AVA') returning id`);
    const studentId = await one(`insert into public.students (school_id, first_name, last_name, cnp, category_id) values (${s}, 'Mihai', 'Lungu', '1850315123456', ${lit(categoryId)}) returning id`);
    enrollmentId = await one(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_number, instructor_id, vehicle_id) values (${s}, ${lit(studentId)}, ${lit(categoryId)}, '15/2025', ${lit(instructorId)}, ${lit(vehicleId)}) returning id`);
    const invoiceId = await one(`insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, discount_type, discount_value, total_price) values (${s}, ${lit(studentId)}, ${lit(enrollmentId)}, 'INV-7', 2450, 'fixed', 249.5, 2200.5) returning id`);
    for (const n of [1, 2]) {
      await f.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date) values (${s}, ${lit(invoiceId)}, ${n}, 1100.25, '2025-0${n}-01')`);
    }
    student = (await f.client.from('students').select('*').eq('id', studentId).single()).data as Student;
    category = (await f.client.from('categories').select('*').eq('id', categoryId).single()).data as Category;
    instructor = (await f.client.from('instructors').select('*').eq('id', instructorId).single()).data as Instructor;
  });
  afterAll(() => f?.stop());

  beforeEach(async () => {
    invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'cache_school_images') return { logo_path: null, director_signature_path: null, manager_signature_path: null, secretary_signature_path: null, stamp_path: null };
      if (cmd === 'generate_document_pdf') return `/data/documents/generated/${student.id}/${(args.request as { outputPath: string }).outputPath}`;
      if (cmd === 'generate_pdf_from_html') return `/home/u/Downloads/${args.outputFilename}`;
      return null;
    });
    toast = vi.fn();
    const documents = createDocumentsService({
      client: f.client,
      getCurrentUserId: async () => f.userId,
      writeAuditLog: async () => {},
      invoke: invoke as unknown as DocumentsTabDeps['invoke'],
      isDesktopApp: () => true,
      fetch: (async (url: string) => new Response(assets.get(url) ?? '', { status: assets.has(url) ? 200 : 404 })) as unknown as typeof fetch
    });
    const enrollments = createEnrollmentsService({
      client: f.client,
      getCurrentUserId: async () => f.userId,
      writeAuditLog: async () => {},
      groups: {} as never
    });
    deps = {
      client: f.client,
      documents,
      fetchStudentEnrollments: enrollments.fetchStudentEnrollments,
      getCurrentUserId: async () => f.userId,
      authUserId: () => f.authId,
      invoke: invoke as unknown as DocumentsTabDeps['invoke'],
      toast: toast as unknown as DocumentsTabDeps['toast'],
      downloadBlob: vi.fn()
    };
    tab = new DocumentsTab(deps, context);
    await tab.loadDocuments();
  });

  const templateOf = (type: string) => tab.templates.find((t) => t.template_type?.name === type && t.school_id === null)!;
  const requestOf = () => invoke.mock.calls.find(([c]) => c === 'generate_document_pdf')![1].request;

  it('loads the global templates and the student enrolment, and marks the key as loaded', () => {
    expect(tab.templates.length).toBeGreaterThanOrEqual(10);
    expect(tab.enrollments.map((e) => e.id)).toEqual([enrollmentId]);
    expect(tab.loadedKey).toBe(`${f.schoolId}:${student.id}`);
    expect(tab.needsLoad()).toBe(false);
  });

  it('generates an enrolment document through the host, opens it and records it with its snapshot and link', async () => {
    tab.selectedTemplateId = templateOf('training_contract').id;
    tab.openDialog(tab.enrollments[0]);
    await tab.generateDocument(enrollmentId);
    expect(toast).not.toHaveBeenCalled();

    const request = requestOf();
    expect(request.templatePath).toBe('/templates/contract-scolarizare.html');
    expect(request.outputPath).toMatch(/^Lungu_Mihai_Contract_Scolarizare_\d{8}_[0-9a-f]{8}\.pdf$/);
    expect(request.student).toMatchObject({ id: student.id, enrollment_number: '15/2025', category: 'Autoturism', cnp: '1850315123456' });
    expect(request.school).toMatchObject({ id: f.schoolId, phone: '', email: '', director_name: 'Ionescu Gheorghe' });
    expect(request.invoice).toEqual({ number: 'INV-7', date: expect.any(String), total: '2200.5', base_price: '2450', discount: '249.5', installments_count: 2 });
    expect(request.instructor).toEqual({ name: 'Ovidiu Crișan', license: '0457', license_date: '' });
    expect(request.professor).toEqual({});
    expect(request.vehicle).toEqual({ registration_number: 'CJ 12 AVA' });
    expect(request.trailer).toBeNull();
    expect(invoke).toHaveBeenCalledWith('open_document', { filePath: `/data/documents/generated/${student.id}/${request.outputPath}` });

    const docs = tab.documentsByEnrollment[enrollmentId];
    expect(docs).toHaveLength(1);
    expect(docs[0]).toMatchObject({ document_name: request.outputPath, file_path: null, is_student_level: false, generated_by: f.userId });
    expect(isValidSnapshot(docs[0].metadata)).toBe(true);
    const snap = docs[0].metadata as { dataMap: Record<string, string>; generation: Record<string, string>; template: Record<string, string> };
    expect(snap.dataMap['student.full_name']).toBe('Lungu Mihai');
    expect(snap.dataMap['invoice.installments_count']).toBe('2');
    expect(snap.dataMap['school.stamp_img']).toBe('');
    expect(snap.generation).toMatchObject({ platform: 'desktop', user_id: f.authId });
    expect(snap.template).toMatchObject({ id: templateOf('training_contract').id, type_name: 'training_contract' });
    expect(tab.dialogOpen).toBe(false);
    expect(tab.generatingDocument).toBe(false);
  });

  it('opens a stored document again with the data of the day it was made', async () => {
    tab.selectedTemplateId = templateOf('data_processing_agreement').id;
    await tab.generateDocument(null);
    const doc = tab.generalDocuments[0];
    expect(doc.is_student_level).toBe(true);

    await f.sql(`update public.students set last_name = 'Popescu' where id = ${lit(student.id)}`);
    invoke.mockClear();
    await tab.downloadDocument(doc);
    expect(toast).not.toHaveBeenCalled();
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe('generate_pdf_from_html');
    expect(args.templateFilename).toBe('acord-prelucrare-date.html');
    expect(args.outputFilename).toBe(doc.document_name);
    expect(args.htmlContent).toContain('Lungu Mihai');
    expect(args.htmlContent).not.toContain('Popescu');
    expect(tab.downloadingDocId).toBeNull();
    await f.sql(`update public.students set last_name = 'Lungu' where id = ${lit(student.id)}`);
  });

  it('a stored snapshot whose values hold markup is made again with that markup as text', async () => {
    tab.selectedTemplateId = templateOf('criminal_record_consent').id;
    await tab.generateDocument(null);
    const doc = tab.generalDocuments.find((d) => d.document_name?.includes('Formular_Cazier'))!;
    // What anyone who may write the row can store in its snapshot.
    const forged = '<img src="http://127.0.0.1:9/stampila.png">';
    const snapshot = doc.metadata as { dataMap: Record<string, string> };
    const dataMap = {
      ...snapshot.dataMap,
      'student.last_name': forged,
      'student.father_name': 'Ion &amp; <b>Fiul</b>',
      'student.address_full_labels': `<strong>Lalelelor</strong>, Oraș <strong>Cluj</strong><script>fetch('http://127.0.0.1:9/')</script>`
    };
    const { error } = await f.client.from('student_documents').update({ metadata: { ...snapshot, dataMap } }).eq('id', doc.id);
    expect(error).toBeNull();
    await tab.loadDocuments();
    invoke.mockClear();
    await tab.downloadDocument(tab.generalDocuments.find((d) => d.id === doc.id)!);
    expect(toast).not.toHaveBeenCalled();
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe('generate_pdf_from_html');
    const page = new DOMParser().parseFromString(args.htmlContent as string, 'text/html');
    expect(page.querySelectorAll('img, script, b').length).toBe(0);
    const text = page.body.textContent ?? '';
    expect(text).toContain(forged);
    expect(text).toContain('Ion & <b>Fiul</b>');
    expect(text).toContain(`<strong>Lalelelor</strong>, Oraș <strong>Cluj</strong><script>`);
  });

  it('makes an old document without snapshot from today data, dated as first made, and stores the snapshot', async () => {
    const typeId = templateOf('enrollment_application').template_type_id;
    const id = await one(`insert into public.student_documents (school_id, student_id, document_type_id, document_name, generated_at, is_student_level) values (${lit(f.schoolId)}, ${lit(student.id)}, ${lit(typeId)}, 'vechi.pdf', '2024-02-03T10:00:00Z', true) returning id`);
    await tab.loadDocuments();
    const doc = tab.generalDocuments.find((d) => d.id === id)!;
    invoke.mockClear();
    await tab.downloadDocument(doc);
    expect(toast).not.toHaveBeenCalled();
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe('generate_pdf_from_html');
    expect(args).toMatchObject({ templateFilename: 'cerere-inscriere.html', outputFilename: 'vechi.pdf' });
    expect(args.htmlContent).toContain('03.02.2024');
    expect(args.htmlContent).not.toContain('{{school.logo_img}}');
    const stored = await one(`select metadata->'dataMap'->>'current.date' from public.student_documents where id = ${lit(id)}`);
    expect(stored).toBe('03.02.2024');
  });

  it('shows the host failure, keeps the dialog open and writes nothing', async () => {
    const before = await one(`select count(*) from public.student_documents where deleted_at is null`);
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'generate_document_pdf') throw 'wkhtmltopdf failed with exit code 1.\nStderr: x\nStdout: ';
      return null;
    });
    tab.selectedTemplateId = templateOf('training_contract').id;
    tab.openDialog(tab.enrollments[0]);
    await tab.generateDocument(enrollmentId);
    expect(toast).toHaveBeenCalledWith('Eroare la generarea documentului: Vă rugăm să încercați din nou.', 'error');
    expect(tab.dialogOpen).toBe(true);
    expect(tab.generatingDocument).toBe(false);
    expect(await one(`select count(*) from public.student_documents where deleted_at is null`)).toBe(before);
  });

  it('refuses a document that prints the invoice when the invoices cannot be read, and makes one that does not', async () => {
    // A client whose read of the student's invoices fails; every other table answers as before.
    const refused = { code: '08006', message: 'connection lost' };
    const failedRead: Record<string | symbol, unknown> = new Proxy({}, {
      get: (_, key) => (key === 'then' ? (done: (v: unknown) => void) => done({ data: null, error: refused }) : () => failedRead)
    });
    const client = Object.create(f.client, {
      from: { value: (table: string) => (table === 'student_invoices' ? failedRead : f.client.from(table)) }
    }) as typeof f.client;
    const unread = new DocumentsTab({ ...deps, client }, context);
    await unread.loadDocuments();
    const rows = () => one(`select count(*) from public.student_documents where student_id = ${lit(student.id)} and deleted_at is null`);
    const before = await rows();

    unread.selectedTemplateId = unread.templates.find((t) => t.template_type?.name === 'training_contract' && t.school_id === null)!.id;
    await unread.generateDocument(enrollmentId);
    expect(toast).toHaveBeenCalledWith('Eroare la generarea documentului: Facturile și ratele cursantului nu au putut fi citite.', 'error');
    expect(invoke.mock.calls.some(([c]) => c === 'generate_document_pdf')).toBe(false);
    expect(await rows()).toBe(before);

    toast.mockClear();
    unread.selectedTemplateId = unread.templates.find((t) => t.template_type?.name === 'enrollment_application' && t.school_id === null)!.id;
    await unread.generateDocument(enrollmentId);
    expect(toast).not.toHaveBeenCalled();
    expect(invoke.mock.calls.some(([c]) => c === 'generate_document_pdf')).toBe(true);
    expect(Number(await rows())).toBe(Number(before) + 1);
  });

  it('records a document whose PDF was written but could not be opened, and says where it was saved', async () => {
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'generate_document_pdf') return `/data/x/${(args.request as { outputPath: string }).outputPath}`;
      if (cmd === 'open_document') throw 'Failed to open document: No application is registered as handling this file';
      return null;
    });
    const before = tab.generalDocuments.length;
    tab.selectedTemplateId = templateOf('criminal_record_consent').id;
    await tab.generateDocument(null);
    const name = requestOf().outputPath;
    expect(toast.mock.calls).toEqual([
      [`Documentul a fost salvat în dosarul documentelor generate: ${name}. Nu este instalată nicio aplicație care să deschidă fișiere PDF.`, 'info']
    ]);
    // the file's name only: the data folder's absolute path says nothing to the user
    expect(toast.mock.calls[0][0]).not.toContain('/data/x');
    expect(tab.generalDocuments.length).toBe(before + 1);
  });

  it('says where a document made again was saved when no application can show it, with or without a snapshot', async () => {
    tab.selectedTemplateId = templateOf('data_processing_agreement').id;
    await tab.generateDocument(null);
    const withSnapshot = tab.generalDocuments[0];
    const typeId = templateOf('data_processing_agreement').template_type_id;
    const oldId = await one(`insert into public.student_documents (school_id, student_id, document_type_id, document_name, generated_at, is_student_level) values (${lit(f.schoolId)}, ${lit(student.id)}, ${lit(typeId)}, 'acord-vechi.pdf', '2024-02-03T10:00:00Z', true) returning id`);
    await tab.loadDocuments();
    const old = tab.generalDocuments.find((d) => d.id === oldId)!;
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'generate_pdf_from_html') throw 'Failed to open PDF: No application is registered as handling this file';
      return null;
    });
    for (const doc of [withSnapshot, old]) {
      toast.mockClear();
      await tab.downloadDocument(doc);
      expect(toast.mock.calls).toEqual([
        [`Documentul a fost salvat în folderul Descărcări: ${doc.document_name}. Nu este instalată nicio aplicație care să deschidă fișiere PDF.`, 'info']
      ]);
    }
    // the old document keeps the snapshot it was made from, as when it opens
    expect(await one(`select metadata is not null from public.student_documents where id = ${lit(oldId)}`)).toBe('t');
    // a failure before the file was written is still reported as one
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'generate_pdf_from_html') throw 'Failed to write temporary HTML file: disk full';
      return null;
    });
    toast.mockClear();
    await tab.downloadDocument(withSnapshot);
    expect(toast).toHaveBeenCalledWith('Eroare la descărcarea documentului: Vă rugăm să încercați din nou.', 'error');
  });

  it('names the file it saved in Downloads, as written there, and never a folder path', async () => {
    const typeId = templateOf('data_processing_agreement').template_type_id;
    const long = `${'Popescu-Ionescu_'.repeat(6)}Acord_20250301_1a2b3c4d.pdf`;
    const copiedId = await one(`insert into public.student_documents (school_id, student_id, document_type_id, document_name, file_path, generated_at, is_student_level) values (${lit(f.schoolId)}, ${lit(student.id)}, ${lit(typeId)}, ${lit(long)}, ${lit(`/home/u/.local/share/ro.ostek.tarvelin/documents/generated/${student.id}/${long}`)}, '2024-02-03T10:00:00Z', true) returning id`);
    tab.selectedTemplateId = templateOf('data_processing_agreement').id;
    await tab.generateDocument(null);
    await tab.loadDocuments();
    const copied = tab.generalDocuments.find((d) => d.id === copiedId)!;
    const withSnapshot = tab.generalDocuments.find((d) => d.metadata && d.id !== copiedId)!;
    const stem = withSnapshot.document_name!.replace(/\.pdf$/, '');
    const cases: { doc: typeof copied; answer: (cmd: string) => unknown; shown: [string, string] }[] = [
      {
        doc: copied,
        // the user's own file of that name stays: the copy took the next free name
        answer: (cmd) => (cmd === 'download_document' ? `/home/u/Descărcări/${long.replace(/\.pdf$/, ' (1).pdf')}` : null),
        shown: [`Documentul a fost salvat în folderul Descărcări: ${long.replace(/\.pdf$/, ' (1).pdf')}`, 'success']
      },
      {
        doc: withSnapshot,
        answer: (cmd) => {
          if (cmd === 'generate_pdf_from_html') {
            throw `Failed to open PDF: No application is registered as handling this file\nFile: /home/u/Descărcări/${stem} (2).pdf`;
          }
          return null;
        },
        shown: [`Documentul a fost salvat în folderul Descărcări: ${stem} (2).pdf. Nu este instalată nicio aplicație care să deschidă fișiere PDF.`, 'info']
      }
    ];
    for (const c of cases) {
      invoke.mockImplementation(async (cmd: string) => c.answer(cmd));
      toast.mockClear();
      await tab.downloadDocument(c.doc);
      expect(toast.mock.calls).toEqual([c.shown]);
      expect(toast.mock.calls[0][0]).not.toContain('/home/u');
    }
  });

  it('tells the user when the document was made but its row or its enrolment link could not be stored', async () => {
    await f.sql(`alter table public.student_documents add constraint refuse_consent check (document_name not like '%Formular_Cazier%') not valid`);
    try {
      const before = tab.generalDocuments.length;
      tab.selectedTemplateId = templateOf('criminal_record_consent').id;
      await tab.generateDocument(null);
      expect(invoke).toHaveBeenCalledWith('open_document', expect.anything());
      expect(toast.mock.calls).toEqual([
        ['Documentul a fost generat, dar nu a putut fi salvat în documentele cursantului: Eroare necunoscută', 'error']
      ]);
      expect(tab.generalDocuments.length).toBe(before);
    } finally {
      await f.sql(`alter table public.student_documents drop constraint refuse_consent`);
    }

    await f.sql(`alter table public.document_enrollments add constraint refuse_links check (false) not valid`);
    try {
      toast.mockClear();
      tab.selectedTemplateId = templateOf('training_contract').id;
      await tab.generateDocument(enrollmentId);
      expect(toast).toHaveBeenCalledWith('Documentul a fost generat, dar nu a putut fi salvat în documentele cursantului: Eroare necunoscută', 'error');
    } finally {
      await f.sql(`alter table public.document_enrollments drop constraint refuse_links`);
    }
  });

  it('leaves no document row behind when its enrolment link fails, however often it is tried', async () => {
    const rows = () => one(`select count(*) from public.student_documents where student_id = ${lit(student.id)}`);
    const before = await rows();
    const cards = tab.documentsByEnrollment[enrollmentId]?.length ?? 0;
    await f.sql(`alter table public.document_enrollments add constraint refuse_links check (false) not valid`);
    try {
      tab.selectedTemplateId = templateOf('training_contract').id;
      for (let attempt = 0; attempt < 3; attempt++) {
        toast.mockClear();
        await tab.generateDocument(enrollmentId);
        expect(toast).toHaveBeenCalledWith('Documentul a fost generat, dar nu a putut fi salvat în documentele cursantului: Eroare necunoscută', 'error');
      }
      expect(await rows()).toBe(before);
    } finally {
      await f.sql(`alter table public.document_enrollments drop constraint refuse_links`);
    }
    // Once the link can be written, the document is stored with it, once, and listed.
    await tab.generateDocument(enrollmentId);
    expect(Number(await rows())).toBe(Number(before) + 1);
    expect(tab.documentsByEnrollment[enrollmentId]).toHaveLength(cards + 1);
    const linked = await one(
      `select count(*) from public.document_enrollments l join public.student_documents d on d.id = l.document_id where d.student_id = ${lit(student.id)} and l.enrollment_id = ${lit(enrollmentId)}`
    );
    expect(Number(linked)).toBe(cards + 1);
  });

  it('shows a section whose documents could not be read as failed, never as empty', async () => {
    const documents = createDocumentsService({
      client: f.client,
      getCurrentUserId: async () => f.userId,
      writeAuditLog: async () => {},
      invoke: invoke as unknown as DocumentsTabDeps['invoke'],
      isDesktopApp: () => true
    });
    const refused = { code: '42501', message: 'permission denied for table student_documents' };
    const enrollments = createEnrollmentsService({ client: f.client, getCurrentUserId: async () => f.userId, writeAuditLog: async () => {}, groups: {} as never });
    const failing = new DocumentsTab(
      {
        client: f.client,
        documents: { ...documents, fetchEnrollmentDocuments: async () => ({ data: null, error: refused }) },
        fetchStudentEnrollments: enrollments.fetchStudentEnrollments,
        getCurrentUserId: async () => f.userId, authUserId: () => null, invoke: invoke as unknown as DocumentsTabDeps['invoke'],
        toast: toast as unknown as DocumentsTabDeps['toast'], downloadBlob: vi.fn()
      },
      () => ({ schoolId: f.schoolId, student, category, instructor: null, professor: null, group: null })
    );
    await failing.loadDocuments();
    expect(failing.readFailures).toEqual({ [enrollmentId]: 'Eroare necunoscută' });
    expect(failing.documentsByEnrollment[enrollmentId]).toBeUndefined();
    expect(toast).toHaveBeenCalledWith('Eroare la încărcarea documentelor: Eroare necunoscută', 'error');
  });

  it('refuses a second generation while one runs, and a template without a file', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    tab.selectedTemplateId = templateOf('criminal_record_consent').id;
    const first = tab.generateDocument(null);
    await tab.generateDocument(null);
    expect(warn).toHaveBeenCalledWith('Already generating document');
    await first;
    warn.mockRestore();

    tab.selectedTemplateId = 'no-such-template';
    await tab.generateDocument(null);
    expect(toast).toHaveBeenLastCalledWith('Eroare la generarea documentului: Vă rugăm să încercați din nou.', 'error');
  });

  it('in a plain browser renders the PDF itself, saves it under its name and records it as made on the web', async () => {
    const saved = vi.fn();
    const opened = vi.fn();
    const pdf = new Blob(['%PDF-1.4'], { type: 'application/pdf' });
    const render = vi.fn(async (_html: string, _options: unknown) => pdf);
    const documents = createDocumentsService({
      client: f.client,
      getCurrentUserId: async () => f.userId,
      writeAuditLog: async () => {},
      invoke: invoke as unknown as DocumentsTabDeps['invoke'],
      isDesktopApp: () => false,
      fetch: (async (url: string) => new Response(assets.get(url) ?? '', { status: 200 })) as unknown as typeof fetch,
      render,
      openWindow: opened
    });
    const enrollments = createEnrollmentsService({ client: f.client, getCurrentUserId: async () => f.userId, writeAuditLog: async () => {}, groups: {} as never });
    const web = new DocumentsTab(
      {
        client: f.client, documents, fetchStudentEnrollments: enrollments.fetchStudentEnrollments,
        getCurrentUserId: async () => f.userId, authUserId: () => null, invoke: invoke as unknown as DocumentsTabDeps['invoke'],
        toast: toast as unknown as DocumentsTabDeps['toast'], downloadBlob: saved
      },
      () => ({ schoolId: f.schoolId, student, category, instructor: null, professor: null, group: null })
    );
    await web.loadDocuments();
    web.selectedTemplateId = web.templates.find((t) => t.template_type?.name === 'student_logbook' && t.school_id === null)!.id;
    await web.generateDocument(enrollmentId);
    expect(toast).not.toHaveBeenCalled();
    expect(invoke).not.toHaveBeenCalled();
    expect(render.mock.calls[0][1]).toMatchObject({ orientation: 'landscape' });
    expect(saved).toHaveBeenCalledWith(pdf, expect.stringMatching(/^Lungu_Mihai_Caiet_Cursant_\d{8}_[0-9a-f]{8}\.pdf$/));
    const doc = web.documentsByEnrollment[enrollmentId].find((d) => d.document_name === saved.mock.calls[0][1])!;
    expect((doc.metadata as { generation: Record<string, unknown> }).generation).toEqual({ platform: 'web', app_version: '3.0.0' });

    URL.createObjectURL = vi.fn(() => 'blob:pdf') as typeof URL.createObjectURL;
    await web.downloadDocument(doc);
    expect(opened).toHaveBeenCalledWith('blob:pdf');
  });

  it('deletes through the procedure and reports a document it could not delete', async () => {
    const doc = tab.generalDocuments[0] ?? (await (async () => {
      tab.selectedTemplateId = templateOf('data_processing_agreement').id;
      await tab.generateDocument(null);
      return tab.generalDocuments[0];
    })());
    await deleteStoredDocument(f.client, doc.id);
    await tab.loadDocuments();
    expect(tab.generalDocuments.map((d) => d.id)).not.toContain(doc.id);
    await expect(deleteStoredDocument(f.client, doc.id)).rejects.toThrow(
      'Documentul nu a putut fi șters — nu a fost găsit sau nu aveți permisiuni.'
    );
  });

  it("gives the schooling sheet, the notebook and the exam request the enrolment's hours held, file and exams", async () => {
    const [s, st, e] = [lit(f.schoolId), lit(student.id), lit(enrollmentId)];
    await f.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type)
      values (${s}, ${st}, ${e}, '2026-02-02', 2, 'theory'), (${s}, ${st}, ${e}, '2026-02-03', 1.5, 'theory')`);
    await f.sql(`insert into public.enrollment_files (school_id, enrollment_id, student_id, psychological_date, psychological_valid_until, schooling_sheet_date)
      values (${s}, ${e}, ${st}, '2026-01-10', '2027-01-10', '2026-03-01')`);
    // the theory failed, then passed; the practical test failed, and the next attempt set once the
    // six further hours of driving are held
    await f.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
      values (${s}, ${st}, ${e}, '2026-04-02', 3, 'practical', 'cancelled'), (${s}, ${st}, ${e}, '2026-04-03', 3, 'practical', 'cancelled')`);
    for (const [kind, day, result] of [['file_submitted', '2026-03-05', null], ['theory', '2026-03-10', 'respins'], ['theory', '2026-03-26', 'admis'],
      ['practical', '2026-04-01', 'respins']]) {
      await f.sql(`insert into public.enrollment_exams (school_id, enrollment_id, student_id, kind, exam_date, result)
        values (${s}, ${e}, ${st}, ${lit(kind)}, ${lit(day)}, ${lit(result)})`);
    }
    try {
      const fieldsOf = async (type: string, enrollment: string | null) => {
        invoke.mockClear();
        tab.selectedTemplateId = templateOf(type).id;
        await tab.generateDocument(enrollment);
        expect(toast).not.toHaveBeenCalled();
        return requestOf().fieldMappings as Record<string, string>;
      };
      const sheet = await fieldsOf('training_records', enrollmentId);
      expect(sheet).toEqual({
        'training.theory_hours_held': '3,5',
        'training.practical_hours_held': '0',
        'file.psychological_date': '10.01.2026',
        'file.psychological_valid_until': '10.01.2027',
        'file.criminal_record_label': 'Cazier judiciar',
        'file.criminal_record_date': '',
        'file.criminal_record_valid_until': '',
        'file.schooling_sheet_date': '01.03.2026',
        'exam.file_submitted_date': '05.03.2026',
        // the theory passed; the practical test failed and no attempt set yet: none, not the failed day
        'exam.theory_date': '26.03.2026',
        'exam.practical_date': '',
        'exam_row.count': '3',
        'exam_row.1.date': '10.03.2026', 'exam_row.1.theory': 'Respins', 'exam_row.1.practical': '', 'exam_row.1.category': '', 'exam_row.1.obtained_date': '',
        'exam_row.2.date': '26.03.2026', 'exam_row.2.theory': 'Admis', 'exam_row.2.practical': '', 'exam_row.2.category': '', 'exam_row.2.obtained_date': '',
        'exam_row.3.date': '01.04.2026', 'exam_row.3.theory': '', 'exam_row.3.practical': 'Respins', 'exam_row.3.category': '', 'exam_row.3.obtained_date': ''
      });
      const notebook = await fieldsOf('student_logbook', enrollmentId);
      expect(notebook).toMatchObject({ ...sheet, 'att.none.count': '2', 'log.count': '30' });
      expect(await fieldsOf('chief_service_request', enrollmentId)).toEqual(sheet);
      // the next attempt set, then passed: the request names it, the sheet lists it with the category
      await f.sql(`update public.lessons set status = 'held' where student_id = ${st} and lesson_type = 'practical'`);
      await f.sql(`insert into public.enrollment_exams (school_id, enrollment_id, student_id, kind, exam_date)
        values (${s}, ${e}, ${st}, 'practical', '2026-04-20')`);
      expect((await fieldsOf('chief_service_request', enrollmentId))['exam.practical_date']).toBe('20.04.2026');
      await f.sql(`update public.enrollment_exams set result = 'admis' where enrollment_id = ${e} and exam_date = '2026-04-20'`);
      expect(await fieldsOf('training_records', enrollmentId)).toMatchObject({
        'exam.practical_date': '20.04.2026', 'exam_row.count': '4', 'exam_row.4.practical': 'Admis', 'exam_row.4.category': 'B',
        'exam_row.4.obtained_date': '20.04.2026'
      });
      // a document of no enrolment has the student's hours but no file or exam to print
      const general = await fieldsOf('chief_service_request', null);
      expect(general['training.theory_hours_held']).toBe('3,5');
      expect(general['exam.file_submitted_date']).toBe('');
      expect(general['file.schooling_sheet_date']).toBe('');
      // the other documents carry no further fields
      expect(await fieldsOf('data_processing_agreement', null)).toEqual({});
    } finally {
      await f.sql(`update public.lessons set deleted_at = now() where student_id = ${st}`);
      await f.sql(`update public.enrollment_exams set deleted_at = now() where enrollment_id = ${e}`);
      await f.sql(`delete from public.enrollment_files where enrollment_id = ${e}`);
    }
  });
});
