#!/usr/bin/env node
// Turns the interface build (ui/build) and the document templates (templates/*.html, served as
// "/templates/<name>") into the host's asset table: a generated C++ source with one brotli
// stream per file in a table sorted by key, the SHA-256 hash sources of every script file, and
// per HTML file the hash sources of its inline scripts. HTML files pass through one normalising
// pass first: parsed and written out again as HTML, with a nonce placeholder on every style
// element (the host replaces it with a fresh number on every answer).
//
// usage: embed-assets.mjs --ui-build <dir> --templates <dir> --out <file.cpp> [--parser-from <dir>]
//                         [--icon <png>]   (the window icon, compiled in unchanged)
//                         [--manifest <file.json>]  (keys, sizes, hashes and the normalised HTML)
//                         [--exclude-list <file.json>]  (keys the window never loads, as the
//                         interface build's module-graph check lists them: left out)
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import zlib from 'node:zlib';

const STYLE_NONCE_TOKEN = '__TARVELIN_STYLE_NONCE__';

function fail(message) {
  process.stderr.write(`embed-assets: ${message}\n`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    const value = argv[i + 1];
    if (!name?.startsWith('--') || value === undefined) fail(`bad arguments near ${name ?? '(end)'}`);
    args[name.slice(2)] = value;
  }
  for (const required of ['ui-build', 'templates', 'out']) {
    if (!args[required]) fail(`--${required} is required`);
  }
  return args;
}

function walk(dir, prefix, out) {
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const key = `${prefix}/${name}`;
    if (statSync(full).isDirectory()) walk(full, key, out);
    else out.set(key, full);
  }
}

function loadParser(fromDir) {
  // parse5 is the HTML parser of the interface's own test tooling (pinned by ui/package-lock.json).
  try {
    const require = createRequire(path.join(fromDir, 'package.json'));
    return require('parse5');
  } catch (error) {
    fail(`cannot load the HTML parser parse5 from ${fromDir} (run npm ci in ui): ${error.message}`);
  }
}

function hashSource(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

function normaliseHtml(parse5, text) {
  const document = parse5.parse(text);
  const inlineScriptHashes = [];
  const visit = (node) => {
    if (node.tagName === 'style') {
      const attrs = node.attrs.filter((a) => a.name !== 'nonce');
      attrs.push({ name: 'nonce', value: STYLE_NONCE_TOKEN });
      node.attrs = attrs;
    }
    if (node.tagName === 'script' && !node.attrs.some((a) => a.name === 'src')) {
      const content = (node.childNodes ?? []).map((c) => c.value ?? '').join('');
      if (content.length > 0) inlineScriptHashes.push(hashSource(Buffer.from(content, 'utf8')));
    }
    for (const child of node.childNodes ?? []) visit(child);
    if (node.content) visit(node.content); // <template> contents
  };
  visit(document);
  return { html: parse5.serialize(document), inlineScriptHashes };
}

function cString(bytes) {
  // Octal escapes of fixed width for everything outside plain printable ASCII; lines of ~100
  // source characters.
  const lines = [];
  let line = '';
  for (const byte of bytes) {
    let piece;
    if (byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f) {
      piece = String.fromCharCode(byte);
    } else {
      piece = `\\${byte.toString(8).padStart(3, '0')}`;
    }
    line += piece;
    if (line.length >= 100) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n    ');
}

function cxxText(text) {
  return `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

const args = parseArgs(process.argv.slice(2));
const uiBuild = path.resolve(args['ui-build']);
const templatesDir = path.resolve(args.templates);
if (!existsSync(path.join(uiBuild, 'index.html'))) {
  fail(`${path.join(uiBuild, 'index.html')} is missing: build the interface first (cd ui && npm run build)`);
}
const parse5 = loadParser(path.resolve(args['parser-from'] ?? path.join(uiBuild, '..')));

const files = new Map();
walk(uiBuild, '', files);
if (args['exclude-list'] && existsSync(args['exclude-list'])) {
  const excluded = JSON.parse(readFileSync(args['exclude-list'], 'utf8'));
  for (const key of excluded) {
    if (!files.delete(key)) fail(`${key} is listed as left out but is not in the interface build`);
  }
}
if (existsSync(templatesDir)) {
  for (const name of readdirSync(templatesDir).sort()) {
    const full = path.join(templatesDir, name);
    if (name.endsWith('.html') && statSync(full).isFile()) files.set(`/templates/${name}`, full);
  }
}

const keys = [...files.keys()].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
const scriptHashes = [];
const htmlHashes = [];
const entries = [];
let servedTotal = 0;
let storedTotal = 0;
const manifest = { files: [] };
for (const key of keys) {
  let bytes = readFileSync(files.get(key));
  if (/\.html?$/i.test(key)) {
    const { html, inlineScriptHashes } = normaliseHtml(parse5, bytes.toString('utf8'));
    bytes = Buffer.from(html, 'utf8');
    htmlHashes.push({ key, hashes: inlineScriptHashes });
  } else if (/\.m?js$/i.test(key)) {
    scriptHashes.push(hashSource(bytes));
  }
  const compressed = zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  servedTotal += bytes.length;
  storedTotal += compressed.length;
  entries.push({ key, compressed });
  manifest.files.push({ key, served: bytes.length, stored: compressed.length, ...(/\.html?$/i.test(key) ? { html: bytes.toString('utf8') } : {}) });
}
manifest.scriptHashes = scriptHashes;
manifest.htmlHashes = Object.fromEntries(htmlHashes.map((h) => [h.key, h.hashes]));
if (args.manifest) writeFileSync(path.resolve(args.manifest), JSON.stringify(manifest, null, 2));

let out = `// Generated by host/tools/embed-assets.mjs from ${cxxText(uiBuild).slice(1, -1)} and ${cxxText(templatesDir).slice(1, -1)}.
// ${keys.length} files, ${storedTotal} bytes stored, ${servedTotal} bytes served. Do not edit.
#include "assets/assets.hpp"

#include <array>

namespace tarvelin::assets {
namespace {
using namespace std::string_view_literals;
`;
entries.forEach((entry, i) => {
  out += `constexpr char file_${i}[] =\n    ${cString(entry.compressed)};\n`;
});
out += `\nconstexpr std::array<Entry, ${entries.length}> entries = {{\n`;
entries.forEach((entry, i) => {
  out += `    {${cxxText(entry.key)}sv, std::string_view(file_${i}, ${entry.compressed.length})},\n`;
});
out += `}};\n\nconstexpr std::array<std::string_view, ${scriptHashes.length}> script_hashes = {{\n`;
for (const hash of scriptHashes) out += `    ${cxxText(hash)}sv,\n`;
out += `}};\n`;
htmlHashes.forEach((html, i) => {
  out += `constexpr std::array<std::string_view, ${html.hashes.length}> html_hashes_${i} = {{${html.hashes
    .map((h) => `${cxxText(h)}sv`)
    .join(', ')}}};\n`;
});
out += `\nconst std::array<HtmlHashes, ${htmlHashes.length}> html_hashes = {{\n`;
htmlHashes.forEach((html, i) => {
  out += `    {${cxxText(html.key)}sv, html_hashes_${i}},\n`;
});
const icon = args.icon && existsSync(args.icon) ? readFileSync(args.icon) : Buffer.alloc(0);
out += `}};\nconstexpr char icon_png[] =\n    ${cString(icon)};\n`;
out += `}  // namespace\n\nstd::string_view app_icon_png() { return std::string_view(icon_png, ${icon.length}); }\n\nconst Table& embedded() {\n  static const Table table(entries, script_hashes, html_hashes);\n  return table;\n}\n\n}  // namespace tarvelin::assets\n`;

const outFile = path.resolve(args.out);
writeFileSync(outFile, out);
process.stdout.write(`embed-assets: ${keys.length} files, ${storedTotal} bytes stored, ${servedTotal} bytes served\n`);
