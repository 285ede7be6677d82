/**
 * A plain click on a link to another page of the window starts the navigation at once. The
 * router, given the click, first waits for the next frame to be painted (for web pages, so that
 * a slow navigation does not hold back the click's own feedback), which on a two-processor
 * office computer cost 20–28 ms of every page change; the window paints nothing new in that
 * frame, since the side bar and the page change only with the navigation.
 *
 * Only what the router would handle the same way is taken: a left click without a modifier key,
 * which no handler of the page has cancelled, on a link of this origin that opens in this window,
 * is no download, has none of the router's own options (a full reload, kept focus or scroll) and
 * goes to another address without a fragment. Any
 * other click is left to the browser and the router as before.
 */

const ROUTER_OPTIONS = ['reload', 'keepfocus', 'noscroll', 'replacestate'].map((o) => `[data-sveltekit-${o}]`).join(',');

/** The address a click goes to when it is one to start here; null to leave it to the router. */
export function linkToFollow(event: MouseEvent, here: Location = location): URL | null {
  if (event.defaultPrevented || event.button !== 0) return null;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!(link instanceof HTMLAnchorElement)) return null;
  if ((link.target && link.target !== '_self') || link.hasAttribute('download')) return null;
  if ((link.getAttribute('rel') ?? '').split(/\s+/).includes('external')) return null;
  // a link with its own router options (a full reload, kept focus or scroll, a replaced entry)
  if (link.closest(ROUTER_OPTIONS)) return null;
  const url = new URL(link.href, here.href);
  // (a blob: or data: address may share the origin, but is no page of the router's)
  if (url.protocol !== here.protocol || url.origin !== here.origin) return null;
  if (url.hash !== '' || link.getAttribute('href')?.includes('#')) return null;
  if (url.pathname === here.pathname) return null;
  return url;
}

/**
 * Follows such clicks inside `root` with `go` (the router's `goto`). The listener is on `root`
 * in the bubbling phase: after the page's own handlers (which may cancel the click), before the
 * router's, which leaves a click already handled alone. Answers the function that stops it.
 */
export function followLinksAtOnce(root: HTMLElement, go: (url: URL) => unknown): () => void {
  const onClick = (event: MouseEvent) => {
    const url = linkToFollow(event);
    if (!url) return;
    event.preventDefault();
    void go(url);
  };
  root.addEventListener('click', onClick);
  return () => root.removeEventListener('click', onClick);
}
