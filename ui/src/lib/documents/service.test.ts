// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { School } from '$lib/accounts/rows';
import { buildDocumentDataMap, withRequestFields } from './dataMap';
import { createDocumentSnapshot } from './snapshot';
import { createDocumentsService, type DocumentsServiceDeps } from './service';

const templateFiles = import.meta.glob('../../../../templates/*.html', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const assets = new Map(Object.entries(templateFiles).map(([p, t]) => [`/templates/${p.replace(/^.*\//, '')}`, t]));

function school(extra: Partial<School> = {}): School {
  return {
    id: 'school-1', name: 'Școala Avantaj', cui: null, reg_com: null, address: 'Str. Mare 1', city: 'Cluj-Napoca',
    county: 'Cluj', phone: '0264', email: 's@a.ro', authorization_number: null, director_name: null, manager_name: null,
    secretary_name: null, logo_url: null, director_signature_url: null, manager_signature_url: null,
    secretary_signature_url: null, school_stamp_url: null, settings: null, last_update_check: null,
    current_app_version: null, created_at: '2025-01-01T00:00:00Z', deleted_at: null, vat_payer: false, vat_rate: 21,
    vat_exemption_category: null, vat_exemption_reason: null, iban: null, bank_name: null, sector: null,
    invoice_buyer_cnp: false, ...extra
  };
}
const student = { id: 'st-1', first_name: 'Mihai', last_name: 'Lungu', cnp: '1850315123456' };

let desktop = true;
let invoke: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;
let render: ReturnType<typeof vi.fn>;
let openWindow: ReturnType<typeof vi.fn>;

function service(extra: Partial<DocumentsServiceDeps> = {}) {
  return createDocumentsService({
    client: {} as DocumentsServiceDeps['client'],
    getCurrentUserId: async () => 'user-1',
    writeAuditLog: async () => {},
    invoke: invoke as unknown as DocumentsServiceDeps['invoke'],
    isDesktopApp: () => desktop,
    fetch: fetchMock as unknown as typeof fetch,
    render: render as unknown as DocumentsServiceDeps['render'],
    openWindow: openWindow as unknown as (url: string) => void,
    ...extra
  });
}

beforeEach(() => {
  desktop = true;
  invoke = vi.fn();
  render = vi.fn(async () => new Blob(['%PDF-1.4'], { type: 'application/pdf' }));
  openWindow = vi.fn();
  fetchMock = vi.fn(async (url: string) => {
    const text = assets.get(url);
    return text === undefined
      ? new Response('missing', { status: 404, statusText: 'Not Found' })
      : new Response(text, { status: 200 });
  });
});

describe('loadTemplate', () => {
  it('fetches a template once for its path and its bare name', async () => {
    const s = service();
    const a = await s.loadTemplate('/templates/fise-scolarizare.html');
    const b = await s.loadTemplate('fise-scolarizare.html');
    expect(a).toBe(b);
    expect(a).toContain('{{student.last_name}}');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledWith('/templates/fise-scolarizare.html');
  });

  it('names the template and the status when it cannot be loaded, and tries again next time', async () => {
    const s = service();
    await expect(s.loadTemplate('/templates/nope.html')).rejects.toThrow(
      "Failed to load template 'nope.html': Failed to load template: 404 Not Found"
    );
    fetchMock.mockRejectedValueOnce(new TypeError('Load failed'));
    await expect(s.loadTemplate('cerere-inscriere.html')).rejects.toThrow("Failed to load template 'cerere-inscriere.html': Load failed");
    await expect(s.loadTemplate('cerere-inscriere.html')).resolves.toContain('{{student.full_name}}');
  });
});

describe('ensureSchoolImagesCached', () => {
  it('sends null for every image the school has not set and adds no path', async () => {
    invoke.mockResolvedValue({ logo_path: null, director_signature_path: null, manager_signature_path: null, secretary_signature_path: null, stamp_path: null });
    const s = service();
    const row = school({ logo_url: '' });
    const record = await s.ensureSchoolImagesCached(row);
    expect(invoke).toHaveBeenCalledWith('cache_school_images', {
      schoolId: 'school-1', logoUrl: null, directorSignatureUrl: null, managerSignatureUrl: null, secretarySignatureUrl: null, stampUrl: null
    });
    expect(record).toEqual(row);
    expect(Object.keys(record).filter((k) => k.endsWith('_cached_path'))).toEqual([]);
  });

  it('adds the paths of the host copies it has', async () => {
    invoke.mockResolvedValue({ logo_path: '/c/logo.png', director_signature_path: null, manager_signature_path: null, secretary_signature_path: null, stamp_path: '/c/stamp.png' });
    const record = await service().ensureSchoolImagesCached(school({ logo_url: 'https://x.supabase.co/l.png', school_stamp_url: 'https://x.supabase.co/s.png' }));
    expect(invoke.mock.calls[0][1]).toMatchObject({ logoUrl: 'https://x.supabase.co/l.png', stampUrl: 'https://x.supabase.co/s.png' });
    expect(record.logo_cached_path).toBe('/c/logo.png');
    expect(record.stamp_cached_path).toBe('/c/stamp.png');
    expect('director_signature_cached_path' in record).toBe(false);
  });

  it('goes on without images when the host fails, and asks nothing outside the window', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    invoke.mockRejectedValue('Failed to create cache dir: denied');
    const row = school();
    expect(await service().ensureSchoolImagesCached(row)).toBe(row);
    expect(warn).toHaveBeenCalledWith('Failed to cache school images, generating without images:', 'Failed to create cache dir: denied');
    desktop = false;
    invoke.mockClear();
    expect(await service().ensureSchoolImagesCached(row)).toBe(row);
    expect(invoke).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('generateDocumentPdf in the desktop window', () => {
  it('sends the request with optional records as null and vehicles only when numbered', async () => {
    invoke.mockResolvedValue('/data/documents/generated/st-1/x.pdf');
    const result = await service().generateDocumentPdf(
      '/templates/fisa-penalizare-examen.html', 'x.pdf', student, school(), undefined, undefined, {}, null, { vehicle: '', trailer: 'CJ 34 REM' }
    );
    expect(result).toEqual({ filePath: '/data/documents/generated/st-1/x.pdf', isWebGenerated: false });
    expect(invoke).toHaveBeenCalledWith('generate_document_pdf', {
      request: {
        templatePath: '/templates/fisa-penalizare-examen.html',
        outputPath: 'x.pdf',
        student,
        school: school(),
        invoice: null,
        instructor: {},
        professor: null,
        vehicle: null,
        trailer: { registration_number: 'CJ 34 REM' },
        fieldMappings: {},
        // the one map, HTML text that the host inserts as it stands
        dataMap: buildDocumentDataMap(student, school(), undefined, {}, null, { vehicle: '', trailer: 'CJ 34 REM' })
      }
    });
  });

  it('sends the map its caller recorded in the snapshot, with the request fields in it', async () => {
    invoke.mockResolvedValue('/data/documents/generated/st-1/x.pdf');
    const fields = { 'training.theory_hours_held': '<24>' };
    const recorded = withRequestFields(buildDocumentDataMap({ ...student, last_name: "O'Brien & Țăranu" }, school()), fields);
    await service().generateDocumentPdf('/templates/fise-scolarizare.html', 'x.pdf', student, school(), null, fields, null, null, null, recorded);
    const sent = (invoke.mock.calls[0][1] as { request: { dataMap: Record<string, string> } }).request.dataMap;
    expect(sent).toBe(recorded);
    expect(sent['student.last_name']).toBe('O&#39;Brien &amp; Țăranu');
    expect(sent['training.theory_hours_held']).toBe('&lt;24&gt;');
  });

  it('passes the host failure text through unchanged', async () => {
    invoke.mockRejectedValue('Unknown template: x.html');
    await expect(service().generateDocumentPdf('/templates/x.html', 'x.pdf', student, school())).rejects.toBe('Unknown template: x.html');
  });
});

describe('generateDocumentPdf in a plain browser', () => {
  beforeEach(() => {
    desktop = false;
  });

  it('fills the template itself, blanks the images and renders the notebook in landscape', async () => {
    const result = await service().generateDocumentPdf('/templates/caiet-cursant.html', 'Lungu_Mihai.pdf', student, school());
    expect(result.filePath).toBe('browser://Lungu_Mihai.pdf');
    expect(result.isWebGenerated).toBe(true);
    expect(result.blob).toBeInstanceOf(Blob);
    expect(invoke).not.toHaveBeenCalled();
    const [html, options] = render.mock.calls[0];
    expect(options).toEqual({ orientation: 'landscape', filename: 'Lungu_Mihai.pdf' });
    expect(html).toContain('Lungu Mihai');
    expect(html).not.toContain('{{school.logo_img}}');
    expect(html).not.toContain('{{student.full_name}}');
  });

  it('reports any failure under one phrase', async () => {
    render.mockRejectedValue(new Error('Could not access iframe document'));
    await expect(service().generateDocumentPdf('/templates/cerere-inscriere.html', 'a.pdf', student, school())).rejects.toThrow(
      'Failed to generate PDF: Could not access iframe document'
    );
    await expect(service().generateDocumentPdf('/templates/none.html', 'a.pdf', student, school())).rejects.toThrow(
      "Failed to generate PDF: Failed to load template 'none.html': Failed to load template: 404 Not Found"
    );
  });
});

describe('opening and saving', () => {
  it('hands the host the PDF as base64 and the paths it names', async () => {
    invoke.mockResolvedValue('/home/u/Downloads/a.pdf');
    const s = service();
    await s.savePdfAndOpen(new Blob(['%PDF-1.4 test'], { type: 'application/pdf' }), 'a.pdf');
    expect(invoke).toHaveBeenLastCalledWith('save_and_open_pdf', { pdfBase64: btoa('%PDF-1.4 test'), filename: 'a.pdf' });
    await s.openDocument('/data/x.pdf');
    expect(invoke).toHaveBeenLastCalledWith('open_document', { filePath: '/data/x.pdf' });
    expect(await s.downloadDocumentFile('/data/x.pdf')).toBe('/home/u/Downloads/a.pdf');
    expect(invoke).toHaveBeenLastCalledWith('download_document', { filePath: '/data/x.pdf' });
  });

  it('in a browser opens only addresses it can reach and saves a given blob under the path name', async () => {
    desktop = false;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = service();
    await s.openDocument('browser://a.pdf');
    expect(openWindow).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('Cannot open browser-generated PDF without blob reference');
    await s.openDocument('C:/x.pdf');
    expect(openWindow).not.toHaveBeenCalled();
    await s.openDocument('https://example.ro/a.pdf');
    expect(openWindow).toHaveBeenCalledWith('https://example.ro/a.pdf');

    const created: string[] = [];
    URL.createObjectURL = vi.fn(() => 'blob:x') as typeof URL.createObjectURL;
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      created.push(this.download);
    });
    expect(await s.downloadDocumentFile('browser://Lungu.pdf', new Blob(['x']))).toBeUndefined();
    await s.downloadDocumentFile('/home/u/file.pdf');
    expect(created).toEqual(['Lungu.pdf']);

    // A web address is saved only when its answer is the document, not an error page.
    fetchMock.mockResolvedValueOnce(new Response('%PDF-1.4', { status: 200 }));
    await s.downloadDocumentFile('https://example.ro/docs/Pop.pdf');
    fetchMock.mockResolvedValueOnce(new Response('<h1>gone</h1>', { status: 404, statusText: 'Not Found' }));
    await expect(s.downloadDocumentFile('https://example.ro/docs/Gone.pdf')).rejects.toThrow(
      'Failed to download document: 404 Not Found'
    );
    expect(created).toEqual(['Lungu.pdf', 'Pop.pdf']);
    expect(document.querySelectorAll('a').length).toBe(0);
    expect(invoke).not.toHaveBeenCalled();
    click.mockRestore();
    warn.mockRestore();
  });
});

describe('regenerateFromSnapshot', () => {
  const cerere = assets.get('/templates/cerere-inscriere.html')!;
  async function row(extra: { type_name?: string; text?: string; document_name?: string | null; typeRow?: string | null } = {}) {
    const snap = await createDocumentSnapshot(extra.text ?? cerere, { 'student.full_name': 'Lungu Mihai', 'school.name': 'Școala Veche' }, {
      id: 't', type_name: extra.type_name ?? 'enrollment_application'
    }, { platform: 'desktop' });
    return {
      metadata: JSON.parse(JSON.stringify(snap)),
      document_name: extra.document_name === undefined ? 'Lungu_Mihai_Cerere_Inscriere_20250314_1a2b3c4d.pdf' : extra.document_name,
      document_type: extra.typeRow === undefined ? null : { name: extra.typeRow }
    };
  }

  it('fills the current template with the stored values and lets the host convert it', async () => {
    invoke.mockResolvedValue('/home/u/Downloads/Lungu.pdf');
    const result = await service().regenerateFromSnapshot(await row());
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe('generate_pdf_from_html');
    expect(args.templateFilename).toBe('cerere-inscriere.html');
    expect(args.outputFilename).toBe('Lungu_Mihai_Cerere_Inscriere_20250314_1a2b3c4d.pdf');
    expect(args.htmlContent).toContain('Lungu Mihai');
    expect(args.htmlContent).toContain('Școala Veche');
    // images and values the snapshot recorded as empty leave nothing behind
    expect(args.htmlContent).not.toMatch(/\{\{[a-z_.]+\}\}/);
    expect(result.templateChanged).toBe(false);
    expect(result.filePath).toBe('/home/u/Downloads/Lungu.pdf');
    expect(result.blob.size).toBe(0);
  });

  it('still makes the document from a changed template and says so', async () => {
    invoke.mockResolvedValue('/d/x.pdf');
    const result = await service().regenerateFromSnapshot(await row({ text: cerere + ' ', document_name: null }));
    expect(result.templateChanged).toBe(true);
    expect(invoke.mock.calls[0][1].outputFilename).toBe('document.pdf');
  });

  it('takes the type from the joined row when the snapshot has none, and fills the receipt too', async () => {
    invoke.mockResolvedValue('/d/x.pdf');
    await service().regenerateFromSnapshot(await row({ type_name: '', typeRow: 'training_records' }));
    expect(invoke.mock.calls[0][1].templateFilename).toBe('fise-scolarizare.html');
    await service().regenerateFromSnapshot(await row({ type_name: 'payment_receipt', typeRow: 'renamed' }));
    expect(invoke.mock.calls[1][1].templateFilename).toBe('chitanta-plata.html');
  });

  it('refuses rows it cannot make again', async () => {
    const s = service();
    await expect(s.regenerateFromSnapshot({ metadata: null, document_name: 'a.pdf' })).rejects.toThrow(
      'Document does not have a valid snapshot for regeneration'
    );
    await expect(s.regenerateFromSnapshot(await row({ type_name: '', typeRow: null }))).rejects.toThrow('Unknown template type: undefined');
    await expect(s.regenerateFromSnapshot(await row({ type_name: 'custom_type' }))).rejects.toThrow('Unknown template type: custom_type');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('renders in the browser and hands back the blob', async () => {
    desktop = false;
    const result = await service().regenerateFromSnapshot(await row({ type_name: 'student_logbook' }));
    expect(render.mock.calls[0][1]).toEqual({ orientation: 'landscape', filename: 'Lungu_Mihai_Cerere_Inscriere_20250314_1a2b3c4d.pdf' });
    expect(result.blob.size).toBeGreaterThan(0);
    expect(result.filePath).toBeUndefined();
  });
});
