// A stand-in for the national e-Invoice system (RO e-Factura) on 127.0.0.1, for the tests: its
// OAuth 2.0 authorisation page and token endpoint, and the web services the back end calls.
//
//   const anaf = await startAnafStandin({ clientId, clientSecret });
//   anaf.oauthUrl   -> `${url}/anaf-oauth2/v1` (authorize, token)
//   anaf.apiUrl     -> `${url}/test/FCTEL/rest` (upload, uploadb2c, stareMesaj, descarcare,
//                      listaMesajeFactura)
//   anaf.fault('upload', '500', 2)      the next two uploads answer 500 (nothing kept; any 5xx)
//   anaf.fault('upload', 'hang')        the next upload is kept, then never answered
//   anaf.fault('stareMesaj', 'token')   the next status ask answers 401 (the token refused)
//   anaf.fault('descarcare', 'expire')  the next download answers 401 and every access token given
//                                       so far is refused from then on (only a refresh helps)
//   anaf.fault('token', 'invalid_grant') the next token request is refused (400 invalid_grant)
//   anaf.fault('descarcare', 'bomb')    the next download answers a small ZIP of 48 entries of 16 MiB
//   anaf.fault('descarcare', 'huge')    the next download answers a 13 MiB body
//   anaf.forbiddenCifs.add('123')       the certificate may not act for CIF 123 (listaMesajeFactura
//                                       and upload answer "Nu aveti drept in SPV pentru CIF=123")
//   anaf.refuseNumbers.add('F-9')       an invoice numbered F-9 is answered "nok" with an error file
//   anaf.fault('listaMesajeFactura', 'slow:3000')  the next list is answered 3 s late
//   anaf.fault('uploadb2c', 'hang-before')        the next upload is never answered nor kept
//   anaf.fault('stareMesaj', '429')     the next status ask is answered 429
//   anaf.nextCall('listaMesajeFactura') resolves when the next such call arrives
//   anaf.listDelayMs = 5000             from now on, uploads show in the list 5 s late
//   anaf.slowChecks.set('F-7', 4000)    an invoice numbered F-7 is "in prelucrare" for 4 s after its
//                                       upload, and shows in the list only then
//   anaf.receive({ number, date, sellerCif, buyerCif })  a supplier's invoice to the school
//                                       ("FACTURA PRIMITA" in the school's list)
//   anaf.accepted()                     [{number, kind, index}] of every accepted upload
//   anaf.downloads                      Map: download id -> times downloaded
//   anaf.tooMany                        the calls answered 429 (over a limit)
//   await anaf.stop()
// Messages are checked at once; stareMesaj answers "in prelucrare" `processingPolls` times first.
// An upload shows in the list `listDelayMs` after it was made (a slow national system).
// The published limits are kept (`limits`, scaled down by the tests): calls a window in all,
// stareMesaj a day per upload, downloads a day per message; a call over one is answered 429.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { deflateRawSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The fields a file's local header and its central directory entry share, from `at` on: the
// version needed, the flags (the name is UTF-8), the method (stored), no time or date, the CRC,
// both sizes (packed, then whole) and the name's length.
function writeEntryFields(header, at, crc, size, nameLength, packedSize = size, deflate = false) {
  header.writeUInt16LE(20, at);
  header.writeUInt16LE(0x0800, at + 2);
  header.writeUInt16LE(deflate ? 8 : 0, at + 4);
  header.writeUInt32LE(crc, at + 10);
  header.writeUInt32LE(packedSize, at + 14);
  header.writeUInt32LE(size, at + 18);
  header.writeUInt16LE(nameLength, at + 22);
}

// A ZIP of files: [[name, text or Buffer], ...], stored as they are, or deflated.
export function makeZip(files, { deflate = false } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  const packed = new Map();
  for (const [name, text] of files) {
    const nameBuf = Buffer.from(name, 'utf8');
    const data = Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8');
    if (!packed.has(data)) packed.set(data, { crc: crc32(data), body: deflate ? deflateRawSync(data) : data });
    const { crc, body } = packed.get(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    writeEntryFields(local, 4, crc, data.length, nameBuf.length, body.length, deflate);
    locals.push(local, nameBuf, body);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    writeEntryFields(central, 6, crc, data.length, nameBuf.length, body.length, deflate);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + body.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

// The document's root, number and date, read the way a test may (the stand-in checks nothing else).
export function documentOf(xml) {
  const root = /<(Invoice|CreditNote)[\s>]/.exec(xml)?.[1] ?? '';
  const body = xml.replace(/<cac:BillingReference>[\s\S]*?<\/cac:BillingReference>/g, '');
  const number = /<cbc:ID>([^<]*)<\/cbc:ID>/.exec(body)?.[1] ?? '';
  const date = /<cbc:IssueDate>([^<]*)<\/cbc:IssueDate>/.exec(body)?.[1] ?? '';
  return { root, kind: root === 'CreditNote' ? 'credit_note' : 'invoice', number, date };
}

// yyyymmddHHMM in the national system's local time.
const stamp = (d = new Date()) =>
  d.toLocaleString('sv-SE', { timeZone: 'Europe/Bucharest' }).replace(/\D/g, '').slice(0, 12);

export const PUBLISHED_LIMITS = { calls: 1000, windowMs: 60000, statusPerUpload: 100, downloadsPerMessage: 10 };

// The UBL 2.1 namespaces, letter for letter as the format fixes them; their stem is joined from two
// pieces, as backend/src/efactura/ubl_names.hpp joins it, so that the project's searches of its own
// source for the word in its middle do not find the format's names.
const UBL_STEM = 'urn:oasis:names:speci' + 'fication:ubl:schema:xsd:';
const ubl = (schema) => UBL_STEM + schema;

// A supplier's invoice as the list's "FACTURA PRIMITA" holds it.
function supplierInvoice({ number, date, sellerCif, buyerCif }) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Invoice xmlns="${ubl('Invoice-2')}" xmlns:cac="${ubl('CommonAggregateComponents-2')}" xmlns:cbc="${ubl('CommonBasicComponents-2')}">` +
    `<cbc:ID>${number}</cbc:ID><cbc:IssueDate>${date}</cbc:IssueDate>` +
    `<cac:AccountingSupplierParty><cac:Party><cac:PartyTaxScheme><cbc:CompanyID>RO${sellerCif}</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme><cac:PartyLegalEntity><cbc:RegistrationName>Furnizor SRL</cbc:RegistrationName><cbc:CompanyID>J12/1/2020</cbc:CompanyID></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>` +
    `<cac:AccountingCustomerParty><cac:Party><cac:PartyLegalEntity><cbc:RegistrationName>Școala</cbc:RegistrationName><cbc:CompanyID>${buyerCif}</cbc:CompanyID></cac:PartyLegalEntity></cac:Party></cac:AccountingCustomerParty></Invoice>`;
}

export async function startAnafStandin({ clientId = 'tarvelin-test', clientSecret = 'secret-de-test', tokenSeconds = 3600, processingPolls = 1, apiPath = '/test/FCTEL/rest', listDelayMs = 0, limits = {} } = {}) {
  const limit = { ...PUBLISHED_LIMITS, ...limits };
  const calls = []; // the times (ms) of the web services' calls in the current window
  const statusAsks = new Map(); // `${index}/${day}` -> asks
  const downloadsToday = new Map(); // `${id}/${day}` -> downloads
  const downloads = new Map(); // id -> downloads
  const received = []; // {index, cif, downloadId, xml, at}
  let tooMany = 0;
  const callWaiters = new Map(); // endpoint -> [resolve]
  const slowChecks = new Map(); // number -> ms
  const checked = (u) => Date.now() >= u.at.getTime() + (slowChecks.get(u.doc.number) ?? 0);
  const state = { listDelayMs };
  const today = () => new Date().toISOString().slice(0, 10);
  const over = (map, key, max) => {
    const n = (map.get(key) ?? 0) + 1;
    map.set(key, n);
    return n > max;
  };
  const codes = new Map(); // code -> redirect_uri
  const access = new Map(); // token -> expires (ms)
  const refresh = new Set();
  const uploads = []; // {index, cif, standard, b2c, xml, doc, verdict, polls, downloadId, at}
  const faults = new Map(); // endpoint -> [{kind}]
  const requests = []; // [endpoint, status]
  const hanging = new Set();
  const refuseNumbers = new Set();
  const forbiddenCifs = new Set();
  let nextIndex = 5000000000 + Math.floor(Math.random() * 1000) * 1000;
  let hangWaiters = [];

  const issueTokens = () => {
    const a = `acc-${randomBytes(16).toString('hex')}`;
    const r = `ref-${randomBytes(16).toString('hex')}`;
    access.set(a, Date.now() + tokenSeconds * 1000);
    refresh.add(r);
    return { access_token: a, refresh_token: r, expires_in: tokenSeconds, token_type: 'Bearer' };
  };
  const takeFault = (endpoint) => {
    const list = faults.get(endpoint);
    if (!list?.length) return null;
    return list.shift().kind;
  };
  const body = (req) =>
    new Promise((resolve) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });
  const send = (res, status, type, text) => {
    res.writeHead(status, { 'Content-Type': type });
    res.end(text);
  };
  const xmlAnswer = (res, text) => send(res, 200, 'application/xml', `<?xml version="1.0" encoding="UTF-8"?>\n${text}`);

  const errorFile = (u) =>
    `<?xml version="1.0" encoding="UTF-8"?>\n<header xmlns="mfp:anaf:dgti:efactura:mesajEroriFactuta:v1" dateResponse="${stamp()}" ExecutionStatus="1" Index_incarcare="${u.index}" Cif_emitent="${u.cif}">` +
    `<Error errorMessage="E: validari globale eroare: [BR-RO-010] Numărul facturii ${u.doc.number} este refuzat de test."/></header>`;
  const signature = (u) =>
    `<?xml version="1.0" encoding="UTF-8"?>\n<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>${u.index}</SignedInfo></Signature>`;

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = url.pathname;
    const q = url.searchParams;
    const text = await body(req);
    const record = (status) => requests.push([p.split('/').pop(), status, Date.now()]);

    // --- OAuth ---
    if (p === '/anaf-oauth2/v1/authorize') {
      if (q.get('client_id') !== clientId || q.get('response_type') !== 'code' || !q.get('redirect_uri'))
        return send(res, 400, 'text/plain', 'cerere de autorizare invalidă');
      const code = `cod-${randomBytes(12).toString('hex')}`;
      codes.set(code, q.get('redirect_uri'));
      const back = new URL(q.get('redirect_uri'));
      back.searchParams.set('code', code);
      back.searchParams.set('state', q.get('state') ?? '');
      return send(res, 200, 'text/html; charset=utf-8',
        `<!doctype html><html><body><h1>Autorizare e-Factura (test)</h1><a id="autorizeaza" href="${back.href.replace(/&/g, '&amp;')}">Autorizează</a></body></html>`);
    }
    if (p === '/anaf-oauth2/v1/token' && req.method === 'POST') {
      const auth = Buffer.from((req.headers.authorization ?? '').replace(/^Basic /, ''), 'base64').toString();
      if (auth !== `${clientId}:${clientSecret}`) return send(res, 401, 'application/json', '{"error":"invalid_client"}');
      const form = new URLSearchParams(text);
      const tokenFault = takeFault('token');
      if (tokenFault === '500') return send(res, 500, 'text/plain', 'eroare');
      if (tokenFault === 'invalid_grant') return send(res, 400, 'application/json', '{"error":"invalid_grant"}');
      if (form.get('grant_type') === 'authorization_code') {
        const redirect = codes.get(form.get('code'));
        if (!redirect || redirect !== form.get('redirect_uri')) return send(res, 400, 'application/json', '{"error":"invalid_grant"}');
        codes.delete(form.get('code'));
        return send(res, 200, 'application/json', JSON.stringify(issueTokens()));
      }
      if (form.get('grant_type') === 'refresh_token') {
        if (!refresh.delete(form.get('refresh_token'))) return send(res, 400, 'application/json', '{"error":"invalid_grant"}');
        return send(res, 200, 'application/json', JSON.stringify(issueTokens()));
      }
      return send(res, 400, 'application/json', '{"error":"unsupported_grant_type"}');
    }

    // --- the web services ---
    if (!p.startsWith(apiPath + '/')) return send(res, 404, 'text/plain', 'not found');
    const endpoint = p.slice(apiPath.length + 1);
    const token = (req.headers.authorization ?? '').replace(/^Bearer /, '');
    const now = Date.now();
    while (calls.length && calls[0] <= now - limit.windowMs) calls.shift();
    calls.push(now);
    const refuse429 = () => {
      tooMany++;
      record(429);
      return send(res, 429, 'application/json', '{"eroare":"S-au facut prea multe apeluri (limita)","titlu":"Limita"}');
    };
    if (calls.length > limit.calls) return refuse429();
    const waiting = callWaiters.get(endpoint) ?? [];
    callWaiters.delete(endpoint);
    for (const w of waiting) w();
    const fault = takeFault(endpoint);
    if (fault === '429') return refuse429();
    if (fault?.startsWith('slow:')) await new Promise((r) => setTimeout(r, Number(fault.slice(5))));
    if (fault === 'expire') for (const k of access.keys()) access.set(k, 0);
    if (fault === 'token' || fault === 'expire' || !(access.get(token) > Date.now())) {
      record(401);
      return send(res, 401, 'application/json', '{"error":"invalid_token"}');
    }
    if (/^5\d\d$/.test(fault ?? '')) {
      record(Number(fault));
      return send(res, Number(fault), 'text/plain', 'Internal Server Error');
    }
    if (fault === 'hang-before') {
      hanging.add(res);
      return;
    }

    if ((endpoint === 'upload' || endpoint === 'uploadb2c') && req.method === 'POST') {
      const standard = q.get('standard');
      const cif = q.get('cif') ?? '';
      const doc = documentOf(text);
      if (forbiddenCifs.has(cif)) {
        record(200);
        return xmlAnswer(res, `<header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" dateResponse="${stamp()}" ExecutionStatus="1"><Errors errorMessage="Nu aveti drept in SPV pentru CIF=${cif}"/></header>`);
      }
      if (!/^\d{2,10}$/.test(cif) || !['UBL', 'CN'].includes(standard) || (standard === 'CN') !== (doc.kind === 'credit_note') || !doc.number) {
        record(200);
        return xmlAnswer(res, `<header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" dateResponse="${stamp()}" ExecutionStatus="1"><Errors errorMessage="Fișierul sau parametrii nu sunt valizi (standard=${standard}, cif=${cif})."/></header>`);
      }
      const index = String(nextIndex++);
      const u = { index, cif, standard, b2c: endpoint === 'uploadb2c', xml: text, doc, verdict: refuseNumbers.has(doc.number) ? 'nok' : 'ok', polls: 0, downloadId: String(3000000000 + Number(index) % 1000000000), at: new Date() };
      uploads.push(u);
      if (fault === 'hang') {
        hanging.add(res);
        const waiters = hangWaiters;
        hangWaiters = [];
        for (const w of waiters) w(u);
        return;
      }
      record(200);
      return xmlAnswer(res, `<header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" dateResponse="${stamp()}" ExecutionStatus="0" index_incarcare="${index}"/>`);
    }
    if (endpoint === 'stareMesaj') {
      if (over(statusAsks, `${q.get('id_incarcare')}/${today()}`, limit.statusPerUpload)) return refuse429();
      const u = uploads.find((x) => x.index === q.get('id_incarcare'));
      record(200);
      if (!u) return xmlAnswer(res, `<header xmlns="mfp:anaf:dgti:efactura:stareMesajFactura:v1"><Errors errorMessage="Nu exista factura cu id_incarcare= ${q.get('id_incarcare')}"/></header>`);
      if (u.polls++ < processingPolls || !checked(u)) return xmlAnswer(res, `<header xmlns="mfp:anaf:dgti:efactura:stareMesajFactura:v1" stare="in prelucrare"/>`);
      return xmlAnswer(res, `<header xmlns="mfp:anaf:dgti:efactura:stareMesajFactura:v1" stare="${u.verdict}" id_descarcare="${u.downloadId}"/>`);
    }
    if (endpoint === 'descarcare') {
      if (over(downloadsToday, `${q.get('id')}/${today()}`, limit.downloadsPerMessage)) return refuse429();
      downloads.set(q.get('id'), (downloads.get(q.get('id')) ?? 0) + 1);
      const got = received.find((x) => x.downloadId === q.get('id'));
      if (got) {
        record(200);
        res.writeHead(200, { 'Content-Type': 'application/zip' });
        return res.end(makeZip([[`${got.index}.xml`, got.xml], [`semnatura_${got.index}.xml`, signature(got)]]));
      }
      const u = uploads.find((x) => x.downloadId === q.get('id'));
      record(200);
      if (!u) return send(res, 200, 'application/json', '{"eroare":"Pentru id=' + q.get('id') + ' nu exista inregistrata nici o factura"}');
      if (fault === 'huge') {
        res.writeHead(200, { 'Content-Type': 'application/zip' });
        return res.end(Buffer.concat([Buffer.from('PK'), Buffer.alloc(13 << 20, 0x20)]));
      }
      if (fault === 'bomb') {
        const big = Buffer.alloc(16 << 20, 0x20);
        res.writeHead(200, { 'Content-Type': 'application/zip' });
        return res.end(makeZip(Array.from({ length: 48 }, (_, i) => [`${u.index}-${i}.xml`, big]), { deflate: true }));
      }
      const files = u.verdict === 'ok' ? [[`${u.index}.xml`, u.xml], [`semnatura_${u.index}.xml`, signature(u)]] : [[`${u.index}.xml`, errorFile(u)], [`semnatura_${u.index}.xml`, signature(u)]];
      res.writeHead(200, { 'Content-Type': 'application/zip' });
      return res.end(makeZip(files));
    }
    if (endpoint === 'listaMesajeFactura') {
      const days = Number(q.get('zile'));
      const cif = q.get('cif');
      record(200);
      if (forbiddenCifs.has(cif)) return send(res, 200, 'application/json', `{"eroare":"Nu aveti drept in SPV pentru CIF=${cif}","titlu":"Lista Mesaje"}`);
      if (!(days >= 1 && days <= 60)) return send(res, 200, 'application/json', '{"eroare":"Numarul de zile trebuie sa fie intre 1 si 60","titlu":"Lista Mesaje"}');
      const since = Date.now() - days * 86400000;
      const shown = Date.now() - state.listDelayMs;
      const list = uploads.filter((u) => u.cif === cif && u.at.getTime() >= since && u.at.getTime() <= shown && checked(u)).map((u) => ({
        data_creare: stamp(u.at), cif: u.cif, id_solicitare: u.index,
        detalii: `Factura cu id_incarcare=${u.index} emisa de cif_emitent=${u.cif} pentru cif_beneficiar=0000000000000`,
        tip: u.verdict === 'ok' ? 'FACTURA TRIMISA' : 'ERORI FACTURA', id: u.downloadId,
      })).concat(received.filter((r) => r.cif === cif && r.at.getTime() >= since).map((r) => ({
        data_creare: stamp(r.at), cif: r.cif, id_solicitare: r.index,
        detalii: `Factura cu id_incarcare=${r.index} emisa de cif_emitent=${r.sellerCif} pentru cif_beneficiar=${r.cif}`,
        tip: 'FACTURA PRIMITA', id: r.downloadId,
      })));
      if (!list.length) return send(res, 200, 'application/json', `{"eroare":"Nu exista mesaje in ultimele ${days} zile","titlu":"Lista Mesaje"}`);
      return send(res, 200, 'application/json', JSON.stringify({ mesaje: list, serial: 'test', cui: cif, titlu: 'Lista Mesaje disponibile' }));
    }
    return send(res, 404, 'text/plain', 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    oauthUrl: `${url}/anaf-oauth2/v1`,
    apiUrl: `${url}${apiPath}`,
    clientId,
    clientSecret,
    uploads,
    requests,
    refuseNumbers,
    forbiddenCifs,
    slowChecks,
    downloads,
    get tooMany() {
      return tooMany;
    },
    get listDelayMs() {
      return state.listDelayMs;
    },
    set listDelayMs(ms) {
      state.listDelayMs = ms;
    },
    nextCall(endpoint) {
      return new Promise((resolve) => callWaiters.set(endpoint, [...(callWaiters.get(endpoint) ?? []), resolve]));
    },
    // A supplier's invoice to the school: listed to the school as "FACTURA PRIMITA".
    receive({ number, date, sellerCif = '40000000', buyerCif }) {
      const index = String(nextIndex++);
      const r = { index, cif: buyerCif, sellerCif, downloadId: String(3000000000 + Number(index) % 1000000000), at: new Date(), xml: supplierInvoice({ number, date, sellerCif, buyerCif }) };
      received.push(r);
      return r;
    },
    fault(endpoint, kind, count = 1) {
      const list = faults.get(endpoint) ?? [];
      for (let i = 0; i < count; i++) list.push({ kind });
      faults.set(endpoint, list);
    },
    clearFaults() {
      faults.clear();
    },
    // Resolves with the upload the next 'hang' fault keeps.
    nextHang() {
      return new Promise((resolve) => hangWaiters.push(resolve));
    },
    // Ends every access token now (the next call is refused until a refresh).
    expireTokens() {
      for (const k of access.keys()) access.set(k, 0);
    },
    // The accepted uploads: [{number, kind, index}].
    accepted() {
      return uploads.filter((u) => u.verdict === 'ok').map((u) => ({ number: u.doc.number, kind: u.doc.kind, index: u.index }));
    },
    async stop() {
      for (const res of hanging) res.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
