// The CNP (cod numeric personal): birth date, sex and county of birth, and its control digit.

import { isExistingDay, isoFromParts } from './dates';

export interface CnpInfo {
  /** the birth date as a calendar day, yyyy-mm-dd */
  birthDate: string;
  sex: 'M' | 'F';
  /** county of birth, by `cnpCountyNames` */
  county: string;
  /** true when the control digit is right */
  isValid: boolean;
}

/** County codes (positions 8–9 of the CNP) to county names. */
export const cnpCountyTable: Readonly<Record<string, string>> = Object.freeze({
  '01': 'Alba',
  '02': 'Arad',
  '03': 'Argeș',
  '04': 'Bacău',
  '05': 'Bihor',
  '06': 'Bistrița-Năsăud',
  '07': 'Botoșani',
  '08': 'Brașov',
  '09': 'Brăila',
  '10': 'Buzău',
  '11': 'Caraș-Severin',
  '12': 'Cluj',
  '13': 'Constanța',
  '14': 'Covasna',
  '15': 'Dâmbovița',
  '16': 'Dolj',
  '17': 'Galați',
  '18': 'Gorj',
  '19': 'Harghita',
  '20': 'Hunedoara',
  '21': 'Ialomița',
  '22': 'Iași',
  '23': 'Ilfov',
  '24': 'Maramureș',
  '25': 'Mehedinți',
  '26': 'Mureș',
  '27': 'Neamț',
  '28': 'Olt',
  '29': 'Prahova',
  '30': 'Satu Mare',
  '31': 'Sălaj',
  '32': 'Sibiu',
  '33': 'Suceava',
  '34': 'Teleorman',
  '35': 'Timiș',
  '36': 'Tulcea',
  '37': 'Vaslui',
  '38': 'Vâlcea',
  '39': 'Vrancea',
  '40': 'București',
  '41': 'București - Sector 1',
  '42': 'București - Sector 2',
  '43': 'București - Sector 3',
  '44': 'București - Sector 4',
  '45': 'București - Sector 5',
  '46': 'București - Sector 6',
  '51': 'Călărași',
  '52': 'Giurgiu'
});

/** The county of a two-character CNP county code; "Necunoscut" for any other code. */
export function cnpCountyNames(code: string): string {
  return Object.hasOwn(cnpCountyTable, code) ? cnpCountyTable[code] : 'Necunoscut';
}

const CONTROL_WEIGHTS = [2, 7, 9, 1, 4, 6, 3, 5, 8, 2, 7, 9] as const;
const THIRTEEN_DIGITS = /^\d{13}$/;

/** True when the 13th digit is the control digit of the first twelve. */
export function isCnpControlDigitValid(cnp: string): boolean {
  if (typeof cnp !== 'string' || !THIRTEEN_DIGITS.test(cnp)) return false;
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(cnp[i]) * CONTROL_WEIGHTS[i];
  const rest = sum % 11;
  return (rest === 10 ? 1 : rest) === Number(cnp[12]);
}

/**
 * Reads a CNP. Nothing (null) when the text is not 13 digits, begins with 0 or names a day that
 * does not exist; a wrong control digit only makes `isValid` false. `now` decides the century of
 * the digits 7–9 (residents): 2000s unless that day would lie after it.
 */
export function parseCnp(cnp: string | null | undefined, now: Date = new Date()): CnpInfo | null {
  if (typeof cnp !== 'string' || !THIRTEEN_DIGITS.test(cnp)) return null;
  const first = Number(cnp[0]);
  const yy = Number(cnp.slice(1, 3));
  const month = Number(cnp.slice(3, 5));
  const day = Number(cnp.slice(5, 7));
  const countyCode = cnp.slice(7, 9);

  let century: number;
  switch (first) {
    case 1:
    case 2:
      century = 1900;
      break;
    case 3:
    case 4:
      century = 1800;
      break;
    case 5:
    case 6:
      century = 2000;
      break;
    case 7:
    case 8:
    case 9:
      century = Date.UTC(2000 + yy, month - 1, day) > now.getTime() ? 1900 : 2000;
      break;
    default:
      return null;
  }
  const sex: 'M' | 'F' = first === 9 || first % 2 === 1 ? 'M' : 'F';
  const year = century + yy;
  if (!isExistingDay(year, month, day)) return null;

  return {
    birthDate: isoFromParts(year, month, day),
    sex,
    county: cnpCountyNames(countyCode),
    isValid: isCnpControlDigitValid(cnp)
  };
}
