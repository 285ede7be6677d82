// A page's own reads, timed straight on the database. The statements are those the back end sent
// while the page was opened once with the server's statement log on (the PostgreSQL server the
// benchmark was given: its log is turned on for that run only), each with the values it was
// sent with; they are then run again through psql, each in a transaction of its own as the back
// end runs it (its role and claims set first), and rolled back, so that a page that writes (a
// status refresh) leaves nothing behind. What a page's figure takes beyond them is the back end's
// HTTP and JSON, the web process's decoding and the painting.
//
//   const log = statementLog(conninfo);
//   log.start(); …the page opened once…; const reads = log.stop(fromMs, toMs);
//   timeReads(conninfo, reads)   → { ms, each: [ms per statement], errors }
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, openSync, readlinkSync, readSync, fstatSync, readFileSync } from 'node:fs';
import path from 'node:path';

// Every logged line carries the time (Unix epoch, seconds with ms), the session's process and its application
// name; a line without it continues the message before it (a statement over several lines).
const PREFIX = '%n [%p] %a|tvread| ';
const LINE = /^(\d+(?:\.\d+)?) \[(\d+)\] (.*?)\|tvread\| ([A-Z]+):  (.*)$/;

function psql(conninfo, args, input) {
  return execFileSync('psql', ['-X', '-qAt', '-v', 'ON_ERROR_STOP=1', '-d', conninfo, ...args], {
    encoding: 'utf8',
    input,
    maxBuffer: 256 * 1024 * 1024
  });
}

// The server's log: the file its postmaster writes its standard error to (scripts/pg-test-cluster
// starts it with `pg_ctl -l DIR/server.log`).
function logFile(conninfo) {
  const dataDir = psql(conninfo, ['-c', 'show data_directory']).trim();
  const pid = Number(readFileSync(path.join(dataDir, 'postmaster.pid'), 'utf8').split('\n')[0]);
  try {
    const file = readlinkSync(`/proc/${pid}/fd/2`);
    if (file.startsWith('/')) return file;
  } catch {}
  return path.join(path.dirname(dataDir), 'server.log');
}

function readFrom(file, offset) {
  const fd = openSync(file, 'r');
  try {
    const size = fstatSync(fd).size;
    const buf = Buffer.alloc(Math.max(0, size - offset));
    let read = 0;
    while (read < buf.length) {
      const n = readSync(fd, buf, read, buf.length - read, offset + read);
      if (n <= 0) break;
      read += n;
    }
    return buf.subarray(0, read).toString('utf8');
  } finally {
    closeSync(fd);
  }
}

function sizeOf(file) {
  const fd = openSync(file, 'r');
  try {
    return fstatSync(fd).size;
  } finally {
    closeSync(fd);
  }
}

// The logged value list "$1 = 'a''b', $2 = NULL" as SQL literals by number.
function parameters(detail) {
  const values = new Map();
  const re = /\$(\d+) = (NULL|'(?:[^']|'')*')/gy;
  let text = detail.replace(/^parameters: /, '');
  let m;
  let at = 0;
  re.lastIndex = 0;
  while ((m = re.exec(text))) {
    values.set(Number(m[1]), m[2]);
    at = re.lastIndex;
    if (text.startsWith(', ', at)) re.lastIndex = at + 2;
  }
  return values;
}

// $N outside quoted text and identifiers replaced by its value.
function bind(sql, values) {
  let out = '';
  for (let i = 0; i < sql.length; ) {
    const c = sql[i];
    if (c === "'" || c === '"') {
      let j = i + 1;
      while (j < sql.length && !(sql[j] === c && sql[j + 1] !== c)) j += sql[j] === c ? 2 : 1;
      out += sql.slice(i, j + 1);
      i = j + 1;
    } else if (c === '$' && /\d/.test(sql[i + 1] ?? '')) {
      const m = /^\$(\d+)/.exec(sql.slice(i));
      const n = Number(m[1]);
      if (!values.has(n)) throw new Error(`no value logged for $${n}`);
      out += values.get(n);
      i += m[0].length;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const CONTROL = /^\s*(BEGIN|START TRANSACTION|COMMIT|END|ROLLBACK|DEALLOCATE|DISCARD|SET|RESET|SHOW|LISTEN|UNLISTEN)\b/i;
const SETUP = /^\s*SELECT set_config\('role'/i;

// A short name for a statement: the procedure it calls, or the first table it reads (with its
// schema where that is not public).
export function readName(sql) {
  const call = /"?(?:public|private)"?\."?(\w+)"?\s*\(/i.exec(sql);
  if (call) return call[1];
  const from = /\bfrom\s+"?(\w+)"?\."?(\w+)"?/i.exec(sql);
  if (from) return from[1] === 'public' ? from[2] : `${from[1]}.${from[2]}`;
  return sql.trim().split(/\s+/).slice(0, 3).join(' ');
}

// The statements the back end's sessions (any but psql's) began between the two moments (ms since
// the epoch) in the log's text, grouped into the transactions they ran in, each ready to run again.
export function transactionsIn(text, fromMs, toMs) {
  const messages = [];
  for (const line of text.split('\n')) {
    const m = LINE.exec(line);
    if (m) messages.push({ at: Number(m[1]) * 1000, pid: m[2], app: m[3], level: m[4], text: m[5] });
    else if (messages.length) messages[messages.length - 1].text += `\n${line}`;
  }
  const open = new Map();
  const transactions = [];
  let last = null;
  for (const msg of messages) {
    if (msg.level === 'DETAIL' && last && msg.text.startsWith('parameters: ')) {
      last.sql = bind(last.sql, parameters(msg.text));
      continue;
    }
    if (msg.level !== 'LOG') continue;
    const s = /^(?:statement|execute [^:]+): ([\s\S]*)$/.exec(msg.text);
    last = null;
    if (!s || msg.app === 'psql') continue;
    const sql = s[1].replace(/\s+$/, '');
    const inWindow = msg.at >= fromMs && msg.at <= toMs;
    if (/^\s*(BEGIN|START TRANSACTION)\b/i.test(sql)) {
      open.set(msg.pid, { begin: sql, setup: [], reads: [], inWindow });
      continue;
    }
    if (/^\s*(COMMIT|END|ROLLBACK)\b/i.test(sql)) {
      const t = open.get(msg.pid);
      open.delete(msg.pid);
      if (t?.inWindow && t.reads.length) transactions.push(t);
      continue;
    }
    if (CONTROL.test(sql)) continue;
    const t = open.get(msg.pid);
    const entry = { sql };
    last = entry;
    if (t) (SETUP.test(sql) ? t.setup : t.reads).push(entry);
    else if (inWindow) transactions.push({ begin: 'BEGIN', setup: [], reads: [entry], inWindow });
  }
  for (const t of open.values()) if (t.inWindow && t.reads.length) transactions.push(t);
  return transactions.map((t) => ({
    begin: t.begin,
    setup: t.setup.map((e) => e.sql),
    reads: t.reads.map((e) => ({ sql: e.sql, name: readName(e.sql) }))
  }));
}

export function statementLog(conninfo) {
  const file = logFile(conninfo);
  let offset = 0;
  const set = (sql) => psql(conninfo, ['-c', sql]);
  return {
    file,
    start() {
      set(`alter system set log_line_prefix = '${PREFIX}'`);
      set(`alter system set log_statement = 'all'`);
      set('select pg_reload_conf()');
      offset = sizeOf(file);
    },
    // The log off again; the statements logged between the two moments (see transactionsIn).
    stop(fromMs, toMs) {
      set('alter system reset log_statement');
      set('alter system reset log_line_prefix');
      set('select pg_reload_conf()');
      return transactionsIn(readFrom(file, offset), fromMs, toMs);
    },
    // Leaves the server's log as it was (after a failure between start and stop).
    reset() {
      try {
        set('alter system reset log_statement');
        set('alter system reset log_line_prefix');
        set('select pg_reload_conf()');
      } catch {}
    }
  };
}

// The transactions run once to warm the session (as the back end's sessions are warm), then
// again timed: psql's timing of each read, the answers thrown away. Answers the sum over the
// reads, each read's time, and the errors (a read that failed counts nothing and is named).
export function timeReads(conninfo, transactions) {
  if (transactions.length === 0) return { ms: 0, each: [], errors: [] };
  const script = [];
  for (const round of [0, 1]) {
    for (const t of transactions) {
      script.push(`${t.begin};`);
      for (const s of t.setup) script.push(`${s};`);
      for (const r of t.reads) {
        if (round === 1) script.push('\\timing on');
        script.push(`${r.sql};`);
        if (round === 1) script.push('\\timing off');
      }
      script.push('ROLLBACK;');
    }
  }
  // Answers go to /dev/null (-o); the timings come on standard output, errors on standard error.
  const run = spawnSync('psql', ['-X', '-qAt', '-o', '/dev/null', '-d', conninfo], {
    encoding: 'utf8',
    input: script.join('\n') + '\n',
    maxBuffer: 64 * 1024 * 1024
  });
  const out = String(run.stdout ?? '');
  const err = String(run.stderr ?? '') + (run.error ? String(run.error.message) : '');
  const each = [...out.matchAll(/^Time: ([\d.]+) ms/gm)].map((m) => Number(m[1]));
  const errors = err.split('\n').filter((l) => /ERROR/.test(l));
  return { ms: each.reduce((a, b) => a + b, 0), each, errors };
}
