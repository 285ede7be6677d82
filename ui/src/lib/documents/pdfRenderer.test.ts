// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { htmlToPdfBlob, pageGeometry, type PdfLibrary, type PdfWorker } from './pdfRenderer';

function fakeLibrary(outcome: 'ok' | 'fail' = 'ok') {
  const seen: { options?: Record<string, unknown>; element?: HTMLElement; text?: string; framesDuringRender?: number; sandbox?: string | null } = {};
  const worker: PdfWorker = {
    set(options) {
      seen.options = options;
      return worker;
    },
    from(element) {
      seen.element = element;
      return worker;
    },
    async outputPdf() {
      seen.framesDuringRender = document.querySelectorAll('iframe').length;
      seen.sandbox = document.querySelector('iframe')?.getAttribute('sandbox');
      seen.text = seen.element?.textContent ?? '';
      if (outcome === 'fail') throw new Error('canvas exploded');
      return new Blob(['%PDF'], { type: 'application/pdf' });
    }
  };
  const library: PdfLibrary = () => worker;
  return { seen, load: async () => library };
}

const noWait = async () => {};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('htmlToPdfBlob', () => {
  it('renders the page body in a hidden frame of the page size and removes the frame after', async () => {
    const lib = fakeLibrary();
    const blob = await htmlToPdfBlob('<html><head><style>.a{color:red}</style><style>.b{color:blue}</style></head><body><p>Lungu Mihai</p></body></html>', {
      orientation: 'landscape',
      filename: 'caiet.pdf',
      library: lib.load,
      wait: noWait
    });
    expect(blob.type).toBe('application/pdf');
    expect(lib.seen.framesDuringRender).toBe(1);
    // no script of the page runs in the frame
    expect(lib.seen.sandbox).toBe('allow-same-origin');
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
    // the template's style sheets travel with the body that is painted, in their order
    expect(lib.seen.text).toBe('.a{color:red}.b{color:blue}Lungu Mihai');
    expect(lib.seen.element?.style.width).toBe('297mm');
    const o = lib.seen.options as Record<string, Record<string, unknown>> & { filename: string; margin: number[] };
    expect(o.filename).toBe('caiet.pdf');
    expect(o.margin).toEqual([0, 0, 0, 0]);
    expect(o.jsPDF).toEqual({ unit: 'mm', format: 'a4', orientation: 'landscape' });
    expect(o.html2canvas).toMatchObject({ scale: 2, useCORS: true, windowWidth: 1123, windowHeight: 794, backgroundColor: '#ffffff' });
    expect(o.pagebreak).toEqual({ mode: ['avoid-all', 'css', 'legacy'] });
  });

  it('removes the frame also when rendering fails', async () => {
    const lib = fakeLibrary('fail');
    await expect(htmlToPdfBlob('<p>x</p>', { library: lib.load, wait: noWait })).rejects.toThrow('canvas exploded');
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
  });

  it('fails plainly when the frame document cannot be reached', async () => {
    const spy = vi.spyOn(HTMLIFrameElement.prototype, 'contentDocument', 'get').mockReturnValue(null);
    const win = vi.spyOn(HTMLIFrameElement.prototype, 'contentWindow', 'get').mockReturnValue(null);
    await expect(htmlToPdfBlob('<p>x</p>', { library: fakeLibrary().load, wait: noWait })).rejects.toThrow(
      'Could not access iframe document'
    );
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
    spy.mockRestore();
    win.mockRestore();
  });

  it.each([
    ['portrait', 'A4', { widthMm: 210, heightMm: 297, viewportWidth: 794, viewportHeight: 1123 }],
    ['landscape', 'Letter', { widthMm: 279.4, heightMm: 215.9, viewportWidth: 1056, viewportHeight: 816 }]
  ] as const)('a %s %s page', (orientation, size, geometry) => {
    expect(pageGeometry(orientation, size)).toEqual(geometry);
  });
});
