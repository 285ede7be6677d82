import assert from 'node:assert/strict';
import { appTest } from '../lib/harness.mjs';

appTest('the command bridge answers granted calls and refuses the rest', async (app) => {
  await app.waitForPath('/login');

  const version = await app.invoke('plugin:app|version');
  assert.deepEqual(version, { ok: true, value: '2.4.3' });

  assert.deepEqual(await app.invoke('health_check'),
    { ok: false, error: 'Command health_check not allowed by ACL' });
  assert.deepEqual(await app.invoke('plugin:window|set_title', { title: 'x' }),
    { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' });
  assert.deepEqual(await app.invoke('open_document', {}), {
    ok: false,
    error: 'invalid args `filePath` for command `open_document`: command open_document missing required key filePath'
  });

  const wrongKey = await app.invoke('plugin:app|version', {}, { key: 'not-the-key' });
  assert.equal(wrongKey.timedOut, true, 'a call with a wrong invoke key must get no answer');
}, { withBackend: false });
