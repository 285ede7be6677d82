// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const h = vi.hoisted(() => ({ configured: true }));
vi.mock('./settings', () => ({
  settings: { chatSiteId: '0f8b3a52-6a1e-4c1d-9a51-3f3c2d6b7e10', chatLoaderUrl: 'https://chat.example/l.js' },
  chatConfigured: () => h.configured
}));

import SupportChat from './SupportChat.svelte';

type ChatWindow = Window & { $crisp?: unknown[]; CRISP_WEBSITE_ID?: string; CRISP_RUNTIME_CONFIG?: unknown };
const w = window as ChatWindow;
const props = {
  userId: 'auth-1',
  userEmail: 'secretara@scoala.ro',
  userName: 'Ana Pop',
  schoolName: 'Școala Auto Șoseaua',
  schoolId: 'school-1',
  userRole: 'Secretar'
};

afterEach(() => {
  delete w.$crisp;
  delete w.CRISP_WEBSITE_ID;
  document.head.innerHTML = '';
  h.configured = true;
});

describe('SupportChat', () => {
  it('queues the e-mail as soon as it mounts, with no consent read, and resets the session when taken down', () => {
    const app = mount(SupportChat, { target: document.body, props });
    flushSync();
    expect(w.CRISP_WEBSITE_ID).toBe('0f8b3a52-6a1e-4c1d-9a51-3f3c2d6b7e10');
    expect(w.CRISP_RUNTIME_CONFIG).toEqual({ locale: 'ro' });
    expect(w.$crisp).toContainEqual(['set', 'user:email', 'secretara@scoala.ro']);
    expect(w.$crisp).toContainEqual(['set', 'session:segments', [['Secretar', 'Școala Auto Șoseaua']]]);
    const script = document.head.querySelector('script') as HTMLScriptElement;
    expect(script.src).toBe('https://chat.example/l.js');
    expect(script.async).toBe(true);
    unmount(app);
    expect(w.$crisp!.at(-1)).toEqual(['do', 'session:reset']);
  });

  it('loads nothing when no chat site is configured', () => {
    h.configured = false;
    const app = mount(SupportChat, { target: document.body, props });
    flushSync();
    expect(w.$crisp).toBeUndefined();
    expect(document.head.querySelector('script')).toBeNull();
    unmount(app);
  });
});
