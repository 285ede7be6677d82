// What of a page in the real window is out of its box, measured in the page itself.

/**
 * What of the page is out of its box: the document scrolling sideways, a box that clips or
 * scrolls holding content wider than itself (unless it is text shortened with an ellipsis under
 * a tooltip giving the whole text), and amounts broken over two lines.
 */
export const overflows = (app, everyBox) =>
  app.browser.execute((everyBox) => {
    const faults = [];
    const name = (el) =>
      `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${(el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 30)}"`;
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth + 1) faults.push(`the page scrolls sideways: ${doc.scrollWidth} px in ${doc.clientWidth}`);
    for (const el of document.querySelectorAll('body *')) {
      if (['INPUT', 'TEXTAREA', 'SELECT', 'OPTION'].includes(el.tagName) || !el.checkVisibility?.()) continue;
      const box = el.getBoundingClientRect();
      if (box.width < 2 || box.height < 2) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === 'visible' || el.scrollWidth <= el.clientWidth + 1) continue;
      if (style.textOverflow === 'ellipsis' && el.closest('[title]')) continue;
      if (!everyBox && el.tagName !== 'MAIN') continue;
      // named with the innermost boxes that stick out of it, where the width comes from
      const out = [...el.querySelectorAll('*')]
        .filter((d) => d.getBoundingClientRect().right > box.right + 1 || d.scrollWidth > d.clientWidth + 1)
        .slice(-3);
      faults.push(`${name(el)} holds ${el.scrollWidth} px in ${el.clientWidth} (${out.map(name).join(', ')})`);
    }
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      const found = /-?[\d.]+,\d\d\s?RON/.exec(text);
      if (!found || !node.parentElement?.checkVisibility?.()) continue;
      const range = document.createRange();
      range.setStart(node, found.index);
      range.setEnd(node, found.index + found[0].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) faults.push(`"${found[0]}" breaks over two lines`);
    }
    return faults;
  }, everyBox);
