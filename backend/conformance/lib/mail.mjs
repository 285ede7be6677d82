// A message as the back end writes it (to the outbox and to the mail server), read back: its
// headers unfolded and decoded (RFC 2047 words), its text parts decoded (quoted-printable or
// base64), by content type.
//   const mail = readMail(text);
//   mail.header('subject')      the decoded value, or undefined
//   mail.parts['text/plain']    the decoded text, CRLF line ends
//   mail.text                   every text part, one after the other
function decodeWords(value) {
  return value
    .replace(/(=\?[^?]+\?[BbQq]\?[^?]*\?=)\s+(?==\?)/g, '$1')
    .replace(/=\?([^?]+)\?([BbQq])\?([^?]*)\?=/g, (_, charset, kind, payload) => {
      const bytes = kind.toUpperCase() === 'B'
        ? Buffer.from(payload, 'base64')
        : Buffer.from(payload.replace(/_/g, ' ').replace(/=([0-9A-Fa-f]{2})/g, (__, h) => String.fromCharCode(parseInt(h, 16))), 'latin1');
      return new TextDecoder(charset).decode(bytes);
    });
}

function fromQuotedPrintable(text) {
  const bytes = text.replace(/=\r\n/g, '').replace(/=([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
  return Buffer.from(bytes, 'latin1').toString('utf8');
}

function split(text) {
  const end = text.indexOf('\r\n\r\n');
  const head = end < 0 ? text : text.slice(0, end);
  const headers = new Map();
  for (const line of head.replace(/\r\n[ \t]/g, ' ').split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0) headers.set(line.slice(0, colon).toLowerCase(), line.slice(colon + 1).trim());
  }
  return { headers, body: end < 0 ? '' : text.slice(end + 4) };
}

function body(part) {
  const encoding = (part.headers.get('content-transfer-encoding') ?? '7bit').toLowerCase();
  if (encoding === 'base64') return Buffer.from(part.body.replace(/\s+/g, ''), 'base64').toString('utf8');
  if (encoding === 'quoted-printable') return fromQuotedPrintable(part.body);
  return Buffer.from(part.body, 'latin1').toString('utf8');
}

export function readMail(raw) {
  // The file is read as UTF-8 by some callers: its octets are ASCII, so either reading serves.
  const text = typeof raw === 'string' ? raw : raw.toString('latin1');
  const message = split(text);
  const parts = {};
  const type = message.headers.get('content-type') ?? 'text/plain';
  const boundary = /boundary="?([^";]+)"?/.exec(type)?.[1];
  if (!boundary) parts[type.split(';')[0].trim()] = body(message);
  else {
    for (const chunk of message.body.split(`--${boundary}`).slice(1)) {
      if (chunk.startsWith('--')) break;
      const part = split(chunk.replace(/^\r\n/, '').replace(/\r\n$/, ''));
      parts[(part.headers.get('content-type') ?? 'text/plain').split(';')[0].trim()] = body(part);
    }
  }
  return {
    raw: text,
    header: (name) => {
      const v = message.headers.get(name.toLowerCase());
      return v === undefined ? undefined : decodeWords(v);
    },
    parts,
    text: Object.values(parts).join('\n'),
  };
}
