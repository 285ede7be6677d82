import { describe, expect, it } from 'vitest';
import type { Vehicle } from '$lib/accounts/rows';
import {
  checkPlate,
  emptyVehicleForm,
  formFromVehicle,
  validateVehicleDates,
  vehicleCategoryChoices,
  vehicleRowWarning,
  vehicleValues,
  visibleVehicles,
  yearChoices,
  type VehicleForm
} from './vehicleForm';

const NOW = new Date('2026-03-10T08:00:00Z');

function vehicle(change: Partial<Vehicle> = {}): Vehicle {
  return {
    id: 'v1',
    school_id: 's1',
    registration_number: 'B-123-ABC',
    make: 'Dacia',
    model: 'Logan',
    year: 2020,
    category: 'B',
    is_trailer: false,
    insurance_expiry: '2027-01-01',
    itp_expiry: '2027-01-01',
    personal_insurance_expiry: null,
    vignette_expiry: null,
    is_active: true,
    notes: null,
    created_at: '2026-01-01T00:00:00Z',
    deleted_at: null,
    ...change
  };
}

describe('registration numbers', () => {
  it.each<[string, string | null, ReturnType<typeof checkPlate>]>([
    ['b 123 abc', null, { kind: 'ok', normalized: 'B-123-ABC' }],
    ['B123ABC', null, { kind: 'ok', normalized: 'B-123-ABC' }],
    ['b--123-abc', null, { kind: 'ok', normalized: 'B-123-ABC' }],
    ['cj12abc', null, { kind: 'ok', normalized: 'CJ-12-ABC' }],
    ['B123-ABC', null, { kind: 'confirm', normalized: 'B123-ABC' }],
    ['M AB 1234', null, { kind: 'confirm', normalized: 'M-AB-1234' }],
    ['M AB 1234', 'M-AB-1234', { kind: 'ok', normalized: 'M-AB-1234' }],
    ['M AB 1235', 'M-AB-1234', { kind: 'confirm', normalized: 'M-AB-1235' }],
    ['-B-', null, { kind: 'invalid', normalized: 'B' }],
    ['ABCDEFGH12345678', null, { kind: 'invalid', normalized: 'ABCDEFGH12345678' }],
    ['B.123.ABC', null, { kind: 'invalid', normalized: 'B.123.ABC' }],
    ['B/123/ABC', null, { kind: 'invalid', normalized: 'B/123/ABC' }]
  ])('%s (listed %s)', (typed, listed, expected) => {
    expect(checkPlate(typed, listed)).toEqual(expected);
  });
});

describe('insurance and ITP checks', () => {
  const form = (change: Partial<VehicleForm>) => ({ ...emptyVehicleForm(NOW), insurance_expiry: '2026-06-01', itp_expiry: '2026-06-01', ...change });
  it.each<[string, Partial<VehicleForm>, string | null]>([
    ['both dates ahead', {}, null],
    ['no insurance date', { insurance_expiry: '' }, 'Data de expirare a asigurării este obligatorie'],
    ['no ITP date', { itp_expiry: '' }, 'Data de expirare a ITP este obligatorie'],
    ['both missing: insurance first', { insurance_expiry: '', itp_expiry: '' }, 'Data de expirare a asigurării este obligatorie'],
    ['insurance ending on today\'s UTC date', { insurance_expiry: '2026-03-10' }, 'Asigurarea este expirată'],
    ['ITP ending on today\'s UTC date', { itp_expiry: '2026-03-10' }, 'ITP este expirat'],
    ['missing ITP is reported before an expired insurance', { insurance_expiry: '2026-03-01', itp_expiry: '' }, 'Data de expirare a ITP este obligatorie']
  ])('%s', (_, change, expected) => {
    expect(validateVehicleDates(form(change), NOW)).toBe(expected);
  });
});

describe('vehicle form', () => {
  it('a school offering only CE lets a new vehicle choose B (its default), C and CE', () => {
    expect(vehicleCategoryChoices(['CE'], [emptyVehicleForm(NOW).category])).toEqual(['B', 'C', 'CE']);
  });

  it('a school offering nothing gets all 19 codes', () => {
    expect(vehicleCategoryChoices([], [])).toHaveLength(19);
  });

  it('offers 36 years from next year down, and keeps an older stored year so an edit does not change it', () => {
    const years = yearChoices(NOW);
    expect(years).toHaveLength(36);
    expect([years[0], years[35]]).toEqual([2027, 1992]);
    expect(yearChoices(NOW, 1985).at(-1)).toBe(1985);
    const edited = formFromVehicle(vehicle({ year: 1985 }), NOW);
    expect(vehicleValues(edited).year).toBe(1985);
  });

  it('a new vehicle starts as an active non-trailer of category B and this year', () => {
    expect(emptyVehicleForm(NOW)).toMatchObject({ category: 'B', year: 2026, is_trailer: false, is_active: true });
  });

  it('writes trimmed make and model, and null for empty texts, dates and category', () => {
    const values = vehicleValues({
      ...emptyVehicleForm(NOW),
      registration_number: 'm-ab-1234',
      make: '  Dacia ',
      model: '   ',
      category: '',
      insurance_expiry: '2026-06-01'
    });
    expect(values).toMatchObject({
      registration_number: 'M-AB-1234',
      make: 'Dacia',
      model: null,
      category: null,
      itp_expiry: null,
      notes: null,
      insurance_expiry: '2026-06-01'
    });
  });
});

describe('listed vehicles', () => {
  const rows = [
    vehicle({ id: 'car' }),
    vehicle({ id: 'trailer', registration_number: 'B-99-REM', make: 'Remorca', is_trailer: true, category: 'BE' }),
    vehicle({ id: 'old', is_active: false, model: 'Golf', make: 'VW' })
  ];
  const ids = (list: Vehicle[]) => list.map((r) => r.id);
  const none = { showInactive: false, search: '', category: '', kind: 'all' as const };

  it.each<[string, Parameters<typeof visibleVehicles>[1], string[]]>([
    ['active rows only', none, ['car', 'trailer']],
    ['inactive on request', { ...none, showInactive: true }, ['car', 'trailer', 'old']],
    ['trailers', { ...none, kind: 'trailers' }, ['trailer']],
    ['vehicles without trailers', { ...none, kind: 'vehicles', showInactive: true }, ['car', 'old']],
    ['exact category', { ...none, category: 'B' }, ['car']],
    ['search in the model, any case', { ...none, showInactive: true, search: 'golf' }, ['old']],
    ['search in the number', { ...none, search: '99-rem' }, ['trailer']]
  ])('%s', (_, filters, expected) => {
    expect(ids(visibleVehicles(rows, filters))).toEqual(expected);
  });

  it.each<[string, Partial<Vehicle>, boolean]>([
    ['insurance in 40 days', { insurance_expiry: '2026-04-19' }, false],
    ['insurance in 10 days', { insurance_expiry: '2026-03-20' }, true],
    ['ITP expired', { itp_expiry: '2026-01-01' }, true],
    ['vignette expiring alone does not mark the row', { vignette_expiry: '2026-03-12' }, false]
  ])('%s', (_, change, expected) => {
    expect(vehicleRowWarning(vehicle(change), NOW)).toBe(expected);
  });
});
