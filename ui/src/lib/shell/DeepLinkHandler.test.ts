// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const bridge = vi.hoisted(() => ({
  inShell: true,
  handler: null as null | ((e: { event: string; id: number; payload: unknown }) => void),
  unlisten: vi.fn(),
  listen: vi.fn()
}));
const goto = vi.hoisted(() => vi.fn(async () => {}));

vi.mock('./bridge', () => ({
  isDesktopShell: () => bridge.inShell,
  listen: bridge.listen
}));
vi.mock('$app/navigation', () => ({ goto }));

import DeepLinkHandler from './DeepLinkHandler.svelte';

beforeEach(() => {
  bridge.inShell = true;
  bridge.handler = null;
  bridge.unlisten.mockReset();
  bridge.listen.mockReset().mockImplementation(async (_event: string, h: typeof bridge.handler) => {
    bridge.handler = h;
    return bridge.unlisten;
  });
  goto.mockClear();
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('DeepLinkHandler', () => {
  it('subscribes to the deep-link event and opens the student file of the first address', async () => {
    history.replaceState({}, '', '/dashboard/payments');
    const app = mount(DeepLinkHandler, { target: document.body });
    flushSync();
    expect(bridge.listen).toHaveBeenCalledWith('deep-link://new-url', expect.any(Function));
    bridge.handler!({ event: 'deep-link://new-url', id: 1, payload: ['tarvelin://students/abc', 'tarvelin://dashboard'] });
    expect(goto.mock.calls).toEqual([['/dashboard/students/abc']]);
    await Promise.resolve();
    unmount(app);
    expect(bridge.unlisten).toHaveBeenCalledOnce();
  });

  it('removes a subscription confirmed only after it was taken down', async () => {
    let confirm: (fn: () => void) => void = () => {};
    bridge.listen.mockImplementation(() => new Promise((resolve) => (confirm = resolve)));
    const app = mount(DeepLinkHandler, { target: document.body });
    flushSync();
    unmount(app);
    confirm(bridge.unlisten);
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.unlisten).toHaveBeenCalledOnce();
  });

  it('does not subscribe on the start route, which is about to be replaced', () => {
    history.replaceState({}, '', '/');
    const first = mount(DeepLinkHandler, { target: document.body });
    flushSync();
    expect(bridge.listen).not.toHaveBeenCalled();
    unmount(first);
  });

  it('keeps a dashboard target that arrives before sign-in for the dashboard, which opens it', async () => {
    history.replaceState({}, '', '/login');
    const first = mount(DeepLinkHandler, { target: document.body });
    flushSync();
    bridge.handler!({ event: 'deep-link://new-url', id: 1, payload: ['tarvelin://students/abc'] });
    expect(goto).not.toHaveBeenCalled();
    unmount(first);
    history.replaceState({}, '', '/dashboard');
    const next = mount(DeepLinkHandler, { target: document.body });
    flushSync();
    expect(goto.mock.calls).toEqual([['/dashboard/students/abc']]);
    unmount(next);
    sessionStorage.clear();
  });

  it('does nothing outside the desktop shell', () => {
    bridge.inShell = false;
    const app = mount(DeepLinkHandler, { target: document.body });
    flushSync();
    expect(bridge.listen).not.toHaveBeenCalled();
    unmount(app);
  });
});
