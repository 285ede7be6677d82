import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  createUpdateStore,
  DESKTOP_ONLY_TEXT,
  INSTALL_FAILED_TEXT,
  NO_SESSION_TEXT,
  type UpdateCheckResult,
  type UpdateStoreDeps
} from './store';
import type { UpdateSession } from './session';

function setup(over: Partial<Omit<UpdateStoreDeps, 'session'>> & { session?: UpdateSession | null } = {}) {
  const invoke = vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => null);
  const logger = { log: vi.fn(), warn: vi.fn(), error: vi.fn(), info: vi.fn(), debug: vi.fn() };
  const { session: given, ...rest } = over;
  const session = 'session' in over ? (given ?? null) : { schoolId: 'school-1', accessToken: 'token-1' };
  const store = createUpdateStore({
    invoke: invoke as UpdateStoreDeps['invoke'],
    isDesktopShell: () => true,
    session: () => session,
    backend: () => ({ url: 'https://api.example', key: 'anon-key' }),
    logger,
    ...rest
  });
  return { store, invoke, logger };
}

const found = (version: string | null): UpdateCheckResult => ({
  available: true,
  version,
  current_version: '2.4.3',
  message: 'Update available: v' + version
});
const latest: UpdateCheckResult = { available: false, version: null, current_version: '2.4.3', message: '' };

describe('updateStore.checkNow', () => {
  it('sends the four arguments and offers a found update', async () => {
    const { store, invoke, logger } = setup();
    invoke.mockResolvedValueOnce(found('2.5.0'));
    await store.checkNow();
    expect(invoke).toHaveBeenCalledWith('check_for_updates', {
      schoolId: 'school-1',
      supabaseUrl: 'https://api.example',
      supabaseKey: 'anon-key',
      accessToken: 'token-1'
    });
    expect(get(store)).toEqual({ phase: 'available', version: '2.5.0', message: '', manual: false });
    expect(logger.log).toHaveBeenCalledWith('Update available: 2.5.0');
  });

  it.each([
    { manual: false, message: '' },
    { manual: true, message: 'Sunteți la zi (v2.4.3)' }
  ])('up to date (manual $manual)', async ({ manual, message }) => {
    const { store, invoke } = setup();
    invoke.mockResolvedValueOnce(latest);
    await store.checkNow(manual);
    expect(get(store)).toEqual({ phase: 'up-to-date', version: '2.4.3', message, manual });
  });

  it.each([
    { manual: false, message: '' },
    { manual: true, message: 'Verificarea a eșuat: Vă rugăm să încercați din nou.' }
  ])('a failed check (manual $manual): the host text only in the log', async ({ manual, message }) => {
    const { store, invoke, logger } = setup();
    invoke.mockRejectedValueOnce('Failed to check for updates: boom');
    await store.checkNow(manual);
    expect(get(store)).toEqual({ phase: 'error', version: '', message, manual });
    expect(logger.error).toHaveBeenCalledWith('Update check failed:', 'Failed to check for updates: boom');
  });

  it('a check without network says so in Romanian', async () => {
    const { store, invoke } = setup();
    invoke.mockRejectedValueOnce('Failed to check for updates: Could not resolve host: tarvelin.ro');
    await store.checkNow(true);
    expect(get(store).message).toBe('Verificarea a eșuat: Nu există conexiune la internet sau serverul nu răspunde.');
  });

  it('outside the desktop shell or without a session: automatic checks change nothing, manual ones explain', async () => {
    const cases = [
      { deps: { isDesktopShell: () => false }, text: DESKTOP_ONLY_TEXT },
      { deps: { session: null }, text: NO_SESSION_TEXT },
      { deps: { session: { schoolId: 'school-1', accessToken: '' } }, text: NO_SESSION_TEXT },
      { deps: { session: { schoolId: null, accessToken: 'token-1' } }, text: NO_SESSION_TEXT }
    ];
    for (const c of cases) {
      const { store, invoke } = setup(c.deps);
      await store.checkNow();
      expect(get(store).phase).toBe('idle');
      await store.checkNow(true);
      expect(get(store)).toEqual({ phase: 'error', version: '', message: c.text, manual: true });
      expect(invoke).not.toHaveBeenCalled();
    }
  });

  it('a null version offers an empty version text', async () => {
    const { store, invoke } = setup();
    invoke.mockResolvedValueOnce(found(null));
    await store.checkNow();
    expect(get(store).version).toBe('');
  });
});

describe('updateStore.install', () => {
  it('installs, then restarts through the process facility', async () => {
    const { store, invoke, logger } = setup();
    invoke.mockResolvedValueOnce(found('2.5.0'));
    await store.checkNow();
    invoke.mockResolvedValueOnce('Update installed successfully. Please restart the application.');
    invoke.mockResolvedValueOnce(null);
    await store.install();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['check_for_updates', 'install_update', 'plugin:process|restart']);
    expect(invoke.mock.calls[1][1]).toMatchObject({ schoolId: 'school-1', accessToken: 'token-1' });
    expect(logger.log).toHaveBeenCalledWith('Installing update...');
    expect(logger.log).toHaveBeenCalledWith('Update installed, relaunching...');
    expect(get(store).phase).toBe('downloading');
  });

  it.each([
    { name: 'the installation fails', answers: ['Failed to install update: x'] },
    { name: 'the restart fails', answers: [null, 'restart refused'] }
  ])('back to the offer with the retry text when $name', async ({ answers }) => {
    const { store, invoke, logger } = setup();
    invoke.mockResolvedValueOnce(found('2.5.0'));
    await store.checkNow();
    if (answers.length === 1) invoke.mockRejectedValueOnce(answers[0]);
    else invoke.mockResolvedValueOnce('ok').mockRejectedValueOnce(answers[1]);
    await store.install();
    expect(get(store)).toEqual({ phase: 'available', version: '2.5.0', message: INSTALL_FAILED_TEXT, manual: false });
    expect(logger.error).toHaveBeenCalledWith('Update installation failed:', expect.any(String));
  });

  it('without a session nothing happens; a second install while one downloads is not started', async () => {
    const none = setup({ session: null });
    await none.store.install();
    expect(none.invoke).not.toHaveBeenCalled();
    expect(get(none.store).phase).toBe('idle');

    const { store, invoke } = setup();
    let finish: (v: unknown) => void = () => {};
    invoke.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const first = store.install();
    await store.install();
    expect(invoke).toHaveBeenCalledTimes(1);
    finish('ok');
    await first;
  });

  it('dismiss puts back the initial state', async () => {
    const { store, invoke } = setup();
    invoke.mockResolvedValueOnce(found('2.5.0'));
    await store.checkNow();
    store.dismiss();
    expect(get(store)).toEqual({ phase: 'idle', version: '', message: '', manual: false });
  });
});
