/**
 * Rendering a filled page into a PDF inside the web view, for a plain browser, where there is
 * no host to run the converter. The page is laid out in a hidden frame of the page's size,
 * painted onto a canvas and placed as images on A4 pages by an HTML-to-PDF library, which is
 * loaded the first time a page is rendered and then kept.
 */

export type Orientation = 'portrait' | 'landscape';
export type PageSize = 'A4' | 'Letter';

/** The part of the library the renderer uses: a chain set → from → outputPdf. */
export interface PdfWorker {
  set(options: Record<string, unknown>): PdfWorker;
  from(element: HTMLElement): PdfWorker;
  outputPdf(type: 'blob'): Promise<Blob>;
}
export type PdfLibrary = () => PdfWorker;

let libraryLoad: Promise<PdfLibrary> | null = null;

/** The library, fetched on first use only (a large module the desktop window never needs). */
export function loadPdfLibrary(): Promise<PdfLibrary> {
  if (!libraryLoad) {
    libraryLoad = import('html2pdf.js').then((m) => m.default as unknown as PdfLibrary);
    libraryLoad.catch(() => {
      libraryLoad = null;
    });
  }
  return libraryLoad;
}

interface PageGeometry {
  widthMm: number;
  heightMm: number;
  viewportWidth: number;
  viewportHeight: number;
}

export function pageGeometry(orientation: Orientation, size: PageSize = 'A4'): PageGeometry {
  const [w, h, vw, vh] = size === 'A4' ? [210, 297, 794, 1123] : [215.9, 279.4, 816, 1056];
  return orientation === 'landscape'
    ? { widthMm: h, heightMm: w, viewportWidth: vh, viewportHeight: vw }
    : { widthMm: w, heightMm: h, viewportWidth: vw, viewportHeight: vh };
}

export interface RenderOptions {
  orientation?: Orientation;
  pageSize?: PageSize;
  filename?: string;
  /** Test seams: the library and the pause that lets the frame lay out. */
  library?: () => Promise<PdfLibrary>;
  wait?: (ms: number) => Promise<void>;
}

const LAYOUT_WAIT_MS = 300;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The filled page as a PDF blob; the hidden frame is removed whatever happens. */
export async function htmlToPdfBlob(html: string, options: RenderOptions = {}): Promise<Blob> {
  const orientation = options.orientation ?? 'portrait';
  const pageSize = options.pageSize ?? 'A4';
  const filename = options.filename ?? 'document.pdf';
  const geometry = pageGeometry(orientation, pageSize);
  const library = await (options.library ?? loadPdfLibrary)();

  const frame = document.createElement('iframe');
  // Sandboxed before it exists: nothing in the page runs (no script, no form, no navigation);
  // the same origin is kept so that this page can write the frame's document and paint it.
  frame.setAttribute('sandbox', 'allow-same-origin');
  Object.assign(frame.style, {
    position: 'fixed',
    top: '0',
    left: '0',
    width: `${geometry.widthMm}mm`,
    height: `${geometry.heightMm}mm`,
    border: 'none',
    opacity: '0.01',
    pointerEvents: 'none',
    zIndex: '-9999'
  });
  document.body.appendChild(frame);
  try {
    const doc = frame.contentDocument ?? frame.contentWindow?.document ?? null;
    if (!doc) throw new Error('Could not access iframe document');
    doc.open();
    doc.write(html);
    doc.close();
    await (options.wait ?? sleep)(LAYOUT_WAIT_MS);

    // The library paints a copy of the body taken into this page: the template's style sheets
    // live in the frame's head and would stay behind, so the body carries copies of them.
    const styles = Array.from(doc.head?.querySelectorAll('style') ?? []);
    for (const style of styles.reverse()) doc.body.prepend(style.cloneNode(true));

    const width = `${geometry.widthMm}mm`;
    Object.assign(doc.body.style, {
      width,
      minHeight: `${geometry.heightMm}mm`,
      margin: '0',
      padding: '0',
      boxSizing: 'border-box',
      overflow: 'hidden'
    });

    return await library()
      .set({
        margin: [0, 0, 0, 0],
        filename,
        image: { type: 'jpeg', quality: 0.98 },
        html2canvas: {
          scale: 2,
          useCORS: true,
          letterRendering: true,
          logging: false,
          scrollX: 0,
          scrollY: 0,
          windowWidth: geometry.viewportWidth,
          windowHeight: geometry.viewportHeight,
          width: geometry.viewportWidth,
          height: geometry.viewportHeight,
          backgroundColor: '#ffffff',
          foreignObjectRendering: false,
          onclone: (cloned: Document) => {
            Object.assign(cloned.body.style, {
              opacity: '1',
              position: 'static',
              width,
              minWidth: width,
              maxWidth: width
            });
          }
        },
        jsPDF: { unit: 'mm', format: pageSize === 'A4' ? 'a4' : 'letter', orientation },
        pagebreak: { mode: ['avoid-all', 'css', 'legacy'] }
      })
      .from(doc.body)
      .outputPdf('blob');
  } finally {
    frame.remove();
  }
}
