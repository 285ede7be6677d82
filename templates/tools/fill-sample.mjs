// Fills one template with the sample data the way the desktop host does: the five image
// placeholders first (embedded PNG, or the blank the host puts when an image is missing),
// then every value HTML-escaped, except the two keys whose values carry their own markup.
//
//   node fill-sample.mjs <template.html> <sample-data.json> <out.html> [--no-images] [--zoom Z]
//
// --zoom adds a CSS zoom to the body; see render-all for why.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';

const [templatePath, samplePath, outPath, ...flags] = process.argv.slice(2);
if (!templatePath || !samplePath || !outPath) {
  console.error('usage: fill-sample.mjs <template.html> <sample-data.json> <out.html> [--no-images] [--zoom Z]');
  process.exit(2);
}
const noImages = flags.includes('--no-images');
const zoomAt = flags.indexOf('--zoom');
const zoom = zoomAt >= 0 ? flags[zoomAt + 1] : null;

const sample = JSON.parse(readFileSync(samplePath, 'utf8'));
let html = readFileSync(templatePath, 'utf8');

const imageStyles = {
  'school.logo_img': 'display:block; margin:0 auto 8px auto; max-height:72px;',
  'school.director_signature_img': 'display:block; max-height:120px;',
  'school.manager_signature_img': 'display:block; max-height:120px;',
  'school.secretary_signature_img': 'display:block; max-height:120px;',
  'school.stamp_img': 'display:block; max-height:108px;'
};
const line = (px) => `<span style="display:inline-block; width:${px}px; border-bottom:1px solid #000; margin-top:10px;">&nbsp;</span>`;
for (const [key, style] of Object.entries(imageStyles)) {
  let replacement;
  if (!noImages && sample.images?.[key]) {
    const bytes = readFileSync(resolve(dirname(samplePath), sample.images[key]));
    replacement = `<img src="data:image/png;base64,${bytes.toString('base64')}" style="${style}" />`;
  } else if (key === 'school.logo_img') {
    replacement = '';
  } else {
    replacement = line(key === 'school.stamp_img' ? 80 : 180);
  }
  html = html.split(`{{${key}}}`).join(replacement);
}

const markupKeys = new Set(['student.address_full_labels', 'student.previous_name_section']);
const escape = (v) =>
  v.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;').replaceAll("'", '&#39;');
for (const [key, value] of Object.entries(sample.values)) {
  const text = markupKeys.has(key) ? value : escape(String(value));
  html = html.split(`{{${key}}}`).join(text).split(`{${key}}`).join(text);
}

if (zoom) html = html.replace('</head>', `<style>body{zoom:${zoom}}</style></head>`);
writeFileSync(outPath, html);

const left = html.match(/\{\{?[A-Za-z_][A-Za-z0-9_.]*\}\}?/g);
if (left) {
  console.error(`${templatePath}: placeholders left unfilled: ${[...new Set(left)].join(', ')}`);
  process.exit(1);
}
