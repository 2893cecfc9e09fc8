// Browsers the game cannot run in: the page says what it needs and loads nothing more.
'use strict';

const { START_TIMEOUT_S } = require('../harness/run');

async function caseNoJavaScript(c) {
  // Without JavaScript the page says that it needs it.
  await c.startServer();
  await c.startBrowser();
  await c.openPage({ hook: false, javaScript: false });
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  const text = await c.page.$eval('main', (m) => m.innerText);
  c.expect(/needs JavaScript/.test(text), `without JavaScript the page says: ${JSON.stringify(text)}`);
  c.expect(!c.requests.some((u) => /index\.[0-9a-f]+\.(js|wasm|data)$/.test(u)), `without JavaScript the page fetched ${c.requests}`);
  c.expectNoProblems();
}

async function caseNoWebAssembly(c) {
  // A browser without WebAssembly (V8 without its compilers has none): the page says what
  // it needs and loads nothing more.
  await c.startServer();
  await c.startBrowser(['--js-flags=--jitless']);
  await c.openPage({ hook: false });
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  c.expect(await c.page.evaluate(() => typeof WebAssembly) === 'undefined', 'this browser still has WebAssembly');
  const text = await c.page.$eval('main', (m) => m.innerText);
  c.expect(/needs WebAssembly/.test(text), `without WebAssembly the page says: ${JSON.stringify(text)}`);
  c.expect(!c.requests.some((u) => /index\.[0-9a-f]+\.(js|wasm|data)$/.test(u)), `without WebAssembly the page fetched ${c.requests}`);
  c.expectNoProblems();
}

module.exports = {
  no_javascript: caseNoJavaScript,
  no_webassembly: caseNoWebAssembly,
};
