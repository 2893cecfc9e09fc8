// The site as a host serves it: only its own files, installable with the ship as its
// icons, under a strict Content-Security-Policy, starting with no network after one
// visit (a new build put up on it: cases/deploy.js).
'use strict';

const fs = require('fs');
const path = require('path');
const { Failure, START_TIMEOUT_S } = require('../harness/run');
const { TITLE } = require('../harness/game');
const { readPng } = require('../harness/sheet');
const { WORKER, siteFiles, workerFiles, builtSite, builtName, siteName, recordResponses, gameRuns } =
  require('../harness/builds');

// A launcher keeps at least the circle of this share of a maskable icon's side around
// its centre, whatever shape it cuts.
const SAFE_RADIUS = 0.4;
const BLACK = 0xff000000;  // as readPng packs opaque black
// A violation is reported at once; this only bounds the wait for one that never comes.
const REPORT_TIMEOUT_S = 10;

// --- the folder and the manifest ----------------------------------------------------------

async function caseSiteFiles(c) {
  // Each file of the site is one the page, its manifest or its worker asks for, and the
  // worker keeps every one: nothing of the build's own (CMake's files, maps) beside them.
  await c.start();
  await c.waitFrames('the first frame', (f) => f.length >= 1);
  await c.workerReady();
  const files = siteFiles(c.args.site);
  const manifest = JSON.parse(fs.readFileSync(path.join(c.args.site, 'manifest.json'), 'utf8'));
  const asked = new Set([WORKER, ...manifest.icons.map((i) => i.src)]);
  // The icons a home screen or a tab takes from the page, and the one any browser asks for
  // unbidden, which a headless one does not.
  for (const href of await c.page.$$eval('link[rel$="icon"]', (all) => all.map((l) => l.href))) asked.add(siteName(c, href));
  asked.add('favicon.ico');
  for (const url of c.requests) asked.add(siteName(c, url));
  const unasked = files.filter((f) => !asked.has(f));
  c.expect(unasked.length === 0, `the site holds files nothing asks for: ${unasked.join(' ')}`);
  const kept = workerFiles(c.args.site);
  const others = files.filter((f) => f !== WORKER);
  c.expect(kept.join() === others.join(), `the worker keeps ${kept.join(' ')}; the site has ${others.join(' ')}`);
  c.expectNoProblems();
}

/** The icon is the sheet's ship scaled by whole pixels, transparent where the cell is. */
function expectShipIcon(c, what, png) {
  const { w, h, opaque } = c.cells.ship;
  const scale = png.width / w;
  c.expect(Number.isInteger(scale) && png.height === h * scale, `${what}: ${png.width}x${png.height} is not the ship scaled`);
  const want = new Uint32Array(png.width * png.height);
  for (const [dx, dy, colour] of opaque)
    for (let y = 0; y < scale; y++)
      for (let x = 0; x < scale; x++) want[(dy * scale + y) * png.width + dx * scale + x] = colour;
  const wrong = want.findIndex((p, i) => p !== png.pixels[i] && (p >>> 24 !== 0 || png.pixels[i] >>> 24 !== 0));
  c.expect(wrong < 0, `${what}: pixel (${wrong % png.width},${Math.floor(wrong / png.width)}) is not the ship's`);
}

/** The icon is opaque black with the ship, scaled by whole pixels and centred, inside
 * the safe circle; returns the scale. */
function expectMaskableIcon(c, what, png) {
  const side = png.width;
  c.expect(png.height === side, `${what}: ${png.width}x${png.height} is not square`);
  c.expect(png.pixels.every((p) => p >>> 24 === 255), `${what}: not opaque everywhere`);
  // The ship has no black: what is not black is the ship.
  const box = (points) => {
    const xs = points.map(([x]) => x), ys = points.map(([, y]) => y);
    return { x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs) + 1,
      h: Math.max(...ys) - Math.min(...ys) + 1 };
  };
  const lit = [];
  png.pixels.forEach((p, i) => {
    if (p !== BLACK) lit.push([i % side, Math.floor(i / side)]);
  });
  c.expect(lit.length > 0, `${what}: all black`);
  const { w, h, opaque } = c.cells.ship;
  const drawn = box(lit), cell = box(opaque);
  const scale = drawn.w / cell.w;
  c.expect(Number.isInteger(scale) && drawn.h === cell.h * scale,
    `${what}: the ship is ${drawn.w}x${drawn.h} px, not its ${cell.w}x${cell.h} pixels scaled`);
  const x0 = drawn.x - cell.x * scale, y0 = drawn.y - cell.y * scale;
  c.expect(Math.abs(x0 + (w * scale) / 2 - side / 2) <= 0.5 && Math.abs(y0 + (h * scale) / 2 - side / 2) <= 0.5,
    `${what}: the ship's cell at ${x0},${y0} is not centred`);
  const want = new Uint32Array(side * side).fill(BLACK);
  for (const [dx, dy, colour] of opaque) {
    for (const [cx, cy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
      const x = x0 + (dx + cx) * scale - side / 2, y = y0 + (dy + cy) * scale - side / 2;
      c.expect(Math.hypot(x, y) <= SAFE_RADIUS * side, `${what}: the ship's pixel ${dx},${dy} reaches out of the safe circle`);
    }
    for (let y = 0; y < scale; y++)
      for (let x = 0; x < scale; x++) want[(y0 + dy * scale + y) * side + x0 + dx * scale + x] = colour;
  }
  const wrong = want.findIndex((p, i) => p !== png.pixels[i]);
  c.expect(wrong < 0, `${what}: pixel (${wrong % side},${Math.floor(wrong / side)}) is not the ship on black`);
  return scale;
}

async function caseInstallable(c) {
  // Chromium would offer to install it: a manifest with the game's name, black, standalone
  // or fullscreen, and the ship as icons of 192 and 512 px, each served as a PNG of the
  // size it claims; a launcher's own shape keeps the whole ship on the maskable ones.
  await c.start();
  await c.waitFrames('the first frame', (f) => f.length >= 1);
  await c.workerReady();
  const session = await c.cdp();
  const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
  c.expect(installabilityErrors.length === 0, `Chromium would not install it: ${JSON.stringify(installabilityErrors)}`);
  const { url, errors, data } = await session.send('Page.getAppManifest');
  c.expect(url === new URL('manifest.json', c.url).href, `the page's manifest is ${url}`);
  c.expect(errors.length === 0, `the manifest has errors: ${JSON.stringify(errors)}`);
  const m = JSON.parse(data);
  const at = (u) => new URL(u, url).href;
  const wrong = [
    [m.name === TITLE && m.short_name === TITLE, `name ${m.name}, short_name ${m.short_name}`],
    [at(m.start_url) === c.url && at(m.scope) === c.url, `start_url ${m.start_url}, scope ${m.scope}`],
    [['fullscreen', 'standalone'].includes(m.display), `display ${m.display}`],
    [m.background_color === '#000000' && m.theme_color === '#000000', `colours ${m.background_color} ${m.theme_color}`],
  ].filter(([ok]) => !ok).map(([, what]) => what);
  c.expect(wrong.length === 0, `the manifest says ${wrong.join('; ')}`);
  const theme = await c.page.$eval('meta[name="theme-color"]', (e) => e.content).catch(() => null);
  c.expect(theme === '#000000', `the page's theme-color is ${theme}`);

  const have = new Set();
  for (const icon of m.icons) {
    const response = await fetch(at(icon.src));
    const what = `icon ${icon.src}`;
    c.expect(response.ok && response.headers.get('content-type') === 'image/png' && icon.type === 'image/png',
      `${what}: HTTP ${response.status}, served as ${response.headers.get('content-type')}, listed as ${icon.type}`);
    const png = readPng(Buffer.from(await response.arrayBuffer()));
    c.expect(icon.sizes === `${png.width}x${png.height}`, `${what} claims ${icon.sizes} and is ${png.width}x${png.height}`);
    for (const purpose of (icon.purpose || 'any').split(' ')) {
      if (purpose === 'any') expectShipIcon(c, what, png);
      else if (purpose === 'maskable') c.note(`${what}: the ship at scale ${expectMaskableIcon(c, what, png)}`);
      else throw new Failure(`${what}: purpose ${purpose}`);
      have.add(`${purpose} ${icon.sizes}`);
    }
  }
  for (const want of ['any 192x192', 'any 512x512'])
    c.expect(have.has(want), `no icon for ${want}; there are ${[...have].join(', ')}`);
  await expectPageIcons(c);
  c.expectNoProblems();
}

/** The icons the page names besides the manifest's, and the one browsers ask for by
 * themselves: the ship, as the others. */
async function expectPageIcons(c) {
  const links = await c.page.$$eval('link[rel="icon"], link[rel="apple-touch-icon"]',
    (all) => all.map((l) => [l.rel, l.href]));
  const rels = links.map(([rel]) => rel).sort().join();
  c.expect(rels === 'apple-touch-icon,icon', `the page names the icons ${rels}, wanted one icon and one apple-touch-icon`);
  for (const [rel, href] of links) {
    const response = await fetch(href);
    c.expect(response.ok && response.headers.get('content-type') === 'image/png',
      `${rel} ${href}: HTTP ${response.status}, served as ${response.headers.get('content-type')}`);
    const png = readPng(Buffer.from(await response.arrayBuffer()));
    // A home screen of iOS fills transparency with its own colour: that one is on black.
    if (rel === 'icon') expectShipIcon(c, `${rel} ${href}`, png);
    else c.note(`${rel}: ${png.width}x${png.height}, the ship at scale ${expectMaskableIcon(c, rel, png)}`);
  }
  const response = await fetch(new URL('/favicon.ico', c.url));
  c.expect(response.ok, `/favicon.ico: HTTP ${response.status}`);
  const ico = Buffer.from(await response.arrayBuffer());
  // One image, a PNG, the whole rest of the file.
  const [reserved, type, count] = [ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)];
  c.expect(reserved === 0 && type === 1 && count === 1, `/favicon.ico is no icon of one image: ${reserved} ${type} ${count}`);
  const [size, offset] = [ico.readUInt32LE(14), ico.readUInt32LE(18)];
  c.expect(offset === 22 && offset + size === ico.length, `/favicon.ico: its image at ${offset}, ${size} bytes of ${ico.length}`);
  const png = readPng(ico.subarray(offset));
  c.expect(ico[6] === png.width % 256 && ico[7] === png.height % 256,
    `/favicon.ico says ${ico[6]}x${ico[7]}; its image is ${png.width}x${png.height}`);
  expectShipIcon(c, '/favicon.ico', png);
}

// --- the policy -----------------------------------------------------------------------------

// What the page's policy must refuse, each tried in the page after the game has started:
// [what, the directive its report names, a function of the other origin that tells whether
// it got through].
const REFUSED = [
  ['an inline script', 'script-src-elem', () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.append(s);
    return window.__inlineRan === true;
  }],
  // Code from a string, as eval makes it; a timer's, since the suite's own calls into the
  // page may compile strings.
  ['code from a string', 'script-src', () => new Promise((resolve) => {
    setTimeout('window.__stringRan = true;', 0);
    setTimeout(() => resolve(window.__stringRan === true), 100);
  })],
  ['an inline style', 'style-src-elem', () => {
    const s = document.createElement('style');
    s.textContent = '#controls { color: rgb(1, 2, 3); }';
    document.head.append(s);
    return getComputedStyle(document.getElementById('controls')).color === 'rgb(1, 2, 3)';
  }],
  ['a script from elsewhere', 'script-src-elem', (other) => new Promise((resolve) => {
    const s = document.createElement('script');
    s.src = `${other}page.js`;
    s.onload = () => resolve(true);
    s.onerror = () => resolve(false);
    document.head.append(s);
  })],
  ['an image from elsewhere', 'img-src', (other) => new Promise((resolve) => {
    const i = new Image();
    i.onload = () => resolve(true);
    i.onerror = () => resolve(false);
    i.src = `${other}icon-192.png`;
  })],
  ['a fetch elsewhere', 'connect-src', (other) => fetch(`${other}index.data`).then(() => true, () => false)],
  ['a plugin', 'object-src', (other) => {
    const o = document.createElement('object');
    o.data = `${other}index.data`;
    document.body.append(o);
    return false;  // only the report tells
  }],
];

async function casePolicy(c) {
  // The page's Content-Security-Policy is in force: the game plays and its worker installs
  // under it with no violation (any case fails on one), and what it forbids is refused,
  // each with a report. The other origin is this same server by another name.
  await c.start();
  await gameRuns(c, 'under the policy');
  await c.workerReady();
  await c.settle();
  c.expectNoProblems();
  const other = c.url.replace('127.0.0.1', 'localhost');
  const refusedToo = new RegExp(`Content[- ]Security[- ]Policy|request failed: ${other.replace(/[.]/g, '\\.')}`);
  const through = [];
  for (const [what, directive, attempt] of REFUSED) {
    if (await c.page.evaluate(attempt, other)) through.push(`${what} got through`);
    await c.waitProblems(`the report on ${what}`, new RegExp(`^Content-Security-Policy: ${directive} `),
      { seconds: REPORT_TIMEOUT_S }).catch(() => through.push(`${what}: no report naming ${directive}`));
    // Chromium also says so on the console, and a blocked request fails.
    c.takeProblems(refusedToo);
  }
  c.expect(through.length === 0, `the policy let through or did not report: ${through.join('; ')}`);
  const policy = await c.page.$eval('meta[http-equiv="Content-Security-Policy"]', (e) => e.content);
  c.note(`policy: ${policy}`);
  await gameRuns(c, 'after the refusals');
  c.expectNoProblems();
}

// --- offline ----------------------------------------------------------------------------

async function caseOfflineStart(c) {
  // After one visit and with no network at all (none for the page, none for its worker,
  // no server), a reload is the game, every file of it from the worker.
  await c.start();
  await c.waitFrames('the first frame', (f) => f.length >= 1);
  await c.workerReady();
  await c.offline(true);
  await c.stopServer();
  const responses = recordResponses(c);
  await c.page.reload({ waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  await gameRuns(c, 'offline');
  const got = await responses();
  const names = new Set(got.map((r) => r.name));
  const missing = ['index.html', 'page.css', 'page.js', 'index.js', 'index.wasm', 'index.data']
    .map((n) => builtName(builtSite(c.args.site), n)).filter((n) => !names.has(n));
  c.expect(missing.length === 0, `offline, the page did not get ${missing.join(' ')}`);
  const notWorker = got.filter((r) => !r.fromWorker).map((r) => r.name);
  c.expect(notWorker.length === 0, `offline, not from the worker: ${notWorker.join(' ')}`);
  c.expect(await c.page.evaluate(() => navigator.serviceWorker.controller !== null), 'offline, no worker controls the page');
  c.expectNoProblems();
}

module.exports = {
  site_files: caseSiteFiles,
  installable: caseInstallable,
  policy: casePolicy,
  offline_start: caseOfflineStart,
};
