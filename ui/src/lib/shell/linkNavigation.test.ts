// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followLinksAtOnce } from './linkNavigation';

let root: HTMLElement;
let stop: () => void;
const go = vi.fn();
const toRouter = vi.fn();

// stands in for the router's listener, further up: it takes what is left, and no document is left
const router = (e: MouseEvent) => {
  if (!e.defaultPrevented) toRouter();
  e.preventDefault();
};

function click(html: string, init: MouseEventInit = {}, cancelInPage = false) {
  root.innerHTML = html;
  const inner = root.querySelector('[data-click]') ?? root.querySelector('a');
  if (cancelInPage) inner!.addEventListener('click', (e) => e.preventDefault());
  inner!.dispatchEvent(new MouseEvent('click', { button: 0, bubbles: true, cancelable: true, ...init }));
}

beforeEach(() => {
  window.history.replaceState(null, '', '/dashboard/settings/privacy');
  root = document.createElement('div');
  document.body.appendChild(root);
  stop = followLinksAtOnce(root, go);
  document.addEventListener('click', router);
});
afterEach(() => {
  stop();
  document.removeEventListener('click', router);
  root.remove();
  go.mockReset();
  toRouter.mockReset();
});

describe('links followed at once', () => {
  it('starts a plain click on a link to another page itself, and the router leaves it', () => {
    click('<nav><a href="/dashboard/settings"><span data-click>Setări</span></a></nav>');
    expect(go).toHaveBeenCalledTimes(1);
    expect(String(go.mock.calls[0][0])).toBe(`${location.origin}/dashboard/settings`);
    expect(toRouter).not.toHaveBeenCalled();
  });

  it.each([
    ['a modified click', '<a href="/dashboard/series">x</a>', { ctrlKey: true }],
    ['the middle button', '<a href="/dashboard/series">x</a>', { button: 1 }],
    ['a new window', '<a href="/dashboard/series" target="_blank">x</a>', {}],
    ['a download', '<a href="/dashboard/series" download>x</a>', {}],
    ['another site', '<a href="https://example.com/dashboard/series">x</a>', {}],
    ['a file made in the page', `<a href="blob:${location.origin}/5b1c">x</a>`, {}],
    ['a link marked external', '<a href="/dashboard/series" rel="noopener external">x</a>', {}],
    ['a full reload asked for', '<div data-sveltekit-reload><a href="/dashboard/series">x</a></div>', {}],
    ['kept scroll asked for', '<a href="/dashboard/series" data-sveltekit-noscroll>x</a>', {}],
    ['a fragment', '<a href="/dashboard/series#top">x</a>', {}],
    ['the address shown', '<a href="/dashboard/settings/privacy">x</a>', {}],
    ['the address shown with a query', '<a href="/dashboard/settings/privacy?x=1">x</a>', {}],
    ['no link', '<button data-click>x</button>', {}]
  ])('leaves %s to the router', (_what, html, init) => {
    click(html, init);
    expect(go).not.toHaveBeenCalled();
    expect(toRouter).toHaveBeenCalledTimes(1);
  });

  it('leaves alone a click the page cancelled, and stops following once stopped', () => {
    click('<a href="/dashboard/series">x</a>', {}, true);
    expect(go).not.toHaveBeenCalled();
    stop();
    click('<a href="/dashboard/series">x</a>');
    expect(go).not.toHaveBeenCalled();
  });
});
