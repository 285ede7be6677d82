import { describe, expect, it, vi } from 'vitest';
import {
  BackupRequestError,
  backupIsStale,
  backupOriginText,
  backupWarningText,
  createBackupService,
  daysSince,
  formatBackupSize,
  formatBackupTime,
  passphraseProblem,
  pollStatus,
  type BackupInfo,
  type BackupStatus,
  type LastGood
} from './backups';

const good = (at: string): LastGood => ({ at, name: 'tarvelin-2026-12-09-0700.tbak', size: 1, folder: '/media/copii' });

describe('the last good backup', () => {
  const now = new Date('2026-12-16T10:00:00Z');
  it.each([
    ['never', null, true, null],
    ['an hour ago', good('2026-12-16T09:00:00Z'), false, 0],
    ['exactly seven days ago', good('2026-12-09T10:00:00Z'), false, 7],
    ['seven days and a minute ago', good('2026-12-09T09:59:00Z'), true, 7],
    ['a month ago', good('2026-11-16T10:00:00Z'), true, 30],
    ['an unreadable time', good('ieri'), true, null]
  ])('%s: stale %s', (_what, last, stale, days) => {
    expect(backupIsStale(last, now)).toBe(stale);
    expect(daysSince(last, now)).toBe(days);
  });

  it('shows its time in the school\'s time, whatever the computer\'s, and its size in Romanian units', () => {
    expect(formatBackupTime('2026-12-16T05:05:00Z')).toBe('16.12.2026, 07:05');
    expect(formatBackupTime('2026-07-01T21:30:00Z')).toBe('02.07.2026, 00:30');
    expect([900, 2048, 11292177, 5 * 1024 ** 3].map(formatBackupSize)).toEqual(['900 B', '2,0 KB', '10,8 MB', '5,0 GB']);
  });
});

describe('the passphrase, typed twice', () => {
  it.each([
    ['scurta', 'scurta', 'cel puțin 8'],
    ['parola lunga', 'parola lunga.', 'nu sunt la fel'],
    ['parola lunga', 'parola lunga', null]
  ])('%s / %s', (a, b, problem) => {
    const answer = passphraseProblem(a, b);
    if (problem === null) expect(answer).toBeNull();
    else expect(answer).toContain(problem);
  });
});

describe('the backup requests', () => {
  const answer = (status: number, body: unknown) =>
    Promise.resolve(new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } }));

  it('send the user\'s token and key, and turn a refusal into its Romanian reason', async () => {
    const fetch = vi.fn().mockReturnValueOnce(answer(403, { error: 'Doar administratorul școlii poate face copii.' }));
    const service = createBackupService({ backendUrl: 'http://127.0.0.1:54321', publicKey: 'cheie', accessToken: async () => 'tok', fetch });
    const refused = await service.runNow().catch((e) => e);
    expect(refused).toBeInstanceOf(BackupRequestError);
    expect(refused.status).toBe(403);
    expect(refused.message).toBe('Doar administratorul școlii poate face copii.');
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:54321/backup/v1/run');
    expect(init.headers).toMatchObject({ apikey: 'cheie', authorization: 'Bearer tok' });
  });

  it('know the back end started again once it refuses the token of before', async () => {
    const fetch = vi
      .fn()
      .mockRejectedValueOnce(new TypeError('connection refused'))
      .mockReturnValueOnce(answer(200, { mode: 'local' }))
      .mockReturnValueOnce(answer(401, { error: 'Sesiune invalidă' }));
    const service = createBackupService({ backendUrl: 'http://x', publicKey: 'k', accessToken: async () => 'new', fetch });
    await expect(service.waitForRestart('old', 5000, 1)).resolves.toBe(true);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(fetch.mock.calls[2][1].headers.authorization).toBe('Bearer old');
  });
});

describe('the dashboard\'s warning', () => {
  const now = new Date('2026-12-16T10:00:00Z');
  const status = (over: Partial<BackupStatus>): BackupStatus => ({
    mode: 'local', command: '', lastGood: good('2026-12-16T05:00:00Z'), lastFailure: null, folder: '/media/copii',
    encrypted: true, sameDisk: false, running: false, job: null, ...over
  });
  it.each([
    ['a fresh backup', status({}), null],
    ['none yet', status({ lastGood: null }), 'nicio copie'],
    ['ten days old', status({ lastGood: good('2026-12-06T09:00:00Z') }), 'are 10 zile'],
    ['a key that cannot be read, beside a fresh backup',
      status({ keyProblem: 'Cheia copiilor de siguranță nu poate fi citită; setați din nou parola.' }), 'setați din nou parola'],
    ['a school\'s server', status({ mode: 'shared', lastGood: null }), null],
    ['a fresh backup on the computer\'s own disk', status({ lastGood: { ...good('2026-12-16T05:00:00Z'), sameDisk: true } }),
      'Ultima copie de siguranță este pe discul acestui calculator (/media/copii)']
  ])('%s', (_what, s, shown) => {
    const text = backupWarningText(s, now);
    if (shown === null) expect(text).toBeNull();
    else expect(text).toContain(shown);
  });
});

describe('following a job', () => {
  it('asks one status at a time: the next only after the last answered, or gave up at its time limit', async () => {
    vi.useFakeTimers();
    try {
      const answers: Array<(s: BackupStatus) => void> = [];
      const refusals: Array<(e: Error) => void> = [];
      const read = vi.fn(() => new Promise<BackupStatus>((resolve, reject) => (answers.push(resolve), refusals.push(reject))));
      const seen: boolean[] = [];
      const poll = pollStatus(read, (s) => (seen.push(s.running), s.running), 700);
      await vi.advanceTimersByTimeAsync(700);
      expect(read).toHaveBeenCalledTimes(1);
      // a back end slow to answer is never sent a second request meanwhile
      await vi.advanceTimersByTimeAsync(10000);
      expect(read).toHaveBeenCalledTimes(1);
      refusals[0](new Error('no answer in time'));
      await vi.advanceTimersByTimeAsync(700);
      expect(read).toHaveBeenCalledTimes(2);
      answers[1]({ running: true } as BackupStatus);
      await vi.advanceTimersByTimeAsync(700);
      answers[2]({ running: false } as BackupStatus);
      await vi.advanceTimersByTimeAsync(5000);
      expect(read).toHaveBeenCalledTimes(3);
      expect(seen).toEqual([true, false]);
      poll.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives up on a status that does not come within its time limit, as no answer', async () => {
    const fetch = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)))
    );
    const service = createBackupService({ backendUrl: 'http://x', publicKey: 'k', accessToken: async () => 't', fetch: fetch as unknown as typeof globalThis.fetch });
    const failed = await service.status(20).catch((e) => e);
    expect(failed).toBeInstanceOf(BackupRequestError);
    expect(failed.status).toBe(0);
  });
});

describe('the restore\'s confirmation', () => {
  const info = (over: Partial<BackupInfo>): BackupInfo => ({
    createdAt: '2026-12-16T05:00:00Z', localTime: '2026-12-16 07:00', programVersion: '1.0.0', encrypted: true,
    schools: ['Școala Auto Pop'], installation: { host: 'secretariat', thisOne: true }, ...over
  });
  it.each([
    ['of this installation', info({}), 'Copia este a școlii „Școala Auto Pop”, făcută pe acest calculator.'],
    ['of another installation', info({ installation: { host: 'laptop-ana', thisOne: false } }),
      'Copia este a școlii „Școala Auto Pop”, făcută pe alt calculator („laptop-ana”).'],
    ['of several schools', info({ schools: ['A', 'B'] }), 'Copia este a școlilor „A”, „B”, făcută pe acest calculator.'],
    ['of an earlier release', info({ schools: null, installation: null }),
      'Copia nu spune a cărei școli este (a fost făcută de o versiune mai veche a programului).']
  ])('says whose backup it is: %s', (_what, i, text) => {
    expect(backupOriginText(i)).toBe(text);
  });
});
