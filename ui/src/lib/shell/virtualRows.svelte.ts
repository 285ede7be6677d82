/**
 * Only the rows of a long table that are in view (and a margin either side) are put into the
 * page; spacer rows above and below keep the scroll height of the whole list, so the scroll bar,
 * the keyboard (focus scrolls the row into view, which brings its neighbours in) and the row
 * numbers read out by screen readers (`aria-rowindex` against `aria-rowcount`) behave as for a
 * table holding every row.
 *
 *   const rows = createRowWindow(() => list);
 *   <tbody use:rows.attach> {#if rows.before} <tr data-spacer style:height="{rows.before}px"></tr> {/if}
 *     {#each rows.shown as item, i} … aria-rowindex={rows.first + i + 2} …
 *
 * Where nothing is laid out (a window without height) every row is shown.
 */

/** Rows kept in the page beyond each edge of the view. */
export const ROW_MARGIN = 20;
/** Row height assumed until the first rows are measured. */
export const ROW_ESTIMATE_PX = 48;
/** Rows taken to fill the view before it is measured. */
const FIRST_VIEW_ROWS = 30;

/**
 * The ancestors that clip what of the table can be seen. A wrapper that only scrolls sideways
 * (`overflow-x: auto`) counts too: its vertical overflow computes to `auto` as well, but as it
 * grows with the table its box clips nothing, which the intersection below takes care of.
 */
function clippingAncestorsOf(node: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let el = node.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow && overflow !== 'visible') out.push(el);
  }
  return out;
}

/**
 * `firstView`: the rows taken to be in view until the first measure (in the frame's callback, which
 * puts in or takes out what it finds otherwise before that frame is drawn). A table that usually
 * stands below the first screen (a report's, under its figures and charts) takes 1, so that the
 * rows the first measure would take out again are never made.
 */
export function createRowWindow<T>(list: () => readonly T[], margin = ROW_MARGIN, firstView = FIRST_VIEW_ROWS) {
  // Index of the first row in view and how many rows the view holds.
  let start = $state(0);
  let seen = $state(firstView);
  let rowHeight = $state(ROW_ESTIMATE_PX);
  let measured = false;
  let body: HTMLElement | null = null;
  // Looked up at the first measure, not on attach: reading an ancestor's computed style while the
  // new page is still being built makes the browser compute the styles of the whole page there
  // and then, inside the script; at the first measure (the frame's callback) they are computed
  // for that frame anyway.
  let clips: HTMLElement[] | null = null;

  const total = $derived(list().length);
  const first = $derived(Math.max(0, Math.min(start - margin, total - seen - 2 * margin)));
  const end = $derived(Math.min(total, Math.max(start, first) + seen + margin));
  const shown = $derived(list().slice(first, end));

  function update(): void {
    if (!body) return;
    if (!window.innerHeight) {
      start = 0;
      seen = Number.MAX_SAFE_INTEGER / 4;
      return;
    }
    if (!measured) {
      const rows = Array.from(body.children).filter((r) => !r.hasAttribute('data-spacer'));
      const height = rows.reduce((sum, r) => sum + r.getBoundingClientRect().height, 0);
      if (rows.length >= 5 && height > 0) {
        rowHeight = height / rows.length;
        measured = true;
      }
    }
    // What can be seen of the body: the window's viewport cut by every clipping ancestor.
    clips ??= clippingAncestorsOf(body);
    let top = 0;
    let bottom = window.innerHeight;
    for (const el of clips) {
      const r = el.getBoundingClientRect();
      top = Math.max(top, r.top);
      bottom = Math.min(bottom, r.bottom);
    }
    const bodyTop = body.getBoundingClientRect().top;
    const nextStart = Math.floor(Math.max(0, top - bodyTop) / rowHeight);
    const nextSeen = Math.ceil(Math.max(0, bottom - Math.max(top, bodyTop)) / rowHeight) + 1;
    if (nextStart !== start) start = nextStart;
    if (nextSeen !== seen) seen = nextSeen;
  }

  return {
    /** Index (in the whole list) of the first row put into the page. */
    get first() {
      return first;
    },
    /** The rows to put into the page. */
    get shown() {
      return shown;
    },
    /** Height of the spacer above the rows in the page. */
    get before() {
      return Math.round(first * rowHeight);
    },
    /** Height of the spacer below the rows in the page. */
    get after() {
      return Math.round(Math.max(0, total - end) * rowHeight);
    },
    /** Svelte action for the table body. */
    attach(node: HTMLElement) {
      body = node;
      const onScroll = () => update();
      // Scroll events of elements do not bubble; a capturing listener on the document hears the
      // scrolling of any ancestor, the window's own listener the page's.
      document.addEventListener('scroll', onScroll, { capture: true, passive: true });
      window.addEventListener('scroll', onScroll, { passive: true });
      window.addEventListener('resize', onScroll);
      // Measure once the first rows are laid out.
      (globalThis.requestAnimationFrame ?? ((f: () => void) => setTimeout(f, 0)))(() => update());
      return {
        destroy() {
          document.removeEventListener('scroll', onScroll, { capture: true });
          window.removeEventListener('scroll', onScroll);
          window.removeEventListener('resize', onScroll);
          body = null;
          clips = null;
        }
      };
    }
  };
}
