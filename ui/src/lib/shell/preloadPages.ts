/**
 * The code of the pages of the side bar is loaded once the window has drawn its first page, so
 * that a click on them waits only for their data: on a two-processor office computer loading and
 * starting a page's code after the click took 250–450 ms of the dashboard's and the file's time,
 * and 10–16 ms of the settings' and the series list's. The two pages a school's staff open most,
 * the dashboard and a student file, come first. A page that fails to load here is loaded by the
 * click as before.
 */
import { preloadCode } from '$app/navigation';
import { navItems } from './nav';

const FREQUENT_PAGES = ['/dashboard', '/dashboard/students/0'];

export const PRELOADED_PAGES: readonly string[] = [
  ...FREQUENT_PAGES,
  ...navItems.map((item) => item.href).filter((href) => !FREQUENT_PAGES.includes(href))
];

export function preloadFrequentPages(load: (path: string) => Promise<void> = preloadCode): () => void {
  let gone = false;
  const run = () => {
    if (gone) return;
    for (const path of PRELOADED_PAGES) void load(path).catch(() => {});
  };
  const timer = setTimeout(run, 0);
  return () => {
    gone = true;
    clearTimeout(timer);
  };
}
