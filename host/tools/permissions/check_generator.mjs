#!/usr/bin/env node
// Checks that the generator refuses permission data whose references do not resolve (so such
// data can never become a build), and that it is deterministic on the real data.
//   node check_generator.mjs <config/permissions dir>
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const generator = path.join(here, 'generate.mjs');
const source = process.argv[2];
const read = (name) => JSON.parse(fs.readFileSync(path.join(source, name), 'utf8'));

let failures = 0;
function run(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelin-permissions-'));
  for (const [name, value] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), JSON.stringify(value));
  const out = path.join(dir, 'out.cpp');
  const r = spawnSync(process.execPath, [generator, dir, out], { encoding: 'utf8' });
  const text = fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : null;
  fs.rmSync(dir, { recursive: true, force: true });
  return { status: r.status, stderr: r.stderr, text };
}

function expectRefused(label, mutate, message) {
  const files = { 'app-manifest.json': read('app-manifest.json'), 'catalogue.json': read('catalogue.json'), 'capability-main.json': read('capability-main.json') };
  mutate(files);
  const r = run(files);
  if (r.status === 0 || !r.stderr.includes(message) || r.text !== null) {
    console.error(`FAIL ${label}: status ${r.status}, stderr: ${r.stderr.trim()}`);
    failures++;
  } else {
    console.log(`ok   ${label}`);
  }
}

const addPermission = (id) => (f) => f['capability-main.json'].permissions.push(id);
expectRefused('unknown permission', addPermission('core:window:allow-nope'), 'unknown permission "allow-nope" of "core:window"');
expectRefused('unknown facility', addPermission('nosuch:default'), 'unknown facility "nosuch"');
expectRefused('facility key differing in case', addPermission('Dialog:allow-message'), 'unknown facility "Dialog"');
expectRefused('application permission differing in case', addPermission('Allow-documents'), 'unknown permission "Allow-documents"');
expectRefused('facility without a default set', addPermission('aptabase:default'), 'facility "aptabase" has no default set');
expectRefused('remote origin', (f) => (f['capability-main.json'].local = false), 'only pages of the stored interface');
expectRefused(
  'set cycle',
  (f) => {
    f['app-manifest.json'].sets['allow-loop'] = ['allow-loop'];
    f['capability-main.json'].permissions.push('allow-loop');
  },
  'set cycle',
);

const real = { 'app-manifest.json': read('app-manifest.json'), 'catalogue.json': read('catalogue.json'), 'capability-main.json': read('capability-main.json') };
const a = run(real);
const b = run(real);
if (a.status !== 0 || a.text === null || a.text !== b.text) {
  console.error(`FAIL real data: status ${a.status}, deterministic ${a.text === b.text}; ${a.stderr}`);
  failures++;
} else {
  console.log('ok   real data generates, twice the same');
}
process.exit(failures ? 1 : 0);
