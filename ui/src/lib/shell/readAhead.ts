/**
 * Reads a page begins at the click that leads to it, instead of once the router has loaded the
 * page's code, left the page before and made this one: on a two-processor office computer the
 * reads then left 25–45 ms after the click (with the router's wait for a frame, which the window
 * no longer makes, see linkNavigation.ts); the back end and the database now answer meanwhile.
 *
 * A page that reads ahead says which addresses are its own and what its first read there is
 * (`aheadPage`); the dashboard's frame begins that read at a click on a link to such an address
 * (`readForLink`), and again as every navigation starts (`readAhead`): a navigation to one of
 * these pages keeps the read its click began, or begins it then (a navigation without such a
 * click: the history's back, a `goto`, a link the router followed); any other navigation drops
 * it, so a read begun for a navigation that went elsewhere is never shown. The page takes the
 * read once, as its first load, and only for the key it was begun for (the school, the student);
 * every later load of the page (a retry, another school, after a change) reads anew.
 */

export interface AheadPage<T> {
  /** SvelteKit's id of the page's route. */
  readonly route: string;
  /** What the page's first read at `path` is for (its key), or null when `path` is not the page's. */
  keyOf(path: string, school: string): string | null;
  /** Begins the page's first read at `path`. */
  begin(path: string, school: string): T;
  /**
   * The read begun ahead for `key`, taken once; undefined when there is none for it. Whatever
   * this page had begun is dropped, also for a null key (the school not known yet).
   */
  take(key: string | null): T | undefined;
}

interface Held {
  route: string;
  path: string;
  key: string;
  value: unknown;
}

/** How long the read a click began waits for the navigation that click starts. */
export const CLICK_WAIT_MS = 1000;

let ahead: Held | null = null;
let clicked: { held: Held; at: number } | null = null;

function begin(page: AheadPage<unknown>, path: string, school: string): Held | null {
  const key = page.keyOf(path, school);
  return key === null ? null : { route: page.route, path, key, value: page.begin(path, school) };
}

/**
 * A page's reads ahead: `keyOf` tells its addresses and what its first read there is for,
 * `begin` starts that read. The page calls `take` with the key of its first load.
 */
export function aheadPage<T>(
  route: string,
  keyOf: (path: string, school: string) => string | null,
  read: (path: string, school: string) => T
): AheadPage<T> {
  return {
    route,
    keyOf,
    begin: read,
    take(key: string | null): T | undefined {
      const held = ahead;
      if (held?.route !== route) return undefined;
      ahead = null;
      return key !== null && held.key === key ? (held.value as T) : undefined;
    }
  };
}

/**
 * For a click on a link to `url` that the window follows ($lib/shell/linkNavigation): when it
 * goes to a page that reads ahead, begins that page's read for the navigation the click starts.
 */
export function readForLink(pages: readonly AheadPage<unknown>[], url: URL, school: string | null): void {
  clicked = null;
  if (!school) return;
  for (const page of pages) {
    const held = begin(page, url.pathname, school);
    if (held) {
      clicked = { held, at: performance.now() };
      return;
    }
  }
}

/**
 * For a navigation that starts (`from` and `to`: the route's id and the address's path):
 * begins the read of the page it goes to, or keeps the one its click began; drops any other.
 * A navigation within the same address (another tab of the same page) reads nothing ahead.
 */
export function readAhead(
  pages: readonly AheadPage<unknown>[],
  from: { route: string | null; path: string } | null,
  to: { route: string | null; path: string } | null,
  school: string | null
): void {
  const click = clicked && performance.now() - clicked.at < CLICK_WAIT_MS ? clicked.held : null;
  clicked = null;
  ahead = null;
  if (!to || !school || (from && from.path === to.path)) return;
  const page = pages.find((p) => p.route === to.route);
  if (!page) return;
  const key = page.keyOf(to.path, school);
  if (key === null) return;
  ahead = click && click.route === page.route && click.path === to.path && click.key === key ? click : begin(page, to.path, school);
}
