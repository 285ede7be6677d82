import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Message = { cmd: string; payload: Record<string, unknown>; key: string | undefined };

let sent: Message[] = [];
let answer: (m: Message) => unknown = () => ({ ok: true, value: null });

function installShell(key: string | undefined = 'k-123') {
  (globalThis as Record<string, unknown>).window = {
    __TARVELIN_INVOKE_KEY__: key,
    webkit: {
      messageHandlers: {
        tarvelin: {
          postMessage(m: Message) {
            sent.push(m);
            return Promise.resolve().then(() => answer(m));
          }
        }
      }
    }
  };
}

async function load() {
  vi.resetModules();
  return import('./bridge');
}

beforeEach(() => {
  sent = [];
  answer = () => ({ ok: true, value: null });
});

afterEach(() => {
  delete (globalThis as Record<string, unknown>).window;
});

describe('invoke', () => {
  it('sends the command, the arguments and the invoke key, and resolves with the value', async () => {
    installShell();
    const { invoke, isDesktopShell } = await load();
    answer = () => ({ ok: true, value: '/tmp/a.pdf' });
    expect(isDesktopShell()).toBe(true);
    await expect(invoke('open_document', { filePath: '/tmp/a.pdf' })).resolves.toBe('/tmp/a.pdf');
    expect(sent).toEqual([{ cmd: 'open_document', payload: { filePath: '/tmp/a.pdf' }, key: 'k-123' }]);
  });

  it('sends an empty object without arguments and resolves a missing value as null', async () => {
    installShell();
    const { invoke } = await load();
    answer = () => ({ ok: true });
    await expect(invoke('install_update')).resolves.toBeNull();
    expect(sent[0].payload).toEqual({});
  });

  it('rejects with the plain failure text, not an Error', async () => {
    installShell();
    const { invoke } = await load();
    const text = 'invalid args `filePath` for command `open_document`: command open_document missing required key filePath';
    answer = () => ({ ok: false, error: text });
    const failure = await invoke('open_document', {}).catch((e: unknown) => e);
    expect(failure).toBe(text);
    expect(typeof failure).toBe('string');
  });

  it('accepts the envelope as JSON text and turns a rejected post into its message', async () => {
    installShell();
    const { invoke } = await load();
    answer = () => JSON.stringify({ ok: false, error: 'Command health_check not allowed by ACL' });
    await expect(invoke('health_check')).rejects.toBe('Command health_check not allowed by ACL');
    answer = () => {
      throw new Error('handler gone');
    };
    await expect(invoke('x')).rejects.toBe('handler gone');
    answer = () => 'not json';
    await expect(invoke('x')).rejects.toBe('Invalid answer from the desktop host');
    answer = () => ({ value: 1 });
    await expect(invoke('x')).rejects.toBe('Invalid answer from the desktop host');
  });

  it('outside the desktop window reports that and sends nothing', async () => {
    const { invoke, isDesktopShell } = await load();
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('open_document', {})).rejects.toBeTypeOf('string');
    expect(sent).toEqual([]);
  });
});

describe('listen', () => {
  it('subscribes, delivers events of its name only, and unlistens with the host id', async () => {
    installShell();
    const bridge = await load();
    answer = (m) => (m.cmd === 'plugin:event|listen' ? { ok: true, value: 7 } : { ok: true, value: null });
    const seen: unknown[] = [];
    const unlisten = await bridge.listen('deep-link://new-url', (e) => seen.push(e));
    expect(sent[0].cmd).toBe('plugin:event|listen');
    expect(sent[0].payload).toMatchObject({ event: 'deep-link://new-url', target: { kind: 'Any' } });

    const w = (globalThis as unknown as { window: { __TARVELIN_EVENT__: (n: string, p: unknown) => number } }).window;
    // The answer tells the host whether a listener took the event (the start-up address is
    // offered again until one does).
    expect(w.__TARVELIN_EVENT__('deep-link://new-url', ['tarvelin://dashboard'])).toBe(1);
    expect(w.__TARVELIN_EVENT__('other-event', ['x'])).toBe(0);
    expect(seen).toEqual([{ event: 'deep-link://new-url', id: 7, payload: ['tarvelin://dashboard'] }]);

    unlisten();
    unlisten();
    await Promise.resolve();
    expect(sent.filter((m) => m.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', payload: { event: 'deep-link://new-url', eventId: 7 }, key: 'k-123' }
    ]);
    expect(w.__TARVELIN_EVENT__('deep-link://new-url', ['late'])).toBe(0);
    expect(seen).toHaveLength(1);
  });

  it('a refused subscription rejects with the text and delivers nothing', async () => {
    installShell();
    const bridge = await load();
    answer = () => ({ ok: false, error: 'Command plugin:event|listen not allowed by ACL' });
    const seen: unknown[] = [];
    await expect(bridge.listen('deep-link://new-url', (e) => seen.push(e))).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL'
    );
    const w = (globalThis as unknown as { window: { __TARVELIN_EVENT__: (n: string, p: unknown) => void } }).window;
    w.__TARVELIN_EVENT__('deep-link://new-url', ['x']);
    expect(seen).toEqual([]);
  });

  it('a throwing handler does not stop the others', async () => {
    installShell();
    const bridge = await load();
    answer = () => ({ ok: true, value: 1 });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    await bridge.listen('e', () => {
      throw new Error('bad');
    });
    await bridge.listen('e', () => seen.push('second'));
    (globalThis as unknown as { window: { __TARVELIN_EVENT__: (n: string, p: unknown) => void } }).window.__TARVELIN_EVENT__('e', null);
    expect(seen).toEqual(['second']);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
