/**
 * The one way the interface talks to the desktop host.
 *
 * A call travels through WebKit's script message handler "tarvelin" as `{cmd, payload, key}`;
 * the host answers with the envelope `{ok: true, value}` or `{ok: false, error}`. `invoke`
 * resolves with the value or rejects with the failure text itself (a string, not an Error), so
 * callers can show it after their own Romanian phrase. The key is the per-process invoke key the
 * host places in the page before any script runs; a call without the right key is never answered.
 *
 * Events from the host arrive through `window.__TARVELIN_EVENT__(name, payload)`; `listen`
 * subscribes with "plugin:event|listen" and hands each event to its handler as
 * `{event, id, payload}`.
 */

export type EventHandler<T = unknown> = (event: { event: string; id: number; payload: T }) => void;
export type UnlistenFn = () => void;

interface CallMessage {
  cmd: string;
  payload: Record<string, unknown>;
  key: string | undefined;
}

interface MessageHandler {
  postMessage(message: CallMessage): Promise<unknown> | unknown;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { tarvelin?: MessageHandler } };
  __TARVELIN_INVOKE_KEY__?: string;
  __TARVELIN_EVENT__?: (name: string, payload: unknown) => number;
}

const NOT_IN_SHELL = 'Aplicația nu rulează în fereastra Tarvelin';
const BAD_ANSWER = 'Invalid answer from the desktop host';

function shellWindow(): ShellWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as ShellWindow);
}

function messageHandler(): MessageHandler | undefined {
  return shellWindow()?.webkit?.messageHandlers?.tarvelin;
}

/** True inside the desktop window (its page carries the host's command bridge). */
export function isDesktopShell(): boolean {
  return messageHandler() !== undefined;
}

function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason === 'object' && 'message' in reason) return String((reason as Error).message);
  return String(reason);
}

function openEnvelope<T>(answer: unknown): T {
  let envelope = answer;
  if (typeof envelope === 'string') {
    try {
      envelope = JSON.parse(envelope);
    } catch {
      throw BAD_ANSWER;
    }
  }
  if (!envelope || typeof envelope !== 'object' || !('ok' in envelope)) throw BAD_ANSWER;
  const e = envelope as { ok: unknown; value?: unknown; error?: unknown };
  if (e.ok === true) return (e.value === undefined ? null : e.value) as T;
  throw failureText(e.error);
}

/** Calls a host command; rejects with the host's failure text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw NOT_IN_SHELL;
  const key = shellWindow()?.__TARVELIN_INVOKE_KEY__;
  let answer: unknown;
  try {
    answer = await handler.postMessage({ cmd, payload: args, key });
  } catch (reason) {
    throw failureText(reason);
  }
  return openEnvelope<T>(answer);
}

interface Listener {
  event: string;
  id: number;
  handler: EventHandler<never>;
}

const listeners = new Map<number, Listener>();
let nextLocalId = 1;

/** Hands an event to this page's listeners; answers how many received it (the host's start-up
 *  address is offered again until a page answers more than 0). */
function deliver(name: string, payload: unknown): number {
  let received = 0;
  for (const listener of [...listeners.values()]) {
    if (listener.event !== name) continue;
    received++;
    try {
      (listener.handler as EventHandler)({ event: name, id: listener.id, payload });
    } catch (error) {
      console.error(`Event handler for ${name} failed:`, error);
    }
  }
  return received;
}

function installEventSink(): void {
  const w = shellWindow();
  if (w && w.__TARVELIN_EVENT__ !== deliver) w.__TARVELIN_EVENT__ = deliver;
}

installEventSink();

/** Subscribes to a host event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  installEventSink();
  // Registered before the host confirms, so an event sent right after the subscription is kept.
  const localId = nextLocalId++;
  const listener: Listener = { event, id: -1, handler: handler as EventHandler<never> };
  listeners.set(localId, listener);
  try {
    listener.id = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: localId });
  } catch (reason) {
    listeners.delete(localId);
    throw reason;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    listeners.delete(localId);
    invoke('plugin:event|unlisten', { event, eventId: listener.id }).catch((reason) =>
      console.error(`Unlisten ${event} failed:`, reason)
    );
  };
}
