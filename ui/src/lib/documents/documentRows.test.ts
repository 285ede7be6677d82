// The stored documents and their enrolment links, read and written through the real back end
// with row-level security in force.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createDocumentsService, type DocumentsService } from './service';
import { createDocumentSnapshot, getSnapshotStatus } from './snapshot';

describe.skipIf(!backendReady)('document rows in the back end', () => {
  let f: SchoolFixture;
  let service: DocumentsService;
  let studentId: string;
  let enrollmentA: string;
  let enrollmentB: string;
  let typeId: string;
  let templateId: string;
  const audits: unknown[][] = [];

  const one = async (text: string) => (await f.sql(text))[0][0];

  async function insertDocument(extra: Record<string, unknown> = {}): Promise<string> {
    const { data, error } = await f.client
      .from('student_documents')
      .insert({
        school_id: f.schoolId,
        student_id: studentId,
        template_id: templateId,
        document_type_id: typeId,
        document_name: 'Lungu_Mihai_Contract_Scolarizare_20250314_1a2b3c4d.pdf',
        file_path: null,
        generated_at: new Date().toISOString(),
        is_student_level: false,
        generated_by: f.userId,
        ...extra
      })
      .select()
      .single();
    expect(error).toBeNull();
    return (data as { id: string }).id;
  }

  beforeAll(async () => {
    f = await schoolFixture();
    service = createDocumentsService({
      client: f.client,
      getCurrentUserId: async () => f.userId,
      writeAuditLog: async (...args: unknown[]) => {
        audits.push(args);
      },
      invoke: async () => {
        throw 'not in the window';
      },
      isDesktopApp: () => false
    });
    const s = lit(f.schoolId);
    const category = await one(`insert into public.categories (school_id, code, name) values (${s}, 'B', 'Autoturism') returning id`);
    studentId = await one(`insert into public.students (school_id, first_name, last_name) values (${s}, 'Mihai', 'Lungu') returning id`);
    enrollmentA = await one(`insert into public.student_enrollments (school_id, student_id, category_id) values (${s}, ${lit(studentId)}, ${lit(category)}) returning id`);
    enrollmentB = await one(`insert into public.student_enrollments (school_id, student_id, category_id) values (${s}, ${lit(studentId)}, ${lit(category)}) returning id`);
    typeId = await one(`select id from public.document_template_types where name = 'training_contract'`);
    templateId = await one(`select id from public.document_templates where template_type_id = ${lit(typeId)} and school_id is null`);
  });
  afterAll(() => f?.stop());

  it('replaces the links of a document, lists it under each linked enrolment and writes the audit entry', async () => {
    const doc = await insertDocument();
    expect((await service.linkDocumentToEnrollments(f.schoolId, doc, [enrollmentA, enrollmentB])).error).toBeNull();
    expect((await service.linkDocumentToEnrollments(f.schoolId, doc, [enrollmentB])).error).toBeNull();

    const a = await service.fetchEnrollmentDocuments(f.schoolId, enrollmentA);
    const b = await service.fetchEnrollmentDocuments(f.schoolId, enrollmentB);
    expect(a).toEqual({ data: [], error: null });
    expect(b.error).toBeNull();
    expect(b.data!.map((d) => d.id)).toEqual([doc]);
    expect(b.data![0].document_type?.name).toBe('training_contract');
    expect(b.data![0].template?.id).toBe(templateId);
    expect(audits.at(-1)).toEqual([f.schoolId, f.userId, 'document_enrollments', doc, 'update', null, { enrollment_ids: [enrollmentB] }]);

    // an empty list removes every link and is still audited
    expect((await service.linkDocumentToEnrollments(f.schoolId, doc, [])).error).toBeNull();
    expect(await one(`select count(*) from public.document_enrollments where document_id = ${lit(doc)}`)).toBe('0');
    expect(audits.at(-1)?.[6]).toEqual({ enrollment_ids: [] });
  });

  it('lists an enrolment documents newest first and leaves deleted ones out even while linked', async () => {
    const older = await insertDocument({ generated_at: '2025-01-01T10:00:00.000Z' });
    const newer = await insertDocument({ generated_at: '2025-02-01T10:00:00.000Z' });
    const gone = await insertDocument({ generated_at: '2025-03-01T10:00:00.000Z' });
    for (const d of [older, newer, gone]) await service.linkDocumentToEnrollments(f.schoolId, d, [enrollmentA]);
    const { data: deleted } = await f.client.rpc('soft_delete_document', { doc_id: gone });
    expect(deleted).toBe(true);
    const { data } = await service.fetchEnrollmentDocuments(f.schoolId, enrollmentA);
    expect(data!.map((d) => d.id)).toEqual([newer, older]);
  });

  it.each([250, 1050])('lists all %i documents of one enrolment, newest first, reading through its links', async (count) => {
    const s = lit(f.schoolId);
    const category = await one(`select id from public.categories where school_id = ${s} limit 1`);
    const enrollment = await one(`insert into public.student_enrollments (school_id, student_id, category_id) values (${s}, ${lit(studentId)}, ${lit(category)}) returning id`);
    await f.sql(
      `with made as (insert into public.student_documents (school_id, student_id, template_id, document_type_id, document_name, generated_at, is_student_level) ` +
        `select ${s}, ${lit(studentId)}, ${lit(templateId)}, ${lit(typeId)}, 'doc-' || g || '.pdf', timestamptz '2024-01-01' + g * interval '1 minute', false ` +
        `from generate_series(1, ${count}) g returning id) ` +
        `insert into public.document_enrollments (school_id, document_id, enrollment_id) select ${s}, id, ${lit(enrollment)} from made`
    );
    const { data, error } = await service.fetchEnrollmentDocuments(f.schoolId, enrollment);
    expect(error).toBeNull();
    expect(data).toHaveLength(count);
    expect(new Set(data!.map((d) => d.id)).size).toBe(count);
    expect([data![0].document_name, data!.at(-1)!.document_name]).toEqual([`doc-${count}.pdf`, 'doc-1.pdf']);
    expect(data![0].document_type?.name).toBe('training_contract');
    expect(data![0]).not.toHaveProperty('document_enrollments');
  });

  it('reads the general documents of the student only', async () => {
    const general = await insertDocument({ is_student_level: true });
    await insertDocument({ is_student_level: false });
    const { data, error } = await service.fetchStudentLevelDocuments(f.schoolId, studentId);
    expect(error).toBeNull();
    expect(data!.map((d) => d.id)).toEqual([general]);
  });

  it('keeps a snapshot intact through the metadata column', async () => {
    const snap = await createDocumentSnapshot(
      '{{student.full_name}} {{school.logo_img}}',
      { 'student.full_name': 'Lungu &amp; Fiul' },
      { id: templateId, type_name: 'training_contract' },
      { platform: 'desktop', user_id: f.authId }
    );
    const doc = await insertDocument({ is_student_level: true, metadata: snap });
    const { data } = await service.fetchStudentLevelDocuments(f.schoolId, studentId);
    const stored = data!.find((d) => d.id === doc)!;
    expect(stored.metadata).toEqual(snap);
    expect(getSnapshotStatus(stored)).toMatchObject({ canRegenerate: true, generatedAt: snap.generated_at });
  });

  it('answers failures as values and shows nothing of another school', async () => {
    const other = await f.otherSchool();
    const theirs = createDocumentsService({
      client: other.client,
      getCurrentUserId: async () => other.userId,
      writeAuditLog: async () => {},
      invoke: (async () => null) as never,
      isDesktopApp: () => false
    });
    const doc = await insertDocument({ is_student_level: true });
    expect((await theirs.fetchStudentLevelDocuments(f.schoolId, studentId)).data).toEqual([]);
    // a link row another school writes for our ids stays out of our lists
    await theirs.linkDocumentToEnrollments(other.schoolId, doc, [enrollmentB]);
    expect((await service.fetchEnrollmentDocuments(f.schoolId, enrollmentB)).data!.map((d) => d.id)).not.toContain(doc);
    const bad = await service.fetchEnrollmentDocuments(f.schoolId, 'not-a-uuid');
    expect(bad.data).toBeNull();
    expect(bad.error).toBeTruthy();
  });

  it('reads the category restrictions of the school', async () => {
    const category = await one(`select id from public.categories where school_id = ${lit(f.schoolId)}`);
    await f.sql(`insert into public.template_category_restrictions (school_id, template_type_id, category_id) values (${lit(f.schoolId)}, ${lit(typeId)}, ${lit(category)})`);
    expect(await service.fetchTemplateCategoryRestrictions(f.schoolId)).toEqual({
      data: [{ template_type_id: typeId, category_id: category }],
      error: null
    });
  });
});
