// The money, percent and date formats, run once in the real web view's JavaScript engine: the
// interface's own format modules are bundled here and run by WebDriver inside the window, so a
// difference between Node's and WebKit's number handling would show.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { appTest, repoRoot } from '../lib/harness.mjs';

const require = createRequire(path.join(repoRoot, 'ui', 'package.json'));
const esbuild = require('esbuild');

function bundle(file, globalName) {
  const out = esbuild.buildSync({
    entryPoints: [path.join(repoRoot, 'ui/src/lib/shell', file)],
    bundle: true, write: false, format: 'iife', globalName, platform: 'browser'
  });
  return out.outputFiles[0].text;
}

appTest('formats come out the same in the web view', async (app) => {
  await app.waitForPath('/login');
  // A WebDriver script is not page script, so the page's policy (no eval) does not stop it.
  const script = `${bundle('format.ts', '__format')}\n${bundle('money.ts', '__money')}\n
    return {
      a: __format.formatCurrency(1234.5), b: __format.formatCurrency(-12.345), c: __format.formatCurrency(0.005),
      d: __format.formatCurrency(1000), p: __format.formatPercent(45.5), q: __format.formatPercent(100),
      date: __format.formatDate('2025-03-31'), empty: __format.formatDateRo(''),
      over: __money.validatePaymentAmount(150, 100)
    };`;
  const results = await app.browser.execute(script);
  assert.deepEqual(results, {
    a: '1.234,50 RON', b: '-12,35 RON', c: '0,01 RON', d: '1.000,00 RON',
    p: '45,5\u00a0%', q: '100\u00a0%', date: '31.03.2025', empty: '',
    over: 'Suma depășește totalul restant cu 50,00 RON'
  });
}, { withBackend: false });
