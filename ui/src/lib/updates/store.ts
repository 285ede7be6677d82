/**
 * `updateStore`: the state of the last update check or installation.
 *
 * `checkNow(manual = false)` asks the host (`check_for_updates`), `install()` installs the
 * found update (`install_update`) and restarts the application ("plugin:process|restart"),
 * `dismiss()` returns to the initial state. None of them ever rejects: every outcome ends in
 * the state. A manual check comes from the settings pages, which show its outcome themselves;
 * its texts are the manual ones below, and the banner stays hidden for it.
 *
 * The session values are read afresh at the start of every operation (see session.ts); the
 * back end's address and public key are the interface's own settings.
 */
import { get, writable, type Readable } from 'svelte/store';
import { invoke as hostInvoke, isDesktopShell as inDesktopShell } from '../shell/bridge';
import { hostFailureReason } from '../shell/hostFailures';
import { logger as defaultLogger, type Logger } from '../shell/logger';
import { settings } from '../shell/settings';
import { updateSession, type UpdateSession } from './session';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'error';

export interface UpdateState {
  phase: UpdatePhase;
  version: string;
  message: string;
  manual: boolean;
}

export interface UpdateCheckResult {
  available: boolean;
  version: string | null;
  current_version: string;
  message: string;
}

export const DESKTOP_ONLY_TEXT = 'Actualizările sunt disponibile doar în aplicația desktop.';
export const NO_SESSION_TEXT = 'Sesiune indisponibilă. Reconectați-vă și încercați din nou.';
export const INSTALL_FAILED_TEXT = 'Eroare la instalarea actualizării. Vă rugăm să încercați din nou.';
export const CHECK_FAILED_PREFIX = 'Verificarea a eșuat: ';

export const initialUpdateState: UpdateState = { phase: 'idle', version: '', message: '', manual: false };

export interface UpdateStore extends Readable<UpdateState> {
  checkNow(manual?: boolean): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

export interface UpdateStoreDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  isDesktopShell: () => boolean;
  session: () => UpdateSession | null;
  backend: () => { url: string; key: string };
  logger: Logger;
}

export function createUpdateStore(deps: UpdateStoreDeps): UpdateStore {
  const state = writable<UpdateState>({ ...initialUpdateState });

  function commandArgs() {
    const s = deps.session();
    const backend = deps.backend();
    return {
      schoolId: s?.schoolId ?? null,
      supabaseUrl: backend.url,
      supabaseKey: backend.key,
      accessToken: s?.accessToken ?? ''
    };
  }

  async function checkNow(manual = false): Promise<void> {
    const args = commandArgs();
    if (!deps.isDesktopShell()) {
      if (manual) state.update((s) => ({ ...s, phase: 'error', manual: true, message: DESKTOP_ONLY_TEXT }));
      return;
    }
    if (!args.schoolId || !args.accessToken) {
      if (manual) state.update((s) => ({ ...s, phase: 'error', manual: true, message: NO_SESSION_TEXT }));
      return;
    }
    state.update((s) => ({ ...s, phase: 'checking', manual, message: '' }));
    try {
      const result = await deps.invoke<UpdateCheckResult>('check_for_updates', args);
      if (result.available) {
        deps.logger.log('Update available: ' + result.version);
        state.set({ phase: 'available', version: result.version ?? '', manual, message: '' });
      } else {
        state.set({
          phase: 'up-to-date',
          version: result.current_version,
          manual,
          message: manual ? `Sunteți la zi (v${result.current_version})` : ''
        });
      }
    } catch (reason) {
      deps.logger.error('Update check failed:', reason);
      state.set({ phase: 'error', version: '', manual, message: manual ? CHECK_FAILED_PREFIX + hostFailureReason(reason) : '' });
    }
  }

  async function install(): Promise<void> {
    const args = commandArgs();
    if (!args.schoolId || !args.accessToken) return;
    // One installation at a time: the banner and the settings page share this store.
    if (get(state).phase === 'downloading') return;
    state.update((s) => ({ ...s, phase: 'downloading', message: '' }));
    deps.logger.log('Installing update...');
    try {
      await deps.invoke<string>('install_update', args);
      deps.logger.log('Update installed, relaunching...');
      await deps.invoke('plugin:process|restart');
    } catch (reason) {
      deps.logger.error('Update installation failed:', reason);
      state.update((s) => ({ ...s, phase: 'available', message: INSTALL_FAILED_TEXT }));
    }
  }

  function dismiss(): void {
    state.set({ ...initialUpdateState });
  }

  return { subscribe: state.subscribe, checkNow, install, dismiss };
}

export const updateStore: UpdateStore = createUpdateStore({
  invoke: hostInvoke,
  isDesktopShell: inDesktopShell,
  session: () => get(updateSession),
  backend: () => ({ url: settings.backendUrl, key: settings.publicClientKey }),
  logger: defaultLogger
});

/** The banner's timer: every six hours. */
export const CHECK_INTERVAL_MS = 360 * 60 * 1000;
