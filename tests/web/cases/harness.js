// What the harness offers other cases, proved on pages of its own (written into the
// case's folder and served on the case's origin): touches, screens, gamepads, the
// network of the page and its service worker, and a strict Content-Security-Policy.
'use strict';

const fs = require('fs');
const path = require('path');
const { START_TIMEOUT_S, STATE_TIMEOUT_S } = require('../harness/run');
const { DEVICES } = require('../harness/browser');
const { PAD } = require('../harness/hook');
const { render, sharpness } = require('../harness/sheet');
const { WIDTH, HEIGHT, SHIP_START_X, SHIP_Y, FIRST_STEP_X, formationAt } = require('../harness/game');

/** A folder of these files in the case's scratch folder. */
function writeSite(c, name, files) {
  const dir = path.join(c.scratch, name);
  fs.mkdirSync(dir);
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), text);
  return dir;
}

async function openOwn(c, dir, options) {
  await c.startServer();
  await c.startBrowser();
  c.serve(dir);
  await c.openPage({ hook: false, ...options });
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
}

const TOUCH_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>touches</title>
<style>
  body { margin: 0; }
  #wide { width: 640px; height: 20px; }   /* wider than a phone, as the game's canvas */
  button { position: absolute; width: 80px; height: 60px; top: 300px; }
  #a { left: 10px; } #b { left: 520px; }
</style></head>
<body><div id="wide"></div><button id="a">A</button><button id="b">B</button>
<script>
  window.touchLog = [];
  const ids = (list) => [...list].map((t) => t.identifier).sort((x, y) => x - y);
  for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel'])
    document.addEventListener(type, (e) => touchLog.push(
      { type, on: e.target.id, changed: ids(e.changedTouches), down: ids(e.touches) }));
</script></body></html>
`;

async function caseTouch(c) {
  // Fingers keep their ids, each lifts alone, and the centre of an element is where a
  // touch lands, on a phone whose page is wider than its screen, and turned.
  await openOwn(c, writeSite(c, 'touch', { 'index.html': TOUCH_PAGE }), { device: DEVICES.phone });
  const log = async () => c.page.evaluate(() => window.touchLog.splice(0));
  const expectLog = async (what, want) => {
    const got = JSON.stringify(await log());
    c.expect(got === JSON.stringify(want), `${what}: the page saw ${got}, wanted ${JSON.stringify(want)}`);
  };
  const screen = await c.page.evaluate(() => ({ w: innerWidth, touch: navigator.maxTouchPoints, ratio: devicePixelRatio,
    orientation: screen.orientation.type, coarse: matchMedia('(pointer: coarse)').matches }));
  c.note(`phone: ${JSON.stringify(screen)}`);
  c.expect(screen.touch > 0 && screen.coarse && screen.ratio === 3 && screen.orientation === 'portrait-primary',
    `the page does not see a phone: ${JSON.stringify(screen)}`);

  const a = await c.centre('#a');
  const b = await c.centre('#b');
  await c.touchStart(1, a.x, a.y);
  await c.touchStart(2, b.x, b.y);
  await c.touchMove(1, a.x + 5, a.y);
  await c.touchEnd(1);
  await expectLog('two fingers, the first moved and lifted', [
    { type: 'touchstart', on: 'a', changed: [1], down: [1] },
    { type: 'touchstart', on: 'b', changed: [2], down: [1, 2] },
    { type: 'touchmove', on: 'a', changed: [1], down: [1, 2] },
    { type: 'touchend', on: 'a', changed: [1], down: [2] }]);
  await c.touchStart(3, a.x, a.y);
  await c.touchCancel();
  const cancelled = await log();
  c.expect(cancelled[0].type === 'touchstart' && cancelled[0].on === 'a' && cancelled[0].down.join() === '2,3' &&
    cancelled.slice(1).every((e) => e.type === 'touchcancel' && e.down.length === 0) && cancelled.length === 3,
    `a third finger, then all cancelled: the page saw ${JSON.stringify(cancelled)}`);

  // Turned mid-page: the same page, on its side.
  const before = await c.page.evaluate(() => performance.timeOrigin);
  await c.rotate();
  const turned = await c.page.evaluate(() => ({ orientation: screen.orientation.type, h: innerHeight,
    origin: performance.timeOrigin }));
  c.expect(turned.orientation === 'landscape-primary', `turned, the screen is ${turned.orientation}`);
  c.expect(turned.origin === before, 'turning the screen reloaded the page');
  const a2 = await c.centre('#a');
  await c.touchStart(1, a2.x, a2.y);
  await c.touchEnd(1);
  await expectLog('a touch after the turn', [
    { type: 'touchstart', on: 'a', changed: [1], down: [1] },
    { type: 'touchend', on: 'a', changed: [1], down: [] }]);
  c.expectNoProblems();
}

const PAD_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><link rel="icon" href="data:,"><title>gamepads</title></head><body>
<script>
  window.padEvents = [];
  for (const type of ['gamepadconnected', 'gamepaddisconnected'])
    window.addEventListener(type, (e) => padEvents.push({ type, index: e.gamepad.index, connected: e.gamepad.connected,
      mapping: e.gamepad.mapping, buttons: e.gamepad.buttons.length, axes: e.gamepad.axes.length }));
  window.pads = () => navigator.getGamepads().map((p) => p && { index: p.index, id: p.id, t: p.timestamp,
    pressed: p.buttons.map((b) => (b.pressed ? 1 : 0)).join(''), value: p.buttons.map((b) => b.value), axes: p.axes });
</script></body></html>
`;

async function caseGamepad(c) {
  // Pads come, press, tilt and go as the browser's would, in the standard mapping.
  await openOwn(c, writeSite(c, 'pads', { 'index.html': PAD_PAGE }), { gamepads: true });
  const pads = () => c.page.evaluate(() => window.pads());
  const events = () => c.page.evaluate(() => window.padEvents.splice(0));
  c.expect(JSON.stringify(await pads()) === '[null,null,null,null]', `before any pad: ${JSON.stringify(await pads())}`);

  await c.pad.connect(0);
  const connected = await events();
  c.expect(JSON.stringify(connected) === JSON.stringify([{ type: 'gamepadconnected', index: 0, connected: true,
    mapping: 'standard', buttons: 17, axes: 4 }]), `connecting pad 0 gave ${JSON.stringify(connected)}`);
  const idle = (await pads())[0];
  await c.pad.press(0, PAD.A);
  await c.pad.press(0, PAD.RT, true, 0.5);
  await c.pad.axis(0, PAD.LEFT_X, -1);
  const held = (await pads())[0];
  c.expect(held.pressed === '10000001000000000' && held.value[PAD.RT] === 0.5 && held.axes.join() === '-1,0,0,0' &&
    held.t > idle.t, `A, half a right trigger and the stick left: ${JSON.stringify(held)}`);
  await c.pad.press(0, PAD.A, false);
  c.expect((await pads())[0].pressed === '00000001000000000', 'A let go, still pressed');

  await c.pad.connect(1);
  await c.pad.disconnect(0);
  const swapped = await events();
  c.expect(swapped.map((e) => `${e.type} ${e.index} ${e.connected}`).join() ===
    'gamepadconnected 1 true,gamepaddisconnected 0 false', `pad 1 in, pad 0 out: ${JSON.stringify(swapped)}`);
  const left = await pads();
  c.expect(left[0] === null && left[1] && left[1].index === 1, `pad 0 gone, pad 1 there: ${JSON.stringify(left)}`);
  c.expect(await c.pad.polls() > 0, 'the stub counted no poll');
  let refused = null;
  await c.pad.press(0, PAD.A).catch((e) => { refused = e.message; });
  c.expect(refused && /no gamepad connected at 0/.test(refused), `pressing on a pad gone: ${refused}`);
  c.expectNoProblems();
}

const WORKER_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><link rel="icon" href="data:,"><title>offline</title></head><body>
<script>
  window.controlled = navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.controller ||
    new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve)));
  window.get = () => fetch('data.txt', { cache: 'no-store' }).then((r) => r.text()).then((t) => t.trim());
</script></body></html>
`;

// The worker fetches data.txt for the page and says whether the network answered.
const WORKER = `
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => {
  if (!e.request.url.includes('/data.txt')) return;
  e.respondWith(fetch(e.request).then((r) => r.text(), () => 'unreachable')
    .then((text) => new Response(text.trim() + ' ' + (navigator.onLine ? 'online' : 'offline'))));
});
`;

async function caseOffline(c) {
  // Offline means the service worker too, also one the browser starts again; the server
  // stops and comes back on the same origin; a second folder takes the site's place.
  const first = writeSite(c, 'first', { 'index.html': WORKER_PAGE, 'sw.js': WORKER, 'data.txt': 'first\n' });
  const second = writeSite(c, 'second', { 'index.html': WORKER_PAGE, 'sw.js': WORKER, 'data.txt': 'second\n' });
  await openOwn(c, first);
  await c.page.evaluate(() => window.controlled);
  const expectData = async (what, want) => {
    const got = await c.page.evaluate(() => window.get());
    c.expect(got === want, `${what}: data.txt through the worker is ${JSON.stringify(got)}, wanted ${JSON.stringify(want)}`);
  };
  await expectData('online', 'first online');
  await c.offline(true);
  c.expect(await c.page.evaluate(() => navigator.onLine) === false, 'offline, the page says it is online');
  await expectData('offline', 'unreachable offline');
  const session = await c.cdp();
  await session.send('ServiceWorker.enable');
  await session.send('ServiceWorker.stopAllWorkers');
  await expectData('offline, the worker started again', 'unreachable offline');
  await c.offline(false);
  await expectData('online again', 'first online');

  const { url } = c;
  await c.stopServer();
  await expectData('the server stopped', 'unreachable online');
  await c.startServer();
  c.expect(c.url === url, `the server came back at ${c.url}, not ${url}`);
  await expectData('the server back', 'first online');
  c.serve(second);
  await expectData('the second folder served', 'second online');
  // The worker's own fetches, refused while the network was cut, are what this case made.
  c.takeProblems(/^service worker .*(ERR_INTERNET_DISCONNECTED|ERR_CONNECTION_REFUSED|Failed to fetch)/);
  c.expectNoProblems();
}

async function caseStrictPolicy(c) {
  // Under a strict policy the hook still counts frames (it compiles nothing at run time),
  // and a violation is a problem. The site's page carries one of its own: its own origin,
  // the sheet's blob: image and WebAssembly, nothing inline.
  const html = fs.readFileSync(path.join(c.args.site, 'index.html'), 'utf8');
  c.expect(/<meta http-equiv="Content-Security-Policy" content="default-src 'none';/.test(html),
    "the site's page has no strict policy of its own");
  await c.start();
  await c.waitFrames('the second frame under the policy', (f) => f.length >= 2, { seconds: STATE_TIMEOUT_S });
  c.expectNoProblems();

  // Another origin's image: the same host, another port.
  const elsewhere = `http://127.0.0.1:${c.port === 65535 ? 65534 : c.port + 1}/elsewhere.png`;
  await c.page.evaluate((src) => { new Image().src = src; }, elsewhere);
  const reported = await c.waitProblems('the violation', /Content-Security-Policy: img-src refused/);
  c.expect(reported.length === 1 && reported[0].includes(elsewhere), `the violation was reported as ${JSON.stringify(reported)}`);
  // Chromium's own words on it, and the request it stopped.
  const url = elsewhere.replace(/[.?]/g, '\\$&');
  c.takeProblems(new RegExp(`console error: Loading the image '${url}' violates|request failed: ${url}`));
  c.expectNoProblems();
}

/** The picture shown as w x h device pixels at (x0, y0) of a black screenshot, each device
 * pixel the game pixel under its centre (sharp) or the average of those it covers (a blur). */
function shown(picture, w, h, blend) {
  const [x0, y0, width, height] = [3, 2, w + 8, h + 6];
  const pixels = new Uint32Array(width * height).fill(0xff000000);
  const channel = (p, k) => (p >>> (8 * k)) & 0xff;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let p;
      if (!blend) {
        p = picture[Math.floor((y + 0.5) * HEIGHT / h) * WIDTH + Math.floor((x + 0.5) * WIDTH / w)];
      } else {
        const sum = [0, 0, 0];
        let n = 0;
        for (let sy = Math.floor(y * HEIGHT / h); sy < Math.ceil((y + 1) * HEIGHT / h); sy++) {
          for (let sx = Math.floor(x * WIDTH / w); sx < Math.ceil((x + 1) * WIDTH / w); sx++, n++)
            for (let k = 0; k < 3; k++) sum[k] += channel(picture[sy * WIDTH + sx], k);
        }
        p = (0xff000000 | sum.reduce((v, s, k) => v | (Math.round(s / n) << (8 * k)), 0)) >>> 0;
      }
      pixels[(y0 + y) * width + x0 + x] = p;
    }
  }
  return { shot: { width, height, pixels }, x0, y0 };
}

async function caseSharpness(c) {
  // The check of a sharp canvas passes the game's picture copied pixel by pixel at every
  // size a screen may give it, above and below half size and above whole size, and fails
  // it blended.
  const picture = render(c.cells, [['ship', SHIP_START_X, SHIP_Y], ...formationAt(FIRST_STEP_X)]);
  for (const [w, h] of [[212, 159], [232, 174], [320, 240], [428, 321], [600, 450], [960, 720]]) {
    for (const blend of [false, true]) {
      const { shot, x0, y0 } = shown(picture, w, h, blend);
      const { bad } = sharpness(shot, picture, x0, y0, w, h);
      c.expect(blend ? bad > 0 : bad === 0,
        `${w}x${h} ${blend ? 'blended' : 'copied'}: ${bad} device pixels found not sharp`);
    }
  }
}

module.exports = {
  harness_sharpness: caseSharpness,
  harness_touch: caseTouch,
  harness_gamepad: caseGamepad,
  harness_offline: caseOffline,
  harness_strict_policy: caseStrictPolicy,
};
