/**
 * The view in the page's address: `?s=<kind>:<id>&w=<Monday>` for a week of one subject,
 * `?d=<day>` for the day of every instructor. An address that names no known kind or no valid day
 * falls back to the day of every instructor, today.
 */
import type { ScheduleSubjectKind } from './types';
import { mondayOf } from './week';

export const subjectKinds: readonly ScheduleSubjectKind[] = ['instructor', 'teacher', 'vehicle', 'student'];

export const subjectKindLabels: Readonly<Record<ScheduleSubjectKind, string>> = {
  instructor: 'Instructor',
  teacher: 'Profesor legislație',
  vehicle: 'Vehicul',
  student: 'Cursant'
};

export type ScheduleAddress =
  | { kind: 'subject'; subject: { kind: ScheduleSubjectKind; id: string }; weekStart: string }
  | { kind: 'all'; day: string };

function validDay(text: string | null): string | null {
  if (!text || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  const [y, m, d] = text.split('-').map(Number);
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d ? text : null;
}

export function parseAddress(params: URLSearchParams, today: string): ScheduleAddress {
  const s = params.get('s');
  const sep = s ? s.indexOf(':') : -1;
  if (s && sep > 0) {
    const kind = s.slice(0, sep) as ScheduleSubjectKind;
    const id = s.slice(sep + 1);
    if (subjectKinds.includes(kind) && /^[0-9A-Za-z-]{1,64}$/.test(id)) {
      return { kind: 'subject', subject: { kind, id }, weekStart: mondayOf(validDay(params.get('w')) ?? today) };
    }
  }
  return { kind: 'all', day: validDay(params.get('d')) ?? today };
}

export function addressQuery(address: ScheduleAddress): string {
  const q = new URLSearchParams();
  if (address.kind === 'subject') {
    q.set('s', `${address.subject.kind}:${address.subject.id}`);
    q.set('w', address.weekStart);
  } else q.set('d', address.day);
  return `?${q.toString().replace(/%3A/g, ':')}`;
}
