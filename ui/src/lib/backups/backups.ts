/**
 * Backups of the school's data, as the local back end makes and restores them (/backup/v1):
 * the requests, and what the section and the dashboard show of their answers.
 */
import { SESSION_INVALID, ServiceRequestError, serviceRequests, type ServiceDeps } from '$lib/accounts/serviceRequest';
import { schoolMomentOf } from '$lib/shell/schoolTime';
// The shortest passphrase and the message that says so, as the back end checks them.
import passwordRule from '../../../../config/passwords.json';

export interface LastGood {
  at: string;
  name: string;
  file?: string;
  size: number;
  folder: string;
  encrypted?: boolean;
  /** Written on the file system of the program's own data: the computer's own disk. */
  sameDisk?: boolean;
}

export interface BackupJob {
  kind: 'backup' | 'restore';
  percent: number;
  step: string;
  done?: boolean;
  error?: string;
  errorKind?: 'passphrase' | 'other';
  restarting?: boolean;
  file?: string;
}

export interface BackupStatus {
  mode: 'local' | 'shared';
  reason?: string;
  command: string;
  lastGood: LastGood | null;
  lastFailure: { at: string; message: string; folder?: string } | null;
  folder: string | null;
  encrypted: boolean;
  sameDisk: boolean;
  running: boolean;
  job: BackupJob | null;
  /** Set when a passphrase was set and its key cannot be read: every backup fails until it is set again. */
  keyProblem?: string;
  /** What the last restore kept aside (the data of before it), newest first. */
  keptBeforeRestore?: string[];
}

export interface BackupInfo {
  createdAt: string;
  localTime: string;
  programVersion: string;
  encrypted: boolean;
  /** The schools whose data the backup holds (null: made by an earlier release, which does not say). */
  schools: string[] | null;
  /** The installation that made it: its computer's name, and whether it is this one. */
  installation: { host: string; thisOne: boolean } | null;
}

/** A refused request, with the back end's Romanian reason and its HTTP status. */
export { ServiceRequestError as BackupRequestError };

export const BACKUP_UNREACHABLE = 'Serviciul de copii de siguranță nu răspunde. Încercați din nou.';
export const STALE_AFTER_DAYS = 7;
/** The page asks for the status this long after its last answer, and waits this long for one. */
export const POLL_PAUSE_MS = 700;
export const POLL_TIMEOUT_MS = 5000;
export const MIN_PASSPHRASE = passwordRule.minLength;

export type BackupDeps = ServiceDeps;

export function createBackupService(deps: BackupDeps) {
  const service = serviceRequests('/backup/v1', deps, {
    signedOut: SESSION_INVALID,
    unreachable: BACKUP_UNREACHABLE,
    refused: BACKUP_UNREACHABLE
  });
  const request = <T>(method: string, route: string, body?: unknown, token?: string) =>
    service.json<T>(method, route, { body, token });
  return {
    status: (timeoutMs?: number) => service.json<BackupStatus>('GET', '/status', { timeoutMs }),
    saveFolder: (folder: string) => request<BackupStatus>('PUT', '/settings', { folder }),
    savePassphrase: (passphrase: string) => request<BackupStatus>('PUT', '/settings', { passphrase }),
    runNow: () => request<{ started: boolean }>('POST', '/run', {}),
    inspect: (file: string, passphrase: string) => request<BackupInfo>('POST', '/inspect', { file, passphrase }),
    restore: (file: string, passphrase: string) => request<{ started: boolean }>('POST', '/restore', { file, passphrase }),
    /**
     * After a restore the back end starts again with new secrets: it is back once it answers and
     * refuses the token of before. Answers whether that happened within `timeoutMs`.
     */
    async waitForRestart(oldToken: string, timeoutMs = 180000, pauseMs = 500): Promise<boolean> {
      const until = Date.now() + timeoutMs;
      while (Date.now() < until) {
        try {
          await request<BackupStatus>('GET', '/status', undefined, oldToken);
        } catch (e) {
          if (e instanceof ServiceRequestError && e.status === 401) return true;
        }
        await new Promise((r) => setTimeout(r, pauseMs));
      }
      return false;
    }
  };
}

export type BackupService = ReturnType<typeof createBackupService>;

/**
 * Follows the status one request at a time: the next is asked `pauseMs` after the last one
 * answered (or failed), never while one is out, so a back end that answers slowly is never sent
 * a pile of them. `take` answers whether to go on.
 */
export function pollStatus(read: () => Promise<BackupStatus>, take: (s: BackupStatus) => boolean, pauseMs = POLL_PAUSE_MS) {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const round = async () => {
    let more = true;
    try {
      const s = await read();
      if (stopped) return;
      more = take(s);
    } catch {
      // no answer in time: the next round asks again
    }
    if (!stopped && more) timer = setTimeout(round, pauseMs);
  };
  timer = setTimeout(round, pauseMs);
  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
    }
  };
}

/** Whose backup a restore would bring back, as its confirmation says it. */
export function backupOriginText(info: BackupInfo): string {
  if (!info.schools) return 'Copia nu spune a cărei școli este (a fost făcută de o versiune mai veche a programului).';
  const names = info.schools.map((n) => `„${n}”`).join(', ');
  const whose = info.schools.length === 1 ? `Copia este a școlii ${names}` : `Copia este a școlilor ${names}`;
  if (!info.installation) return `${whose}.`;
  return info.installation.thisOne
    ? `${whose}, făcută pe acest calculator.`
    : `${whose}, făcută pe alt calculator${info.installation.host ? ` („${info.installation.host}”)` : ''}.`;
}

/** Whether the last good backup is missing or older than seven days. */
export function backupIsStale(lastGood: LastGood | null, now: Date = new Date()): boolean {
  if (!lastGood) return true;
  const at = Date.parse(lastGood.at);
  if (Number.isNaN(at)) return true;
  return now.getTime() - at > STALE_AFTER_DAYS * 24 * 60 * 60 * 1000;
}

/** "16.12.2026, 07:00" in the school's time (Europe/Bucharest), as the file names. */
export function formatBackupTime(iso: string): string {
  if (Number.isNaN(Date.parse(iso))) return iso;
  const m = schoolMomentOf(iso);
  const [y, mo, d] = m.date.split('-');
  return `${d}.${mo}.${y}, ${m.time}`;
}

/**
 * The dashboard's warning for the school's own backups, or null: a key that cannot be read
 * (no backup can be made until the passphrase is set again), else a last good backup missing or
 * older than seven days.
 */
export function backupWarningText(status: BackupStatus | null, now: Date = new Date()): string | null {
  if (!status || status.mode !== 'local') return null;
  if (status.keyProblem) return `Copiile de siguranță nu se mai pot face: ${status.keyProblem}`;
  if (!backupIsStale(status.lastGood, now)) {
    if (!status.lastGood?.sameDisk) return null;
    return (
      `Ultima copie de siguranță este pe discul acestui calculator (${status.lastGood.folder}): dacă discul se strică, ` +
      'se pierd și datele, și copia. Alegeți un stick, un disc extern sau un dosar din rețea.'
    );
  }
  const days = daysSince(status.lastGood, now);
  return (
    (days === null
      ? 'Datele școlii nu au încă nicio copie de siguranță.'
      : `Ultima copie de siguranță a datelor școlii are ${days} zile.`) +
    ' Un disc stricat sau un calculator pierdut ar însemna pierderea datelor.'
  );
}

/** "11,3 MB", "512 KB", "900 B". */
export function formatBackupSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  const text = v >= 100 ? Math.round(v).toString() : v.toFixed(1).replace('.', ',');
  return `${text} ${units[i]}`;
}

/** Why the two passphrase fields cannot be saved, or null. */
export function passphraseProblem(first: string, second: string): string | null {
  if (first.length < MIN_PASSPHRASE) return passwordRule.tooShort;
  if (first !== second) return 'Cele două parole nu sunt la fel.';
  return null;
}

/** How many whole days ago the last good backup was made (0 today), or null without one. */
export function daysSince(lastGood: LastGood | null, now: Date = new Date()): number | null {
  if (!lastGood) return null;
  const at = Date.parse(lastGood.at);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.floor((now.getTime() - at) / (24 * 60 * 60 * 1000)));
}
