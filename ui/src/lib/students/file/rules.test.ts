import { describe, expect, it } from 'vitest';
import type { Instructor, Vehicle } from '$lib/accounts/rows';
import { formatCurrency } from '$lib/shell/format';
import { isoOf, addDays, localDayOf } from '$lib/shell/dates';
import {
  checkEnrollmentField,
  checkEnrollmentForm,
  groupOptionLabel,
  offeredInstructors,
  offeredVehicles,
  resolveVehicleFields,
  selectorGroupFull,
  vehicleFitsCategory,
  withdrawalDoneMessage,
  type EnrollmentFormValues
} from './enrollmentRules';
import { expiryWarning, headerCategory, idNumberPair, streetLine, activeCategoryCodes, addressWithTab, dayOfTimestamp } from './studentFile';

const today = new Date();
const day = (offset: number) => isoOf(addDays(localDayOf(today), offset));

describe('vehicle and category', () => {
  it.each([
    ['B', 'BE', true],
    ['BE', 'BE', true],
    ['C', 'B', false],
    ['C', 'CE', true],
    ['B', 'CE', false],
    [null, 'C', true],
    ['C', null, true],
    ['E', 'E', true]
  ])('a %s vehicle for %s: %s', (vehicle, code, fits) => {
    expect(vehicleFitsCategory(vehicle, code)).toBe(fits);
  });

  const v = (id: string, category: string | null, is_trailer = false) =>
    ({ id, registration_number: id, category, is_trailer, is_active: true }) as Vehicle;
  const fleet = [v('car-b', 'B'), v('car-c', 'C'), v('trailer', 'BE', true)];

  it('offers fitting cars, the chosen one, and no trailers', () => {
    expect(offeredVehicles(fleet, 'BE', '').map((x) => x.id)).toEqual(['car-b']);
    expect(offeredVehicles(fleet, 'B', 'car-c').map((x) => x.id)).toEqual(['car-b', 'car-c']);
    expect(offeredVehicles(fleet, null, '').map((x) => x.id)).toEqual(['car-b', 'car-c']);
  });

  it('offers the instructors authorised for the category, those without recorded categories and the chosen one', () => {
    const person = (id: string, categories: string[] | null) => ({ id, categories }) as Instructor;
    const staff = [person('b', ['B']), person('bc', ['B', 'C']), person('a', ['A']), person('unknown', null)];
    const ids = (code: string | null, chosen = '') => offeredInstructors(staff, code, chosen).map((i) => i.id);
    expect(ids('C')).toEqual(['bc', 'unknown']);
    expect(ids('B')).toEqual(['b', 'bc', 'unknown']);
    expect(ids('C', 'a')).toEqual(['bc', 'a', 'unknown']);
    expect(ids(null)).toEqual(['b', 'bc', 'a', 'unknown']);
  });

  it('refuses a car that does not fit a new enrolment, and keeps a trailer only for a trailer category', () => {
    expect(
      resolveVehicleFields({
        values: { vehicle_id: 'car-c', trailer_id: 'trailer', category_id: 'cat-b' },
        categoryCode: 'B',
        vehicles: fleet,
        original: null
      })
    ).toEqual({ error: 'Autovehiculul selectat (categoria C) nu poate fi folosit pentru categoria B.' });
    expect(
      resolveVehicleFields({
        values: { vehicle_id: 'car-b', trailer_id: 'trailer', category_id: 'cat-b' },
        categoryCode: 'B',
        vehicles: fleet,
        original: null
      })
    ).toEqual({ vehicle_id: 'car-b', trailer_id: null });
    expect(
      resolveVehicleFields({
        values: { vehicle_id: 'car-b', trailer_id: 'trailer', category_id: 'cat-be' },
        categoryCode: 'BE',
        vehicles: fleet,
        original: null
      })
    ).toEqual({ vehicle_id: 'car-b', trailer_id: 'trailer' });
  });

  it('leaves a stored misfit alone while neither vehicle nor category changes', () => {
    const args = {
      values: { vehicle_id: 'car-c', trailer_id: '', category_id: 'cat-b' },
      categoryCode: 'B',
      vehicles: fleet,
      original: { vehicle_id: 'car-c', category_id: 'cat-b' }
    };
    expect(resolveVehicleFields(args)).toEqual({ vehicle_id: 'car-c', trailer_id: null });
    expect(resolveVehicleFields({ ...args, original: { vehicle_id: 'car-c', category_id: 'cat-c' } })).toHaveProperty('error');
  });
});

describe('enrolment checks', () => {
  const base: EnrollmentFormValues = {
    category_id: 'c',
    enrollment_date: day(0),
    enrollment_number: '',
    arr_registry: '',
    status: 'active',
    instructor_id: '',
    professor_id: '',
    vehicle_id: '',
    trailer_id: '',
    group_id: '',
    completion_date: '',
    notes: ''
  };

  it.each<[string, Partial<EnrollmentFormValues>, string, string | null]>([
    ['no category', { category_id: '' }, 'category_id', 'Categoria este obligatorie'],
    ['no date', { enrollment_date: '' }, 'enrollment_date', 'Data înscrierii este obligatorie'],
    ['tomorrow', { enrollment_date: day(1) }, 'enrollment_date', 'Data înscrierii nu poate fi în viitor'],
    ['today in dd.mm.yyyy', { enrollment_date: day(0).split('-').reverse().join('.') }, 'enrollment_date', null],
    ['unreadable date passes', { enrollment_date: 'mâine' }, 'enrollment_date', null],
    ['number of 51', { enrollment_number: '1'.repeat(51) }, 'enrollment_number', 'Număr de înregistrare prea lung'],
    ['number 12/2024', { enrollment_number: '12/2024' }, 'enrollment_number', null],
    ['ARR of 101', { arr_registry: 'x'.repeat(101) }, 'arr_registry', 'Registru ARR prea lung'],
    ['completion on the enrolment day', { enrollment_date: '2025-03-01', completion_date: '2025-03-01' }, 'completion_date', null],
    [
      'completion a day early',
      { enrollment_date: '2025-03-01', completion_date: '2025-02-28' },
      'completion_date',
      'Data finalizării trebuie să fie după data înscrierii'
    ],
    ['unknown status', { status: 'enrolled' }, 'status', 'Status invalid'],
    ['notes of 2001', { notes: 'n'.repeat(2001) }, 'notes', 'Notele sunt prea lungi']
  ])('%s', (_name, change, field, message) => {
    expect(checkEnrollmentField(field as never, { ...base, ...change })).toBe(message);
  });

  it('checks every field on save', () => {
    expect(checkEnrollmentForm({ ...base, category_id: '', notes: 'n'.repeat(2001) })).toEqual({
      category_id: 'Categoria este obligatorie',
      notes: 'Notele sunt prea lungi'
    });
  });
});

describe('group choices', () => {
  it.each([
    [{ name: 'Grupa 2', max_capacity: 30, student_count: 30 }, 'Grupa 2 (30/30) (plin)', true],
    [{ name: 'Grupa 1', max_capacity: null, student_count: 12 }, 'Grupa 1 (12 cursanți)', false],
    [{ name: 'Grupa 3', max_capacity: 0, student_count: 5 }, 'Grupa 3 (5 cursanți)', false],
    [{ name: 'Grupa 4', max_capacity: null, student_count: 1 }, 'Grupa 4 (1 cursant)', false],
    [{ name: 'Grupa 5', max_capacity: null, student_count: 20 }, 'Grupa 5 (20 de cursanți)', false],
    [{ name: 'Grupa 6', max_capacity: null, student_count: 0 }, 'Grupa 6 (0 cursanți)', false],
    // a long name is shortened before its count, which stays in view
    [{ name: `Grupa de seară ${'ș'.repeat(100)}`, max_capacity: null, student_count: 1 }, `Grupa de seară ${'ș'.repeat(44)}… (1 cursant)`, false],
    [{ name: 'G'.repeat(60), max_capacity: 30, student_count: 30 }, `${'G'.repeat(60)} (30/30) (plin)`, true],
    [{ name: 'Grupa 4', max_capacity: 10 }, 'Grupa 4', false]
  ])('%j reads %s', (group, label, full) => {
    expect(groupOptionLabel(group)).toBe(label);
    expect(selectorGroupFull(group)).toBe(full);
  });
});

describe('student file texts', () => {
  it.each([
    [day(-1), day(10), 'red', `Certificatul medical a expirat la ${day(-1).split('-').reverse().join('.')}`],
    [day(-1), day(-2), 'red', 'Certificatul medical și cartea de identitate au expirat'],
    [day(40), day(-3), 'red', `Cartea de identitate a expirat la ${day(-3).split('-').reverse().join('.')}`],
    [day(0), day(30), 'yellow', 'Certificatul medical și cartea de identitate expiră în curând'],
    [null, day(5), 'yellow', `Cartea de identitate expiră în curând (${day(5).split('-').reverse().join('.')})`],
    [day(31), null, null, null]
  ])('certificate %s and identity card %s give %s', (medical, id, tone, message) => {
    const w = expiryWarning(medical, id, today);
    expect(w ? [w.tone, w.message] : [null, null]).toEqual([tone, message]);
  });

  it('shows active categories once in enrolment order, else the own category', () => {
    const codes = activeCategoryCodes([{ category: { code: 'B' } }, { category: { code: 'C' } }, { category: { code: 'B' } }, { category: null }]);
    expect(headerCategory(codes, 'A')).toBe('B, C');
    expect(headerCategory([], 'A')).toBe('A');
    expect(headerCategory([], null)).toBeNull();
  });

  it('composes the address and the identity number', () => {
    expect(streetLine({ address: 'Str. Mare', address_number: '3', bloc: null, apartament: '4' })).toBe('Str. Mare, nr. 3, ap. 4');
    expect(idNumberPair({ id_series: null, id_number: '123456' })).toEqual({ label: 'Număr', value: '123456' });
    expect(idNumberPair({ id_series: 'XV', id_number: '123456' })).toEqual({ label: 'Serie și Număr', value: 'XV 123456' });
  });

  it('switches the tab in the address and keeps the rest', () => {
    expect(addressWithTab(new URL('http://x/dashboard/students/1?tab=overview&a=b'), 'payments')).toBe(
      '/dashboard/students/1?tab=payments&a=b'
    );
  });

  // The local day of an instant depends on the zone the tests run in (the suite runs in two).
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  it.each<[string | null, Record<string, string>]>([
    ['2026-03-09T22:30:00Z', { 'Europe/Bucharest': '2026-03-10', 'America/New_York': '2026-03-09', UTC: '2026-03-09' }],
    ['2026-03-10T00:30:00+02:00', { 'Europe/Bucharest': '2026-03-10', 'America/New_York': '2026-03-09', UTC: '2026-03-09' }],
    ['2026-07-31T21:15:00.123+00:00', { 'Europe/Bucharest': '2026-08-01', 'America/New_York': '2026-07-31', UTC: '2026-07-31' }],
    ['2026-03-10T02:30:00Z', { 'Europe/Bucharest': '2026-03-10', 'America/New_York': '2026-03-09', UTC: '2026-03-10' }],
    ['2026-03-10T12:00:00Z', { 'Europe/Bucharest': '2026-03-10', 'America/New_York': '2026-03-10', UTC: '2026-03-10' }]
  ])('the time stamp %s falls on the local day', (stamp, days) => {
    if (!(zone in days)) return;
    expect(dayOfTimestamp(stamp)).toBe(days[zone]);
  });

  it('gives no day for a missing time stamp', () => {
    expect(dayOfTimestamp(null)).toBe('');
  });

  it('tells the withdrawn amount in lei', () => {
    expect(withdrawalDoneMessage(1234.5, formatCurrency)).toBe('Înscrierea a fost retrasă. S-au anulat 1.234,50 lei.');
    expect(withdrawalDoneMessage(undefined, formatCurrency)).toBe('Înscrierea a fost retrasă. S-au anulat 0,00 lei.');
  });
});
