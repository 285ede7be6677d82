import { describe, expect, it } from 'vitest';
import type { Category, Instructor, School, Student, StudentInvoice } from '$lib/accounts/rows';
import type { Enrollment } from '$lib/students/enrollments';
import {
  buildStudentRecord,
  categoryBadgeClasses,
  documentDisplayName,
  filterTemplatesByCategory,
  instructorRecord,
  invoiceRecord,
  professorRecord,
  schoolForHost,
  vehicleNumbers,
  type TabContext,
  type TabTemplate
} from './records';

const template = (id: string, typeId: string, context: string | null): TabTemplate =>
  ({
    id,
    template_type_id: typeId,
    name: id,
    template_type: context === null ? null : { name: typeId, description: null, display_context: context }
  }) as TabTemplate;

describe('filterTemplatesByCategory', () => {
  const templates = [
    template('contract', 'type-contract', 'enrollment'),
    template('acord', 'type-acord', 'student'),
    template('caiet', 'type-caiet', 'enrollment'),
    template('custom', 'type-custom', 'other'),
    template('untyped', 'type-x', null),
    template('contract-school', 'type-contract', 'enrollment')
  ];
  const restrictions = [
    { template_type_id: 'type-caiet', category_id: 'cat-B' },
    { template_type_id: 'type-caiet', category_id: 'cat-C' },
    { template_type_id: 'type-acord', category_id: 'cat-A' }
  ];

  it.each([
    ['an enrolment of a listed category', 'cat-B', ['contract', 'caiet', 'contract-school']],
    ['an enrolment of another category', 'cat-A', ['contract', 'contract-school']]
  ])('offers %s the unrestricted types and its own', (_label, category, ids) => {
    expect(filterTemplatesByCategory(templates, restrictions, { category_id: category }).map((t) => t.id)).toEqual(ids);
  });

  it('offers the general section every general template, restrictions apart', () => {
    expect(filterTemplatesByCategory(templates, restrictions, null).map((t) => t.id)).toEqual(['acord']);
  });
});

describe('documentDisplayName', () => {
  const row = (extra: object) => ({ template: null, document_type: null, document_name: null, ...extra }) as never;
  it.each([
    [{ template: { name: 'Contract de Școlarizare' }, document_type: { name: 'training_contract' } }, 'Contract de Școlarizare'],
    [{ document_type: { name: 'training_contract' } }, 'training_contract'],
    [{ document_name: 'Lungu_Mihai_Contract_Scolarizare_20250314_1A2B3c4d.pdf' }, 'Lungu Mihai Contract Scolarizare'],
    [{ document_name: 'POP_ana_Chitanta.pdf' }, 'Pop Ana Chitanta.pdf'],
    [{}, 'Document']
  ])('%j is shown as %j', (extra, shown) => {
    expect(documentDisplayName(row(extra))).toBe(shown);
  });
});

describe('categoryBadgeClasses', () => {
  it.each([
    ['A2', 'orange'], ['BE', 'blue'], ['C1E', 'green'], ['D*', 'purple'], ['Tv', 'yellow'], ['X', 'gray'], [null, 'gray']
  ])('%s is %s', (code, colour) => {
    expect(categoryBadgeClasses(code)).toContain(colour);
  });
});

const student = {
  id: 'st-1', first_name: 'Mihai', last_name: 'Lungu', previous_name: null, cnp: '1850315123456', birth_date: null,
  birth_place: 'Turda', birth_county: null, birth_country: '', citizenship: '', id_document_type: '',
  enrollment_date: '2024-09-01', enrollment_number: '3/2024', completion_date: null, status: 'active', arr_registry: 'ARR-S',
  medical_certificate_valid_until: '2026-01-01', email: null
} as unknown as Student;
const categoryB = { id: 'cat-B', code: 'B', name: 'Autoturism', base_price: 2450, practical_hours: 30 } as Category;
const ctx = (extra: Partial<TabContext> = {}): TabContext => ({
  schoolId: 's', student, category: null, instructor: null, professor: null,
  group: { name: 'Grupa 1', series: { name: 'Seria 1/2024' } } as never, ...extra
});
const enrollment = {
  id: 'e-1', category_id: 'cat-B', enrollment_date: '2025-03-01', enrollment_number: '15/2025', completion_date: null,
  status: 'pending', arr_registry: null, group: { name: 'Grupa 4', series: null },
  vehicle: { registration_number: 'CJ 12 AVA' }, trailer: null
} as unknown as Enrollment;

describe('buildStudentRecord', () => {
  it('takes the enrolment values first and the student values after them', () => {
    const r = buildStudentRecord(ctx(), enrollment, categoryB);
    expect(r).toMatchObject({
      id: 'st-1', enrollment_date: '2025-03-01', enrollment_number: '15/2025', status: 'pending', arr_registry: 'ARR-S',
      group: 'Grupa 4', series: 'Seria 1/2024', category: 'Autoturism', category_code: 'B', enrollment_number_suffix: '2025',
      medical_certificate_expiry: '2026-01-01', completion_date: '', category_price: '2450', category_practical_hours: '30'
    });
    expect(buildStudentRecord(ctx(), null, null)).toMatchObject({ enrollment_number: '3/2024', group: 'Grupa 1', category: '' });
  });

  it('fills the CNP-derived fields and the defaults of absent values', () => {
    const r = buildStudentRecord(ctx(), null, null);
    expect(r).toMatchObject({
      citizenship: 'Română', birth_country: 'Romania', id_document_type: 'carte_identitate', gender: 'Masculin',
      gender_short: 'M', sex_m: 'X', sex_f: '', birth_county: 'Cluj', birth_year: '1985', birth_month: '03', birth_day: '15',
      birth_city: 'Turda', full_name: 'Mihai Lungu', cnp_digit_1: '1', cnp_digit_13: '6', email: '', previous_name: ''
    });
    // a missing birth date travels as null, so the host takes the birth year, month and day from the CNP
    expect(r.birth_date).toBeNull();
    for (const empty of ['', null]) {
      expect(buildStudentRecord(ctx({ student: { ...student, birth_date: empty } }), null, null).birth_date).toBeNull();
    }
    expect(buildStudentRecord(ctx({ student: { ...student, birth_date: '1985-03-16' } }), null, null).birth_date).toBe('1985-03-16');
    const noCnp = buildStudentRecord(ctx({ student: { ...student, cnp: null } }), null, null);
    expect(noCnp).toMatchObject({ cnp: '', gender: '', gender_short: '', birth_county: '', cnp_digit_1: '', birth_year: '' });
  });
});

describe('staff, vehicles and invoice', () => {
  const person = {
    first_name: 'Ovidiu', last_name: 'Crișan', license_number: '0457', license_issue_date: '2019-05-10',
    certificate_series: 'CJ', certificate_number: '0213', certificate_issue_date: '2020-02-17', certificate_expiry_date: null
  } as Instructor;

  it('gives empty records without staff and the numbers of the enrolment vehicles', () => {
    expect(instructorRecord(null)).toEqual({});
    expect(professorRecord(undefined)).toEqual({});
    expect(instructorRecord(person)).toEqual({ name: 'Ovidiu Crișan', license: '0457', license_date: '2019-05-10' });
    expect(professorRecord(person)).toMatchObject({ name: 'Ovidiu Crișan', certificate_series: 'CJ', certificate_expiry: '' });
    expect(vehicleNumbers(enrollment)).toEqual({ vehicle: 'CJ 12 AVA', trailer: '' });
    expect(vehicleNumbers(null)).toEqual({ vehicle: '', trailer: '' });
  });

  it('uses the newest invoice with its instalment count, else the category price', () => {
    const invoices = [
      { id: 'i2', invoice_number: 'INV-2', invoice_date: '2025-03-01', total_price: 2200.5, base_price: 2450, discount_value: 249.5 },
      { id: 'i1', invoice_number: 'INV-1', invoice_date: '2025-01-01', total_price: 100, base_price: 100, discount_value: 0 }
    ] as StudentInvoice[];
    const schedules = [{ student_invoice_id: 'i2' }, { student_invoice_id: 'i1' }, { student_invoice_id: 'i2' }];
    expect(invoiceRecord(invoices, schedules, categoryB)).toEqual({
      number: 'INV-2', date: '2025-03-01', total: '2200.5', base_price: '2450', discount: '249.5', installments_count: 2
    });
    expect(invoiceRecord([invoices[1]], [], null).installments_count).toBe(3);
    expect(invoiceRecord([], [], categoryB)).toEqual({
      number: '', date: '', total: '2450', base_price: '2450', discount: '0', installments_count: 3
    });
    expect(invoiceRecord([], [], null).total).toBe('');
  });
});

describe('schoolForHost', () => {
  it('turns missing required texts into empty ones and keeps every other column', () => {
    const row = { id: 's', name: 'Școala', address: null, city: 'Cluj', county: null, phone: null, email: null, cui: null, logo_cached_path: '/c/l.png' } as unknown as School;
    const record = schoolForHost(row);
    expect(record).toMatchObject({ id: 's', name: 'Școala', address: '', city: 'Cluj', county: '', phone: '', email: '', cui: null, logo_cached_path: '/c/l.png' });
    expect(row.address).toBeNull();
  });
});
