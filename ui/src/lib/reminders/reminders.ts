/**
 * "De urmărit": what needs doing in the school, most urgent first, as the back end lists it
 * (`get_reminders`, the same list the daily e-mail sends): medical certificates of students still
 * in training and instalments
 * within the school's warning days (settings.notifications) or past them, instructors' licences
 * and vehicles' ITP, RCA and rovinietă within 30 days or expired, and tomorrow's lessons of
 * students who owe an overdue instalment or whose certificate has ended. One request, whatever
 * the school's size; the answer counts the lines of each kind and gives the first of them (the
 * panel asks for more when the user wants them).
 */
import type { Backend } from '$lib/accounts/client';
import { schoolToday } from '$lib/shell/schoolTime';
import { formatCurrency, formatDateRo } from '$lib/shell/format';

export const REMINDERS_LOAD_FAILED = 'Lista „De urmărit” nu a putut fi încărcată.';

/** How many lines the panel asks for first, and how many more each "Arată mai multe" adds. */
export const REMINDERS_SHOWN = 50;

export type ReminderKind =
  | 'medical_certificate'
  | 'instalment'
  | 'instructor_license'
  | 'vehicle_itp'
  | 'vehicle_rca'
  | 'vehicle_vignette'
  | 'lesson'
  | 'psychological_evaluation'
  | 'criminal_record'
  | 'schooling_sheet'
  | 'exam_ready'
  | 'instructor_hours';

export interface ReminderItem {
  kind: ReminderKind | string;
  /** yyyy-mm-dd */
  date: string;
  /** from the school's today to the date; negative once expired or overdue */
  days: number;
  id: string;
  name: string;
  student_id: string | null;
  invoice_id: string | null;
  amount: number | null;
  invoice_number: string | null;
  installment_number: number | null;
  reasons: string[] | null;
  /** a lesson's start, hh:mm in Bucharest, when it has one */
  time?: string | null;
  /** the student's next exam, where a paper ends before it (yyyy-mm-dd) */
  exam_date?: string | null;
  /** an instructor's monthly limit of driving hours (instructor_hours; amount = the hours) */
  hours_limit?: number | null;
}

export interface ReminderList {
  total: number;
  /** the lines of each kind, kind -> number (kinds without lines left out) */
  counts: Record<string, number>;
  items: ReminderItem[];
}

/** What the panel's counts call each kind. */
const kindLabels: Readonly<Record<string, string>> = {
  medical_certificate: 'Certificate medicale',
  instalment: 'Rate',
  instructor_license: 'Permise de instructor',
  vehicle_itp: 'ITP',
  vehicle_rca: 'RCA',
  vehicle_vignette: 'Rovinietă',
  lesson: 'Lecții de mâine',
  psychological_evaluation: 'Avize psihologice',
  criminal_record: 'Cazier judiciar',
  schooling_sheet: 'Fișe de școlarizare',
  exam_ready: 'Pot relua proba',
  instructor_hours: 'Ore de conducere'
};

export interface ReminderCount {
  kind: string;
  label: string;
  /** the number, in the Romanian format */
  count: string;
}

/** The counts per kind, in the order of the kinds above (a kind this build does not know last). */
export function reminderCounts(list: ReminderList): ReminderCount[] {
  const known = Object.keys(kindLabels);
  const rank = (kind: string) => (known.includes(kind) ? known.indexOf(kind) : known.length);
  return Object.entries(list.counts)
    .filter(([, n]) => n > 0)
    .sort(([a], [b]) => rank(a) - rank(b))
    .map(([kind, n]) => ({ kind, label: kindLabels[kind] ?? kind, count: n.toLocaleString('ro-RO') }));
}

export type ReminderTone = 'late' | 'today' | 'soon';

export interface ReminderLine {
  key: string;
  date: string;
  what: string;
  /** what is left to pay of an instalment, written after `what` and never broken over two lines */
  amount: string;
  when: string;
  href: string;
  tone: ReminderTone;
}

/** "1 zi", "5 zile", "20 de zile", "101 zile" (Romanian puts "de" after 00 and 20..99). */
export function countOf(n: number, one: string, many: string): string {
  const a = Math.abs(n);
  if (a === 1) return `1 ${one}`;
  const tail = a % 100;
  return `${a} ${a !== 0 && (tail === 0 || tail >= 20) ? 'de ' : ''}${many}`;
}

const days = (n: number) => countOf(n, 'zi', 'zile');

// The clocks of the training and the exam.
const trainingWhat: Readonly<Record<string, string>> = {
  psychological_evaluation: 'Aviz psihologic',
  criminal_record: 'Cazier judiciar',
  schooling_sheet: 'Fișa de școlarizare'
};

function trainingLine(item: ReminderItem): { what: string; when: string } | null {
  if (item.kind === 'exam_ready') {
    const test = item.reasons?.[0] === 'practical' ? 'proba practică' : 'proba teoretică';
    return { what: `Poate relua ${test} – ${item.name}`, when: item.days < 0 ? `de ${days(item.days)}` : 'de azi' };
  }
  if (item.kind === 'instructor_hours') {
    const hours = (item.amount ?? 0).toLocaleString('ro-RO');
    return { what: `Ore de conducere – ${item.name} – ${hours} din ${item.hours_limit ?? 210}`, when: 'luna aceasta' };
  }
  return null;
}

function beforeExam(item: ReminderItem): string {
  return item.exam_date ? ` – înainte de examenul din ${formatDateRo(item.exam_date)}` : '';
}

function whenText(item: ReminderItem): string {
  const d = item.days;
  const training = trainingLine(item);
  if (training) return training.when;
  if (item.kind === 'lesson') return item.time ? `mâine, ${item.time}` : 'mâine';
  if (item.kind === 'instalment') {
    if (d < 0) return `restantă de ${days(d)}`;
    return d === 0 ? 'scadentă azi' : d === 1 ? 'scadentă mâine' : `scadentă în ${days(d)}`;
  }
  if (d < 0) return `expirat de ${days(d)}`;
  return d === 0 ? 'expiră azi' : d === 1 ? 'expiră mâine' : `expiră în ${days(d)}`;
}

const reasonTexts: Readonly<Record<string, string>> = {
  instalment: 'rată restantă',
  medical: 'certificat medical expirat'
};

function whatText(item: ReminderItem): string {
  const training = trainingLine(item);
  if (training) return training.what;
  if (trainingWhat[item.kind]) return `${trainingWhat[item.kind]} – ${item.name}${beforeExam(item)}`;
  switch (item.kind) {
    case 'medical_certificate':
      return `Certificat medical – ${item.name}${beforeExam(item)}`;
    case 'instalment':
      return `Rata ${item.installment_number ?? ''}, factura ${item.invoice_number ?? ''} – ${item.name} – rest de plată`;
    case 'instructor_license':
      return `Permis instructor – ${item.name}`;
    case 'vehicle_itp':
      return `ITP – ${item.name}`;
    case 'vehicle_rca':
      return `RCA – ${item.name}`;
    case 'vehicle_vignette':
      return `Rovinietă – ${item.name}`;
    case 'lesson': {
      const why = (item.reasons ?? []).map((r) => reasonTexts[r]).filter(Boolean).join(', ');
      return `Lecție – ${item.name}${why ? ` – ${why}` : ''}`;
    }
    default:
      return item.name;
  }
}

function hrefOf(item: ReminderItem): string {
  switch (item.kind) {
    case 'instalment':
      return item.invoice_id ? `/dashboard/payments/${item.invoice_id}` : '/dashboard/payments';
    case 'instructor_license':
    case 'instructor_hours':
      return '/dashboard/settings/instructors';
    case 'schooling_sheet':
    case 'exam_ready':
      return item.student_id ? `/dashboard/students/${item.student_id}?tab=exams` : '/dashboard/students';
    case 'psychological_evaluation':
    case 'criminal_record':
      return item.student_id ? `/dashboard/students/${item.student_id}?tab=file` : '/dashboard/students';
    case 'vehicle_itp':
    case 'vehicle_rca':
    case 'vehicle_vignette':
      return '/dashboard/settings/vehicles';
    default:
      return item.student_id ? `/dashboard/students/${item.student_id}` : '/dashboard/students';
  }
}

/** What the panel (and the e-mail, in the back end) writes for one item. */
export function reminderLine(item: ReminderItem): ReminderLine {
  const tone: ReminderTone =
    item.kind === 'exam_ready' || item.kind === 'instructor_hours'
      ? 'today'
      : item.days < 0 || item.kind === 'lesson'
        ? 'late'
        : item.days === 0
          ? 'today'
          : 'soon';
  return {
    key: `${item.kind}:${item.id}`,
    date: formatDateRo(item.date),
    what: whatText(item),
    amount: item.kind === 'instalment' ? formatCurrency(item.amount ?? 0) : '',
    when: whenText(item),
    href: hrefOf(item),
    tone
  };
}

/** "Sunt afișate primele 50 din 1.234." when the list was capped; empty otherwise. */
export function cappedNote(list: ReminderList): string {
  if (list.items.length >= list.total) return '';
  return `Sunt afișate primele ${list.items.length} din ${list.total.toLocaleString('ro-RO')}.`;
}

/** Fails with the back end's error; a failure is never shown as an empty list. `limit`: how many
 * of the first lines (the counts are of every line). */
export async function fetchReminders(
  client: Backend,
  schoolId: string,
  now: Date = new Date(),
  limit: number = REMINDERS_SHOWN
): Promise<ReminderList> {
  const { data, error } = await client.rpc('get_reminders', {
    p_school_id: schoolId,
    p_today: schoolToday(now),
    p_limit: limit
  });
  if (error) throw error;
  if (!data || typeof data !== 'object' || !Array.isArray((data as ReminderList).items)) {
    throw new Error('reminders: unexpected answer');
  }
  const list = data as ReminderList;
  const counts = list.counts && typeof list.counts === 'object' ? list.counts : {};
  return { total: typeof list.total === 'number' ? list.total : list.items.length, counts, items: list.items };
}
