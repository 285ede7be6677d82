// What the document tests need of the desktop: a PDF viewer and a Downloads folder of the test's
// own, and the text of the PDFs the application wrote.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// A PDF viewer that only notes which file it was asked to show, and a Downloads folder of the
// test's own: both through the XDG folders the harness gives the application. The desktop's file
// associations are read at start, so the application must be started afresh after this.
export function standInDesktop(app) {
  const configHome = path.join(app.workDir, 'config');
  const applications = path.join(app.dataHome, 'applications');
  const downloads = path.join(app.workDir, 'Downloads');
  const opened = path.join(app.workDir, 'opened.txt');
  for (const dir of [configHome, applications, downloads]) mkdirSync(dir, { recursive: true });
  const viewer = path.join(app.workDir, 'viewer.sh');
  writeFileSync(viewer, `#!/bin/sh\necho "$1" >> "${opened}"\n`);
  chmodSync(viewer, 0o755);
  writeFileSync(path.join(applications, 'tarvelin-e2e-viewer.desktop'),
    `[Desktop Entry]\nType=Application\nName=Viewer\nExec=${viewer} %f\nMimeType=application/pdf;\nNoDisplay=true\n`);
  writeFileSync(path.join(configHome, 'mimeapps.list'), '[Default Applications]\napplication/pdf=tarvelin-e2e-viewer.desktop\n');
  writeFileSync(path.join(configHome, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  return {
    downloads,
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [])
  };
}

export const pdfText = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
/** The text in reading order with every run of white space one blank: a wrapped value reads whole. */
export const flatPdfText = (file) =>
  execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
// The finished documents; a conversion in progress writes to a hidden private name beside them.
export const pdfsIn = (dir) =>
  existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.pdf') && !f.startsWith('.')) : [];
