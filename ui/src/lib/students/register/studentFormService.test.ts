import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createEnrollmentsService } from '$lib/students/enrollments';
import { createPaymentStructureService } from '$lib/finance/paymentStructure';
import { createStudentFormService, INVOICE_NUMBER_FALLBACK } from './studentFormService';
import { emptyStudentForm, nextRegistrationNumber, type StudentFormValues } from './studentSchema';

// The application's own client is not used here: each test hands in the fixture's client.
vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn(), writeAuditLog: vi.fn() }));
vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

// Valid CNPs (control digit checked): born 1990-01-01 in Alba, 1985-05-15 in Cluj, 1995-03-10 in Iași; 1996-01-01 in Alba.
const CNP_A = '1900101010011';
const CNP_B = '2850515120010';
const CNP_C = '1950310220019';

describe('nextRegistrationNumber', () => {
  it.each([
    [['12', '2024/15', 'abc'], '16'],
    [[], '1'],
    [['abc', '', null], '1'],
    [['  7', 'B/9/2024', '3x'], '10'],
    [['2024/'], '1']
  ])('%j proposes %s', (numbers, expected) => {
    expect(nextRegistrationNumber(numbers as string[])).toBe(expected);
  });
});

describe.skipIf(!backendReady)('student form service against the back end', () => {
  let f: SchoolFixture;
  const notify = vi.fn();
  let service: ReturnType<typeof createStudentFormService>;

  function realServices(fixture: SchoolFixture) {
    const getCurrentUserId = async () => fixture.userId;
    const enrollments = createEnrollmentsService({
      client: fixture.client,
      getCurrentUserId,
      writeAuditLog: async () => {},
      groups: {
        checkGroupCapacity: async () => ({ data: null, error: null }),
        fetchSchoolGroupSettings: async () => ({ data: null, error: null }),
        autoCreateNextGroup: async () => ({ data: null, error: null })
      }
    });
    const structures = createPaymentStructureService({ client: fixture.client });
    return {
      client: fixture.client,
      getCurrentUserId,
      createEnrollment: enrollments.createEnrollment,
      createPaymentStructure: structures.createPaymentStructure,
      notify
    };
  }

  const form = (changes: Partial<StudentFormValues>): StudentFormValues => ({
    ...emptyStudentForm(),
    first_name: 'Ion',
    last_name: 'Popescu',
    ...changes
  });

  async function one(sql: string): Promise<string> {
    return (await f.sql(sql))[0]?.[0] ?? '';
  }

  beforeAll(async () => {
    f = await schoolFixture();
    service = createStudentFormService(realServices(f));
  });
  afterAll(() => f?.stop());
  beforeEach(() => notify.mockReset());

  it('proposes the next registration number counting archived students and the part after "/"', async () => {
    const other = await f.otherSchool();
    expect((await service.generateStudentEnrollmentNumber(other.schoolId)).number).toBe('1');
    await f.sql(`insert into public.students (school_id, first_name, last_name, enrollment_number, deleted_at) values
      (${lit(other.schoolId)}, 'A', 'A', '12', null),
      (${lit(other.schoolId)}, 'B', 'B', '2024/15', now()),
      (${lit(other.schoolId)}, 'C', 'C', 'abc', null)`);
    const otherService = createStudentFormService({ ...realServices(f), client: other.client });
    expect(await otherService.generateStudentEnrollmentNumber(other.schoolId)).toEqual({ number: '16', error: null });
    // another school's numbers do not count
    expect((await service.generateStudentEnrollmentNumber(f.schoolId)).number).toBe('1');
  });

  it('finds the default category by id, else by code (oldest active), never an inactive one', async () => {
    const inactive = await one(`insert into public.categories (school_id, code, name, is_active)
      values (${lit(f.schoolId)}, 'C', 'Camion', false) returning id`);
    const oldB = await one(`insert into public.categories (school_id, code, name, created_at)
      values (${lit(f.schoolId)}, 'B', 'Auto vechi', now() - interval '1 day') returning id`);
    await f.sql(`insert into public.categories (school_id, code, name) values (${lit(f.schoolId)}, 'B', 'Auto nou')`);
    const cases: [unknown, string][] = [
      [{ default_category_id: inactive, default_category: 'B' }, ''],
      [{ default_category_id: '', default_category: 'B' }, oldB],
      [{ default_category: 'B' }, oldB],
      [{}, ''],
      [null, '']
    ];
    for (const [settings, expected] of cases) {
      await f.sql(`update public.schools set settings = ${settings === null ? 'null' : lit(JSON.stringify(settings)) + '::jsonb'}
        where id = ${lit(f.schoolId)}`);
      expect(await service.loadDefaultCategory(f.schoolId), JSON.stringify(settings)).toBe(expected);
    }
  });

  it('a new student with a category gets the row, one enrolment and an invoice split by the default preset', async () => {
    const category = await one(`insert into public.categories (school_id, code, name, base_price)
      values (${lit(f.schoolId)}, 'A', 'Moto', 1000) returning id`);
    await f.sql(`insert into public.payment_presets (school_id, name, is_default, installments) values
      (${lit(f.schoolId)}, 'Trei rate', true,
       '[{"label":"1","percent":33.33,"due_days":0},{"label":"2","percent":33.33,"due_days":30},{"label":"3","percent":33.34,"due_days":60}]')`);
    const presets = await service.loadPaymentPresets(f.schoolId);
    const presetId = presets.find((p) => p.is_default)?.id ?? null;
    expect(presetId).not.toBeNull();

    const outcome = await service.saveStudent({
      values: form({ cnp: CNP_A, category_id: category, enrollment_number: '41', email: '  ion@exemplu.ro ', postal_code: '' }),
      student: null,
      effectiveSchoolId: f.schoolId,
      signedIn: true,
      presetId
    });
    expect(outcome.ok).toBe(true);
    if (!outcome.ok) return;
    const s = outcome.student;
    expect([s.school_id, s.email, s.postal_code, s.citizenship, s.created_by, s.updated_by]).toEqual([
      f.schoolId,
      'ion@exemplu.ro',
      null,
      'Română',
      f.userId,
      f.userId
    ]);
    const enrolments = await f.sql(`select enrollment_number, enrollment_date::text, status, category_id
      from public.student_enrollments where student_id = ${lit(s.id)}`);
    expect(enrolments).toEqual([['41', s.enrollment_date, 'active', category]]);
    const amounts = await f.sql(`select ps.amount::text, i.total_price::text, (i.enrollment_id is not null)::text
      from public.payment_schedule ps join public.student_invoices i on i.id = ps.student_invoice_id
      where i.student_id = ${lit(s.id)} order by ps.installment_number`);
    expect(amounts).toEqual([
      ['333.30', '1000.00', 'true'],
      ['333.30', '1000.00', 'true'],
      ['333.40', '1000.00', 'true']
    ]);
    expect(notify).not.toHaveBeenCalled();
  });

  it('refuses a CNP of a live student of the school, but not the student itself or an archived one', async () => {
    const first = await service.saveStudent({
      values: form({ cnp: CNP_B }),
      student: null,
      effectiveSchoolId: f.schoolId,
      signedIn: true,
      presetId: null
    });
    expect(first.ok).toBe(true);
    if (!first.ok) return;

    const second = await service.saveStudent({
      values: form({ cnp: CNP_B, first_name: 'Maria' }),
      student: null,
      effectiveSchoolId: f.schoolId,
      signedIn: true,
      presetId: null
    });
    expect(second).toEqual({
      ok: false,
      message: 'CNP deja înregistrat în această școală',
      cnpError: 'CNP deja înregistrat în această școală'
    });

    const edited = await service.saveStudent({
      values: form({ cnp: CNP_B, city: 'Cluj-Napoca' }),
      student: first.student,
      effectiveSchoolId: 'another-school-selected',
      signedIn: true,
      presetId: null
    });
    expect(edited.ok && [edited.student.id, edited.student.city, edited.student.school_id]).toEqual([
      first.student.id,
      'Cluj-Napoca',
      f.schoolId
    ]);

    await f.sql(`update public.students set deleted_at = now() where id = ${lit(first.student.id)}`);
    const reused = await service.saveStudent({
      values: form({ cnp: CNP_B, first_name: 'Maria' }),
      student: null,
      effectiveSchoolId: f.schoolId,
      signedIn: true,
      presetId: null
    });
    expect(reused.ok).toBe(true);
  });

  it('a unique-index refusal that slips past the count reads as the duplicate CNP message', async () => {
    await f.sql(`insert into public.students (school_id, first_name, last_name, cnp)
      values (${lit(f.schoolId)}, 'Alt', 'Cursant', ${lit(CNP_C)})`);
    // A client whose count answers 0, as when another user registers the CNP between the two requests.
    const fakeCount = () => {
      const chain = {
        eq: () => chain,
        is: () => chain,
        neq: () => chain,
        then: (resolve: (v: unknown) => void) => resolve({ count: 0, error: null, data: null })
      };
      return chain;
    };
    const racing = new Proxy(f.client, {
      get(target, key, receiver) {
        if (key !== 'from') return Reflect.get(target, key, receiver);
        return (table: string) => {
          const builder = target.from(table);
          const select = builder.select.bind(builder);
          builder.select = ((cols?: string, opts?: { head?: boolean }) =>
            opts?.head ? fakeCount() : select(cols, opts as never)) as never;
          return builder;
        };
      }
    });
    const racingService = createStudentFormService({ ...realServices(f), client: racing });
    const outcome = await racingService.saveStudent({
      values: form({ cnp: CNP_C }),
      student: null,
      effectiveSchoolId: f.schoolId,
      signedIn: true,
      presetId: null
    });
    expect(outcome).toEqual({
      ok: false,
      message: 'CNP deja înregistrat în această școală',
      cnpError: 'CNP deja înregistrat în această școală'
    });
  });

  it('saves the student even when no invoice number can be allocated, and says so in a toast', async () => {
    const category = await one(`insert into public.categories (school_id, code, name, base_price)
      values (${lit(f.schoolId)}, 'AM', 'Moped', 500) returning id`);
    const failing = createStudentFormService({
      ...realServices(f),
      createPaymentStructure: async () => {
        throw Object.assign(new Error('x'), { step: 'invoice_number', backendError: null });
      }
    });
    const outcome = await failing.saveStudent({
      values: form({ cnp: '1960101010010', category_id: category }),
      student: null,
      effectiveSchoolId: f.schoolId,
      signedIn: true,
      presetId: null
    });
    expect(outcome.ok).toBe(true);
    expect(notify).toHaveBeenCalledWith(INVOICE_NUMBER_FALLBACK, 'error');
  });

  it('the edit page finds only a live student of the school; anything else is "not found"', async () => {
    const live = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Vasile', 'Ion') returning id`);
    const archived = await one(`insert into public.students (school_id, first_name, last_name, deleted_at) values (${lit(f.schoolId)}, 'Arh', 'Ivat', now()) returning id`);
    const other = await f.otherSchool('Școala Vecină');
    const foreign = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(other.schoolId)}, 'Str', 'Ain') returning id`);
    expect((await service.loadStudentForEdit(f.schoolId, live)).student?.first_name).toBe('Vasile');
    for (const id of [archived, foreign, 'not-a-uuid', '00000000-0000-0000-0000-000000000000']) {
      expect(await service.loadStudentForEdit(f.schoolId, id), id).toEqual({ student: null, error: 'Cursantul nu a fost găsit' });
    }
  });

  it.each([
    ['no signed-in user', { signedIn: false, effectiveSchoolId: 'x' }, 'Utilizator neautentificat'],
    [
      'no school',
      { signedIn: true, effectiveSchoolId: null },
      'ID-ul școlii lipsește. Vă rugăm să contactați administratorul.'
    ]
  ])('%s fails the save with its own text', async (_name, args, message) => {
    const outcome = await service.saveStudent({ values: form({ cnp: CNP_A }), student: null, presetId: null, ...args });
    expect(outcome).toEqual({ ok: false, message, cnpError: null });
  });
});
