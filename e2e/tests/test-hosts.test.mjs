// The test hosts (scripts/update-test-build, scripts/server-test-build) are linked in the build
// under test from its own objects. Each carries its own settings, and the release host beside
// them carries none of theirs: no test CA, no test update endpoint, no test back end.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { hostBinary } from '../lib/harness.mjs';
import { skipWithout } from '../../testing/prerequisites.mjs';

const hosts = [
  { name: 'update check', dir: process.env.TARVELIN_UPDATE_BUILD_DIR,
    marks: (s, dir) => [s.updateEndpoint, path.join(dir, 'tls', 'ca.pem')] },
  { name: 'server check', dir: process.env.TARVELIN_SERVER_BUILD_DIR,
    marks: (s, dir) => [s.backendUrl, path.join(dir, 'tls', 'ca.pem'), path.join(dir, 'tls', 'server.pem')] }
];

for (const { name, dir, marks } of hosts) {
  const binary = dir && path.join(dir, 'host', 'tarvelin');
  const skipped = skipWithout(binary && existsSync(binary) ? null : `the ${name} test build (scripts/test makes it)`);
  if (skipped) {
    test.skip(`the ${name} host carries its own settings and the release host none of them (${skipped})`);
    continue;
  }
  test(`the ${name} host carries its own settings and the release host none of them`, () => {
    const settings = JSON.parse(readFileSync(path.join(dir, 'settings.json'), 'utf8'));
    const release = readFileSync(hostBinary);
    const testHost = readFileSync(binary);
    assert.notEqual(path.resolve(binary), path.resolve(hostBinary));
    for (const mark of marks(settings, dir)) {
      assert.ok(testHost.includes(Buffer.from(mark)), `the ${name} host lacks ${mark}`);
      assert.ok(!release.includes(Buffer.from(mark)), `the release host carries ${mark}`);
    }
  });
}
