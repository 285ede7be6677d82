#!/usr/bin/env node
// Turns the permission data of config/permissions/ into the C++ tables of host_core:
//   app-manifest.json     the application's own permission manifest ("__app-acl__")
//   catalogue.json        the framework facilities' manifests (compact form, see its comment)
//   capability-main.json  the main window's capability
// and resolves the capability into the grant table the bridge checks every call against.
//
//   node generate.mjs <config/permissions dir> <output .cpp>
//
// Any reference that does not resolve (a permission, set or facility that does not exist) fails
// the build: the program never starts with a grant that differs from its data.
import fs from 'node:fs';
import path from 'node:path';

const [dir, out] = process.argv.slice(2);
if (!dir || !out) {
  console.error('usage: generate.mjs <permissions dir> <output.cpp>');
  process.exit(2);
}

function fail(message) {
  console.error(`permissions: ${message}`);
  process.exit(1);
}

function load(name) {
  const file = path.join(dir, name);
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    fail(`${file}: ${e.message}`);
  }
}

// Byte order of the UTF-8 text (what the C++ side compares with).
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
const hyphenate = (command) => command.replaceAll('_', '-');

function isStringList(value) {
  return Array.isArray(value) && value.every((v) => typeof v === 'string');
}

// --- manifests -------------------------------------------------------------------------------

function permissionRecord(key, id, raw) {
  const allow = raw.allow ?? [];
  const deny = raw.deny ?? [];
  if (!isStringList(allow) || !isStringList(deny)) fail(`${key}: ${id}: allow/deny must be lists of names`);
  for (const field of Object.keys(raw)) {
    if (field !== 'allow' && field !== 'deny') fail(`${key}: ${id}: unsupported field "${field}"`);
  }
  return { identifier: id, allow, deny };
}

function buildManifest(key, raw) {
  const permissions = new Map();
  if (raw.permissions) {
    for (const [id, record] of Object.entries(raw.permissions)) {
      permissions.set(id, permissionRecord(key, id, record));
    }
  } else {
    if (!isStringList(raw.commands)) fail(`${key}: "commands" must be a list of names`);
    for (const command of raw.commands) {
      const name = hyphenate(command);
      for (const id of [`allow-${name}`, `deny-${name}`]) {
        if (permissions.has(id)) fail(`${key}: permission ${id} given twice`);
      }
      permissions.set(`allow-${name}`, { identifier: `allow-${name}`, allow: [command], deny: [] });
      permissions.set(`deny-${name}`, { identifier: `deny-${name}`, allow: [], deny: [command] });
    }
  }
  const sets = new Map();
  for (const [id, members] of Object.entries(raw.sets ?? {})) {
    if (!isStringList(members)) fail(`${key}: set ${id}: members must be a list`);
    if (permissions.has(id)) fail(`${key}: ${id} is both a permission and a set`);
    sets.set(id, { identifier: id, description: '', permissions: members });
  }
  let defaultSet = null;
  if (raw.default !== undefined) {
    if (!isStringList(raw.default)) fail(`${key}: "default" must be a list`);
    defaultSet = { identifier: 'default', description: '', permissions: raw.default };
  }
  const sortedPermissions = [...permissions.values()].sort((a, b) => byteOrder(a.identifier, b.identifier));
  const sortedSets = [...sets.values()].sort((a, b) => byteOrder(a.identifier, b.identifier));
  return { key, defaultSet, permissions: sortedPermissions, sets: sortedSets };
}

const appRaw = load('app-manifest.json');
const catalogueRaw = load('catalogue.json');
const capability = load('capability-main.json');

const APP_KEY = '__app-acl__';
if (appRaw.key !== APP_KEY) fail(`app-manifest.json: key must be "${APP_KEY}"`);
const manifests = new Map();
manifests.set(APP_KEY, buildManifest(APP_KEY, appRaw));
for (const [key, raw] of Object.entries(catalogueRaw.facilities ?? {})) {
  if (manifests.has(key)) fail(`catalogue.json: facility ${key} given twice`);
  manifests.set(key, buildManifest(key, raw));
}
const catalogue = [...manifests.values()].sort((a, b) => byteOrder(a.key, b.key));

// --- resolution ------------------------------------------------------------------------------

// "core:path:default" -> ["core:path", "default"]; "allow-documents" -> ["__app-acl__", ...].
function splitReference(reference) {
  const colon = reference.lastIndexOf(':');
  if (colon < 0) return [APP_KEY, reference];
  return [reference.slice(0, colon), reference.slice(colon + 1)];
}

// Every permission record reached from `id` in manifest `key`, sets expanded recursively.
function expand(key, id, trail = []) {
  const where = `${key}:${id}`;
  if (trail.includes(where)) fail(`set cycle through ${[...trail, where].join(' -> ')}`);
  const manifest = manifests.get(key);
  if (!manifest) fail(`unknown facility "${key}" (in ${[...trail, where].join(' -> ')})`);
  const members = (set) =>
    set.permissions.flatMap((member) => {
      const [k, m] = member.includes(':') ? splitReference(member) : [key, member];
      return expand(k, m, [...trail, where]);
    });
  if (id === 'default') {
    if (!manifest.defaultSet) fail(`facility "${key}" has no default set`);
    return members(manifest.defaultSet);
  }
  const permission = manifest.permissions.find((p) => p.identifier === id);
  if (permission) return [{ key, permission }];
  const set = manifest.sets.find((s) => s.identifier === id);
  if (set) return members(set);
  fail(`unknown permission "${id}" of "${key}"`);
}

const commandKey = (facility, command) =>
  facility === APP_KEY ? command : `plugin:${facility.replace(/^core:/, '')}|${command}`;

if (capability.local !== true) fail('capability-main.json: only pages of the stored interface may be granted ("local": true)');
if (!isStringList(capability.windows) || !isStringList(capability.webviews ?? [])) {
  fail('capability-main.json: windows/webviews must be lists of label patterns');
}
const allowed = new Map();
const denied = new Map();
const scopes = [];
for (const entry of capability.permissions ?? []) {
  const reference = typeof entry === 'string' ? entry : entry.identifier;
  if (typeof reference !== 'string') fail('capability-main.json: a permission entry needs an identifier');
  let scope = 0;
  if (typeof entry === 'object' && (entry.allow !== undefined || entry.deny !== undefined)) {
    scopes.push({ number: scopes.length + 1, allow: entry.allow ?? [], deny: entry.deny ?? [] });
    scope = scopes.length;
  }
  const [key, id] = splitReference(reference);
  for (const { key: facility, permission } of expand(key, id)) {
    const grant = { local: true, windows: capability.windows, webviews: capability.webviews ?? [], scope };
    for (const command of permission.allow) {
      const k = commandKey(facility, command);
      if (!allowed.has(k)) allowed.set(k, []);
      allowed.get(k).push(grant);
    }
    for (const command of permission.deny) {
      const k = commandKey(facility, command);
      if (!denied.has(k)) denied.set(k, []);
      denied.get(k).push(grant);
    }
  }
}

// --- output ----------------------------------------------------------------------------------

const cpp = (text) => JSON.stringify(text); // JSON string escapes are valid C++ for our texts
for (const t of [...manifests.keys(), ...allowed.keys()]) {
  if (!/^[\x20-\x7e]*$/.test(t)) fail(`non-printable or non-ASCII name ${t}`);
}

let body = '';
let counter = 0;
const names = new Map();
// One array of string_view per distinct list, named by content.
function stringList(list) {
  const id = JSON.stringify(list);
  if (names.has(id)) return names.get(id);
  const name = `kList${counter++}`;
  names.set(id, name);
  if (list.length === 0) {
    body += `constexpr std::span<const std::string_view> ${name}{};\n`;
  } else {
    body += `constexpr std::string_view ${name}_items[] = {${list.map(cpp).join(', ')}};\n`;
    body += `constexpr std::span<const std::string_view> ${name}{${name}_items};\n`;
  }
  return name;
}

function grantTable(map, prefix) {
  const keys = [...map.keys()].sort(byteOrder);
  const entries = [];
  keys.forEach((key, i) => {
    const grants = map.get(key).map(
      (g) => `Grant{${g.local}, ${stringList(g.windows)}, ${stringList(g.webviews)}, ${g.scope}}`,
    );
    body += `constexpr Grant ${prefix}${i}[] = {${grants.join(', ')}};\n`;
    entries.push(`GrantEntry{${cpp(key)}, ${prefix}${i}}`);
  });
  if (entries.length === 0) return `std::span<const GrantEntry>{}`;
  body += `constexpr GrantEntry ${prefix}Entries[] = {\n  ${entries.join(',\n  ')}};\n`;
  return `${prefix}Entries`;
}

function setLiteral(set) {
  return `PermissionSet{${cpp(set.identifier)}, ${cpp(set.description)}, ${stringList(set.permissions)}}`;
}

const manifestLiterals = catalogue.map((m, i) => {
  const perms = m.permissions.map(
    (p) => `Permission{${cpp(p.identifier)}, ${stringList(p.allow)}, ${stringList(p.deny)}}`,
  );
  body += perms.length
    ? `constexpr Permission kPermissions${i}[] = {\n  ${perms.join(',\n  ')}};\n`
    : `constexpr std::span<const Permission> kPermissions${i}{};\n`;
  // (literals first: building one declares the lists it uses)
  const sets = m.sets.map(setLiteral);
  if (sets.length) body += `constexpr PermissionSet kSets${i}[] = {${sets.join(', ')}};\n`;
  else body += `constexpr std::span<const PermissionSet> kSets${i}{};\n`;
  if (m.defaultSet) {
    const literal = setLiteral(m.defaultSet);
    body += `constexpr PermissionSet kDefault${i} = ${literal};\n`;
  }
  return `Manifest{${cpp(m.key)}, ${m.defaultSet ? `&kDefault${i}` : 'nullptr'}, kPermissions${i}, kSets${i}}`;
});
body += `constexpr Manifest kCatalogue[] = {\n  ${manifestLiterals.join(',\n  ')}};\n`;

const allowedName = grantTable(allowed, 'kAllowed');
const deniedName = grantTable(denied, 'kDenied');
const scopeLiterals = scopes.map(
  (s) => `CommandScope{${s.number}, ${cpp(JSON.stringify(s.allow))}, ${cpp(JSON.stringify(s.deny))}}`,
);
body += scopeLiterals.length
  ? `constexpr CommandScope kScopes[] = {${scopeLiterals.join(', ')}};\n`
  : `constexpr std::span<const CommandScope> kScopes{};\n`;

const text = `// Generated by host/tools/permissions/generate.mjs from config/permissions/. Do not edit.
#include "bridge/permissions.hpp"

namespace tarvelin::bridge::permissions {
namespace {
${body}
constexpr GrantTable kMainGrant{${allowedName}, ${deniedName}, kScopes, std::span<const GlobalScope>{}, true};
}  // namespace

std::span<const Manifest> catalogue() { return kCatalogue; }
const GrantTable& main_grant() { return kMainGrant; }

}  // namespace tarvelin::bridge::permissions
`;

fs.mkdirSync(path.dirname(out), { recursive: true });
const previous = fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : null;
if (previous !== text) fs.writeFileSync(out, text);
