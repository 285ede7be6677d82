import { describe, expect, it } from 'vitest';
import { escapeHtml } from './html';

describe('escapeHtml', () => {
  it.each([
    ['a1b2-c3', 'a1b2-c3'],
    ['"><img src=x onerror=alert(1)>', '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'],
    ["O'Brien & fiii", 'O&#39;Brien &amp; fiii'],
    ['&amp;', '&amp;amp;']
  ])('writes %j as %j, safe inside a quoted attribute', (text, html) => {
    expect(escapeHtml(text)).toBe(html);
  });
});
