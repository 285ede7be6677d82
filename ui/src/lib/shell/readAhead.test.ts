// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLICK_WAIT_MS, aheadPage, readAhead, readOnClick } from './readAhead';

const begun: string[] = [];
const files = aheadPage(
  '/dashboard/students/[id]',
  (path, school) => {
    const id = /^\/dashboard\/students\/([^/]+)$/.exec(path)?.[1];
    return id ? `${school}:${id}` : null;
  },
  (path, school) => {
    begun.push(`${school} ${path}`);
    return `read of ${path}`;
  }
);
const settings = aheadPage(
  '/dashboard/settings',
  (path, school) => (path === '/dashboard/settings' ? school : null),
  (path, school) => {
    begun.push(`${school} ${path}`);
    return `read of ${path}`;
  }
);
const pages = [files, settings];
const at = (route: string | null, path: string) => ({ route, path });
const here = at('/dashboard/students', '/dashboard/students');

// A click on the text inside a link, as the window's capture listener sees it.
function click(href: string, init: MouseEventInit & { target?: string } = {}, school: string | null = 's1') {
  const a = document.createElement('a');
  a.href = href;
  if (init.target) a.target = init.target;
  const inner = document.createElement('span');
  a.appendChild(inner);
  document.body.appendChild(a);
  const listener = (e: MouseEvent) => {
    readOnClick(pages, e, school);
    e.preventDefault();
  };
  document.addEventListener('click', listener, true);
  inner.dispatchEvent(new MouseEvent('click', { button: 0, bubbles: true, cancelable: true, ...init }));
  document.removeEventListener('click', listener, true);
  a.remove();
}

beforeEach(() => {
  begun.length = 0;
  window.history.replaceState(null, '', '/dashboard/students');
  readAhead(pages, null, null, null);
});
afterEach(() => vi.useRealTimers());

describe('reads begun ahead', () => {
  it('begins the read at a plain click, keeps it for the navigation the click starts, and hands it over once', () => {
    click('/dashboard/students/7');
    expect(begun).toEqual(['s1 /dashboard/students/7']);
    readAhead(pages, here, at('/dashboard/students/[id]', '/dashboard/students/7'), 's1');
    expect(begun).toHaveLength(1);
    // another page's take leaves it
    expect(settings.take('s1')).toBeUndefined();
    expect(files.take('s1:7')).toBe('read of /dashboard/students/7');
    expect(files.take('s1:7')).toBeUndefined();
  });

  it.each([
    ['a modified click', '/dashboard/students/7', { ctrlKey: true }],
    ['another button', '/dashboard/students/7', { button: 1 }],
    ['a new window', '/dashboard/students/7', { target: '_blank' }],
    ['another site', 'https://example.com/dashboard/students/7', {}],
    ['the page shown', '/dashboard/students', {}],
    ['a page that does not read ahead', '/dashboard/payments', {}]
  ])('begins nothing at %s', (_what, href, init) => {
    click(href, init);
    expect(begun).toEqual([]);
  });

  it('begins nothing before the school is known, and the navigation then reads nothing either', () => {
    click('/dashboard/settings', {}, null);
    readAhead(pages, here, at('/dashboard/settings', '/dashboard/settings'), null);
    expect(begun).toEqual([]);
    expect(settings.take('s1')).toBeUndefined();
  });

  it('begins the read as the navigation starts when no click began it (the history, a goto)', () => {
    readAhead(pages, here, at('/dashboard/settings', '/dashboard/settings'), 's1');
    expect(begun).toEqual(['s1 /dashboard/settings']);
    expect(settings.take('s1')).toBe('read of /dashboard/settings');
  });

  it.each([
    ['goes elsewhere', at('/dashboard/payments', '/dashboard/payments'), 's1'],
    ['goes to another file', at('/dashboard/students/[id]', '/dashboard/students/8'), 's1'],
    ['is made for another school', at('/dashboard/students/[id]', '/dashboard/students/7'), 's2']
  ])('drops the read of a click whose navigation %s', (_what, to, school) => {
    click('/dashboard/students/7');
    readAhead(pages, here, to, school);
    expect(files.take('s1:7')).toBeUndefined();
  });

  it('reads anew for a navigation long after the click, and not for one within the address shown', () => {
    vi.useFakeTimers();
    click('/dashboard/settings');
    vi.advanceTimersByTime(CLICK_WAIT_MS + 1);
    readAhead(pages, here, at('/dashboard/settings', '/dashboard/settings'), 's1');
    expect(begun).toEqual(['s1 /dashboard/settings', 's1 /dashboard/settings']);

    readAhead(pages, at('/dashboard/settings', '/dashboard/settings'), at('/dashboard/settings', '/dashboard/settings'), 's1');
    expect(begun).toHaveLength(2);
    expect(settings.take('s1')).toBeUndefined();
  });

  it('hands a read over only for the key it was begun for, and drops it either way', () => {
    readAhead(pages, here, at('/dashboard/settings', '/dashboard/settings'), 's1');
    expect(settings.take('s2')).toBeUndefined();
    expect(settings.take('s1')).toBeUndefined();
  });
});
