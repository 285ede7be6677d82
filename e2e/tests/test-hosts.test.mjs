// The test hosts (scripts/update-test-build, scripts/server-test-build) are linked in the build
// under test from its own objects. Each carries its own settings, and the release host beside
// them carries none of theirs: no test CA, no test update endpoint, no test back end, no path
// chooser answered from a file.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { hostBinary } from '../lib/harness.mjs';
import { skipWithout } from '../../testing/prerequisites.mjs';

// The variable naming the file whose first line answers the path chooser in the window tests.
const chooserAnswer = 'TARVELIN_TEST_CHOOSER_ANSWER';

test('the release host never reads the path chooser\'s answer of the window tests', () => {
  assert.ok(!readFileSync(hostBinary).includes(Buffer.from(chooserAnswer)), `the release host carries ${chooserAnswer}`);
});

const hosts = [
  { name: 'update check', dir: process.env.TARVELIN_UPDATE_BUILD_DIR,
    marks: (s, dir) => [s.updateEndpoint, path.join(dir, 'tls', 'ca.pem'), chooserAnswer] },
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
