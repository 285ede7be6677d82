/**
 * The code of the two pages a school's staff open most, the dashboard and a student file, is
 * loaded once the window has drawn its first page, so that a click on them waits only for their
 * data: on a two-processor office computer loading and starting a page's code after the click took
 * 250–450 ms of the dashboard's and the file's time. The other pages of the side bar follow, one
 * at a time while the window has nothing else to do, so that a click on any of them does not
 * wait for its code either. A page that fails to load here is loaded by the click as before.
 */
import { preloadCode } from '$app/navigation';
import { runWhenIdle } from './idle';
import { navItems } from './nav';

export const PRELOADED_PAGES = ['/dashboard', '/dashboard/students/0'] as const;

/** The side bar's other pages, loaded when the window is idle. */
export const IDLE_PAGES: readonly string[] = navItems.map((item) => item.href).filter((href) => href !== PRELOADED_PAGES[0]);

export function preloadFrequentPages(load: (path: string) => Promise<void> = preloadCode): () => void {
  let gone = false;
  let stopIdle: (() => void) | null = null;
  const start = (path: string) => void load(path).catch(() => {});
  const run = () => {
    if (gone) return;
    for (const path of PRELOADED_PAGES) start(path);
    stopIdle = runWhenIdle(IDLE_PAGES.map((path) => () => start(path)));
  };
  const timer = setTimeout(run, 0);
  return () => {
    gone = true;
    clearTimeout(timer);
    stopIdle?.();
  };
}
