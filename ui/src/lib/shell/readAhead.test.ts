import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLICK_WAIT_MS, aheadPage, readAhead, readForLink } from './readAhead';

const begun: string[] = [];
const read = (path: string, school: string) => {
  begun.push(`${school} ${path}`);
  return `read of ${path}`;
};
const files = aheadPage(
  '/dashboard/students/[id]',
  (path, school) => {
    const id = /^\/dashboard\/students\/([^/]+)$/.exec(path)?.[1];
    return id ? `${school}:${id}` : null;
  },
  read
);
const settings = aheadPage(
  '/dashboard/settings',
  (path, school) => (path === '/dashboard/settings' ? school : null),
  read
);
const pages = [files, settings];
const at = (route: string | null, path: string) => ({ route, path });
const here = at('/dashboard/students', '/dashboard/students');

// A click on a link to `path` that the window follows.
const click = (path: string, school: string | null = 's1') => readForLink(pages, new URL(path, 'http://app.test'), school);

beforeEach(() => {
  begun.length = 0;
  readAhead(pages, null, null, null);
});
afterEach(() => vi.useRealTimers());

describe('reads begun ahead', () => {
  it('begins the read at the click, keeps it for the navigation the click starts, and hands it over once', () => {
    click('/dashboard/students/7');
    expect(begun).toEqual(['s1 /dashboard/students/7']);
    readAhead(pages, here, at('/dashboard/students/[id]', '/dashboard/students/7'), 's1');
    expect(begun).toHaveLength(1);
    // another page's take leaves it
    expect(settings.take('s1')).toBeUndefined();
    expect(files.take('s1:7')).toBe('read of /dashboard/students/7');
    expect(files.take('s1:7')).toBeUndefined();
  });

  it('begins nothing at a link to a page that does not read ahead', () => {
    click('/dashboard/payments');
    expect(begun).toEqual([]);
  });

  it('begins nothing before the school is known, and the navigation then reads nothing either', () => {
    click('/dashboard/settings', null);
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
