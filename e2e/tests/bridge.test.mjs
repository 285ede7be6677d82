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

  // A call with a wrong invoke key gets no answer: not before a call made after it with the right
  // key is answered (the host takes calls in the order they come), nor in the 3 s after that.
  const wrongKey = await app.browser.executeAsync((done) => {
    const h = window.webkit.messageHandlers.tarvelin;
    const call = (key) => Promise.resolve(h.postMessage({ cmd: 'plugin:app|version', payload: {}, key }));
    let wrong = 'no answer';
    call('not-the-key').then((r) => { wrong = { answered: r ?? null }; }, (e) => { wrong = { refused: String(e) }; });
    call(window.__TARVELIN_INVOKE_KEY__).then((right) => setTimeout(() => done({ right, wrong }), 3000),
      (e) => done({ right: String(e), wrong }));
  });
  assert.deepEqual(wrongKey, { right: { ok: true, value: '2.4.3' }, wrong: 'no answer' },
    'a call with a wrong invoke key must get no answer');
}, { withBackend: false });
