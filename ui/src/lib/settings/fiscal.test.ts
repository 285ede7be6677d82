import { describe, expect, it } from 'vitest';
import { romanianCounties } from '$lib/shell/counties';
import { XML_FORBIDDEN_MESSAGE } from '$lib/shell/validators';
import {
  FISCAL_TEXTS,
  changedServices,
  countyCode,
  fiscalFormOf,
  fiscalPatch,
  fiscalProblems,
  ibanProblem,
  invoiceSeriesOf,
  parseRate,
  serviceVatFormOf,
  type FiscalCategory,
  type FiscalForm,
  type FiscalSchool
} from './fiscal';

const blank = fiscalFormOf({} as FiscalSchool);
const form = (change: Partial<FiscalForm>): FiscalForm => ({ ...blank, ...change });

describe('fiscal data', () => {
  it('starts a school that never saved it as a non-payer at 21 %, naming students by the CNP', () => {
    expect(blank).toMatchObject({ vat_payer: false, vat_rate: '21', vat_exemption_category: 'O', invoice_buyer_cnp: true, iban: '' });
  });

  it.each([
    ['a valid account', 'RO49AAAA1B31007593840000', null],
    ['blanks and small letters', 'ro49 aaaa 1b31 0075 9384 0000', null],
    ['an empty field (asked for before sending)', '   ', null],
    ['one digit changed', 'RO49AAAA1B31007593840001', FISCAL_TEXTS.ibanCheck],
    ['23 characters', 'RO49AAAA1B3100759384000', FISCAL_TEXTS.ibanShape],
    ['a foreign account', 'DE89370400440532013000', FISCAL_TEXTS.ibanShape],
    ['a digit in the bank code', 'RO491AAA1B31007593840000', FISCAL_TEXTS.ibanCheck]
  ])('IBAN: %s', (_, iban, expected) => {
    expect(ibanProblem(iban)).toBe(expected);
  });

  it('derives the ISO code of every county of the list, București as RO-B, whatever the spelling', () => {
    const codes = romanianCounties.map(countyCode);
    expect(codes.every((c) => c !== null && /^RO-[A-Z]{1,2}$/.test(c))).toBe(true);
    expect(new Set(codes).size).toBe(42);
    expect(countyCode('Cluj')).toBe('RO-CJ');
    expect(countyCode('bistrita nasaud')).toBe('RO-BN');
    expect(countyCode('București - Sector 3')).toBe('RO-B');
    expect(countyCode('Vâlcea')).toBe('RO-VL');
    expect(countyCode('Atlantida')).toBeNull();
    expect(countyCode('')).toBeNull();
  });

  it.each([
    ['21', 21],
    ['9,5', 9.5],
    ['11.00', 11],
    ['0', null],
    ['100', null],
    ['21,555', null],
    ['abc', null]
  ])('reads the rate %s', (text, expected) => {
    expect(parseRate(text)).toBe(expected);
  });

  it('names the field of each problem, and asks for a reason only where an exemption is used', () => {
    expect(fiscalProblems(form({ vat_payer: true, vat_rate: '0' }))).toEqual({ vat_rate: FISCAL_TEXTS.rate });
    expect(fiscalProblems(form({ vat_exemption_category: 'E' }))).toEqual({ vat_exemption_reason: FISCAL_TEXTS.reasonMissing });
    expect(fiscalProblems(form({ vat_exemption_category: 'O' }))).toEqual({});
    expect(fiscalProblems(form({ vat_exemption_reason: 'x'.repeat(101) }))).toEqual({ vat_exemption_reason: FISCAL_TEXTS.reasonTooLong });
    expect(fiscalProblems(form({ county: 'București' }))).toEqual({ sector: FISCAL_TEXTS.sectorMissing });
    expect(fiscalProblems(form({ county: 'București', sector: '3' }))).toEqual({});
    expect(fiscalProblems(form({ bank_name: 'Banca\u000bTransilvania', city: 'Cluj\u001f', vat_exemption_reason: 'Art.\uffff' }))).toEqual({
      bank_name: XML_FORBIDDEN_MESSAGE,
      city: XML_FORBIDDEN_MESSAGE,
      vat_exemption_reason: XML_FORBIDDEN_MESSAGE
    });
    const exempt = { id: 'c1', label: 'B — Curs', vat: 'exempt' as const, rate: '' };
    const odd = { id: 'c2', label: 'C — Curs', vat: 'rate' as const, rate: '150' };
    expect(fiscalProblems(form({ vat_payer: true }), [exempt, odd])).toEqual({
      vat_exemption_reason: FISCAL_TEXTS.reasonMissing,
      'service:c2': FISCAL_TEXTS.rate
    });
  });

  it('stores the IBAN in capitals without blanks, empties as null, and a sector only in București', () => {
    expect(
      fiscalPatch(form({ iban: ' ro49 aaaa 1b31 0075 9384 0000 ', bank_name: ' ', county: 'Cluj', sector: '3', vat_rate: '9,5' }))
    ).toMatchObject({ iban: 'RO49AAAA1B31007593840000', bank_name: null, sector: null, vat_rate: 9.5, vat_exemption_category: 'O' });
    expect(fiscalPatch(form({ county: 'București', sector: '3' })).sector).toBe(3);
    expect(fiscalPatch(form({ vat_payer: true })).vat_exemption_category).toBeNull();
  });

  it('writes only the services whose VAT changed', () => {
    const category = (id: string, vat_category: string | null, vat_rate: number | null) =>
      ({ id, code: 'B', name: 'Curs', vat_category, vat_rate }) as unknown as FiscalCategory;
    const before = [category('a', null, null), category('b', 'S', 9), category('c', 'E', null)].map(serviceVatFormOf);
    expect(before.map((s) => [s.vat, s.rate])).toEqual([['school', ''], ['rate', '9'], ['exempt', '']]);
    const after = before.map((s) => ({ ...s }));
    after[0].vat = 'exempt';
    after[1].rate = '9';
    expect(changedServices(before, after)).toEqual([{ id: 'a', patch: { vat_category: 'E', vat_rate: null } }]);
  });

  it('reads the series from the invoice prefix', () => {
    expect(invoiceSeriesOf({ invoice_settings: { invoice_prefix: ' AUTO ' } })).toBe('AUTO');
    expect(invoiceSeriesOf(null)).toBe('INV');
  });
});
