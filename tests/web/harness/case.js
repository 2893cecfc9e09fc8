/*
One case: its server, its browser, its page, its waits and checks, and what it keeps when
it fails. A case is an async function of a Case, c:

  await c.start({ probes: ['shot'], keep: [1] });   // server, browser, page, game
  // or step by step: await c.startServer(); await c.startBrowser(args); await c.openPage(options);
  //                  await c.page.goto(c.url, ...)
  const down = await c.keyDown('ArrowRight');       // the frame on screen when it went down
  await c.waitFrames('the ship at 590', (f) => ...);  // polls c.frames, bounded in frames and time
  const px = await c.pixels(1, 'first frame');      // a kept frame, kept again if the case fails
  c.expect(ok, 'what is wrong');
  c.expectPicture('first frame', px, [['ship', 300, 440], ...]);
  c.expectNoProblems();                             // nothing in c.problems (below)
  const taken = await c.waitProblems('the violation', /Content-Security-Policy/);  // expected ones
  c.note('a figure worth printing');

openPage options: viewport, device (a screen: DEVICES in harness/browser.js), hook (false:
no frame hook), pixels (false: the hook reads no frame back, see harness/hook.js),
javaScript (false: off), gamepads (true: the stub pads of c.pad), probes ('shot',
'invaders': found in every frame), keep (frame numbers to keep whole), context (a browser
context of c.browser to open the page in). c.page is
puppeteer's Page; c.finders and c.cells come from harness/sheet.js.

Problems: console errors (the page's and its service workers'), uncaught errors, failed
requests, HTTP errors and Content-Security-Policy violations. Every case fails on any
left at its end; one that expects some takes them first: c.takeProblems(/pattern/).

Screens and input:
  await c.emulate(DEVICES.phone); await c.rotate();   // mid-game too (same isMobile, hasTouch)
  const { x, y } = await c.centre('#left');           // an element's centre, for touches
  await c.touchStart(1, x, y); await c.touchMove(1, x2, y2); await c.touchEnd(1); await c.touchCancel();
  const frame = await c.pageKey('keydown', 'ArrowRight');  // a key as the page's scripts make one
  const k = await c.waitKey('Right from the button', (k) => k.key === 'ArrowRight' && !k.isTrusted, { from });
                                                      // from: an index into await c.keys()
  await c.pad.connect(0); await c.pad.press(0, PAD.A, true); await c.pad.axis(0, PAD.LEFT_X, -1);
  await c.pad.disconnect(0);                          // PAD in harness/hook.js; each returns the frame
  const session = await c.cdp();                      // a CDP session of the page's own

Network: the server serves c.root, a link to the site (c.args.site) that c.serve(dir)
points elsewhere: a second build on the same origin, no restart. c.scratch is the case's
own folder, gone after it.
  await c.offline(true);        // the page and every service worker of the browser
  await c.stopServer(); await c.startServer();      // again on the same port

A failed case keeps the frames it checked, the pictures it expected, the console and the
server's log in OUT/CASE.
*/
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { Failure, withTimeout, sleep, scratches, removeScratch, START_TIMEOUT_S, STATE_TIMEOUT_S, POLL_MS } =
  require('./run');
const { WIDTH, HEIGHT, SHIP_Y } = require('./game');
const { MATCH, makeFinders, render, writePng, hex } = require('./sheet');
const { frameHook, watchHook, padStub, pageScript, PAD } = require('./hook');
const { startServer } = require('./server');
const { startBrowser, stopBrowser } = require('./browser');

const CASE_TIMEOUT_S = 240;
const WORKER_ANSWER_S = 5;
const KEEP_FRAMES = 12;
const REPORT_BINDING = '__kromblaxReport';

// Keys as the page's scripts make them: the web SDL reads keyCode alone.
const KEY_EVENTS = {
  ArrowLeft: { key: 'ArrowLeft', code: 'ArrowLeft', keyCode: 37 },
  ArrowUp: { key: 'ArrowUp', code: 'ArrowUp', keyCode: 38 },
  ArrowRight: { key: 'ArrowRight', code: 'ArrowRight', keyCode: 39 },
  ArrowDown: { key: 'ArrowDown', code: 'ArrowDown', keyCode: 40 },
  Space: { key: ' ', code: 'Space', keyCode: 32 },
  Escape: { key: 'Escape', code: 'Escape', keyCode: 27 },
};

const OFFLINE = { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 };
const ONLINE = { ...OFFLINE, offline: false };
// What CDP says of a target that has gone away.
const GONE = /closed|detached|No target/i;

class Case {
  constructor(name, args, cells) {
    this.name = name;
    this.args = args;
    this.cells = cells;
    this.finders = makeFinders(cells, WIDTH, HEIGHT, MATCH);
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), `kromblax-web-${name}-`));
    scratches.add(this.scratch);
    this.root = path.join(this.scratch, 'root');
    fs.symlinkSync(args.site, this.root);
    this.out = path.join(args.out, name);
    this.server = null;
    this.port = 0;
    this.serverLog = [];
    this.browser = null;
    this.workers = [];    // each service worker and a CDP session of it, set up or on the way
    this.goneWorkers = new Set();
    this.isOffline = false;
    this.page = null;
    this.session = null;
    this.fingers = new Map();
    this.console = [];
    this.problems = [];
    this.requests = [];
    this.frames = [];
    this.notes = [];
    this.kept = [];       // [label, pixels] checked
    this.expected = [];   // [label, pixels] they were compared with
  }

  note(text) {
    this.notes.push(text);
    console.log(`${this.name}: ${text}`);
  }

  // -- the server

  /** Serves c.root; once it has served, on the same port again. */
  async startServer() {
    this.server = await startServer(this.root, this.port, this.serverLog);
    this.port = this.server.port;
    this.url = this.server.url;
  }

  async stopServer() {
    await this.server.stop();
    this.server = null;
  }

  /** From the next request on, the server serves dir in place of the site. */
  serve(dir) {
    const next = `${this.root}.next`;
    fs.rmSync(next, { force: true });
    fs.symlinkSync(path.resolve(dir), next);
    fs.renameSync(next, this.root);
  }

  // -- the browser

  async startBrowser(extraArgs = [], options = {}) {
    this.browser = await startBrowser(path.join(this.scratch, 'profile'), extraArgs, options);
    this.version = await this.browser.version();
    this.browser.on('targetdestroyed', (target) => this.goneWorkers.add(target));
    this.browser.on('targetcreated', (target) => {
      if (target.type() !== 'service_worker') return;
      // A worker may go while it is being set up (its page closing, the browser stopping):
      // nothing to watch then, and no rejection left for nobody to take.
      this.workers.push(this.watchWorker(target).then((session) => ({ target, session }), (e) => {
        if (!GONE.test(e.message)) this.problems.push(`service worker ${target.url()}: ${e.message}`);
        return null;
      }));
    });
  }

  /** A session of our own on a service worker: its problems, and offline with the page. */
  async watchWorker(target) {
    const where = `service worker ${target.url()}`;
    const session = await target.createCDPSession();
    session.on('Runtime.consoleAPICalled', (e) => {
      const entry = `${e.type}: ${e.args.map((a) => a.value ?? a.description).join(' ')}`;
      this.console.push(`${where}: ${entry}`);
      if (e.type === 'error') this.problems.push(`${where} console ${entry}`);
    });
    session.on('Runtime.exceptionThrown', (e) => this.problems.push(
      `${where} error: ${e.exceptionDetails.exception?.description || e.exceptionDetails.text}`));
    session.on('Log.entryAdded', (e) => {
      if (e.entry.level === 'error') this.problems.push(`${where} console ${e.entry.text}`);
    });
    // With a session attached, a worker the browser starts again waits for it to say go:
    // after it has been set offline, if it is.
    session.on('Runtime.executionContextCreated', () => {
      session.send('Runtime.runIfWaitingForDebugger').catch(() => {});
    });
    await Promise.all(['Runtime', 'Log', 'Network'].map((domain) => session.send(`${domain}.enable`)));
    if (this.isOffline) await session.send('Network.emulateNetworkConditions', OFFLINE);
    return session;
  }

  /** Waits for the page's service worker to be active, its build's files all kept: before
   * that, a page cut off from the network still has a worker fetching them. Its script's URL. */
  async workerReady() {
    return withTimeout(this.page.evaluate(() => navigator.serviceWorker.ready.then((r) => r.active.scriptURL)),
      STATE_TIMEOUT_S, 'the service worker to be ready');
  }

  /** Cuts (or gives back) the network of the page and of every service worker, those the
   * browser starts later included: the page's offline mode alone leaves the workers online. */
  async offline(on) {
    this.isOffline = on;
    await this.page.setOfflineMode(on);
    for (const setup of this.workers) {
      const worker = await setup;
      // A worker gone (one replaced by a newer build's) takes no more orders.
      if (!worker || this.goneWorkers.has(worker.target)) continue;
      const { session } = worker;
      try {
        await withTimeout(session.send('Network.emulateNetworkConditions', on ? OFFLINE : ONLINE),
          WORKER_ANSWER_S, 'a service worker to go offline');
      } catch (e) {
        // A worker gone since: the next one is set as it comes. One replaced by a newer
        // build's may never answer again, and has nothing left to fetch.
        if (!GONE.test(e.message) && !(e instanceof Failure)) throw e;
      }
    }
  }

  // -- the page

  async openPage({ viewport, device, hook = true, pixels = true, javaScript = true, gamepads = false, probes = [],
    keep = [], context } = {}) {
    const page = await (context || this.browser).newPage();
    this.page = page;
    this.session = null;
    if (viewport) await page.setViewport(viewport);
    if (device) await this.emulate(device);
    // Chromium's own messages (a refused load, a policy's refusal) come here as well.
    page.on('console', (m) => {
      const entry = `${m.type()}: ${m.text()}`;
      this.console.push(entry);
      if (m.type() === 'error') this.problems.push(`console ${entry}`);
    });
    page.on('pageerror', (e) => this.problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => this.problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('request', (r) => this.requests.push(r.url()));
    page.on('response', (r) => {
      if (r.status() >= 400) this.problems.push(`HTTP ${r.status()} for ${r.url()}`);
    });
    if (!javaScript) await page.setJavaScriptEnabled(false);
    if (javaScript) {
      await page.exposeFunction(REPORT_BINDING, (text) => this.problems.push(text));
      await page.evaluateOnNewDocument(pageScript(watchHook, REPORT_BINDING));
    }
    if (hook) {
      const config = {
        width: WIDTH, height: HEIGHT, cells: this.cells, match: MATCH, shipY: SHIP_Y, probes, keep,
        keepMax: KEEP_FRAMES, longWaitMs: 500, pixels,
      };
      await page.evaluateOnNewDocument(pageScript(frameHook, config, makeFinders));
    }
    if (gamepads) await page.evaluateOnNewDocument(pageScript(padStub, { buttons: PAD.buttons, axes: PAD.axes }));
    return page;
  }

  /** The page on this screen, {width, height, deviceScaleFactor, isMobile, hasTouch,
   * landscape}. Chromium reloads a page whose isMobile or hasTouch changes, so a page in
   * play keeps them and only turns or resizes. */
  async emulate(device) {
    const viewport = {
      width: device.width, height: device.height, deviceScaleFactor: device.deviceScaleFactor ?? 1,
      isMobile: !!device.isMobile, hasTouch: !!device.hasTouch, isLandscape: !!device.landscape,
    };
    const now = this.page.viewport() || {};
    if (this.page.url() !== 'about:blank' &&
        (!!now.isMobile !== viewport.isMobile || !!now.hasTouch !== viewport.hasTouch))
      throw new Failure('isMobile or hasTouch changed on an open page: Chromium would reload it; open it so');
    await this.page.setViewport(viewport);
  }

  /** The screen a quarter turn round: width and height swapped. */
  async rotate() {
    const now = this.page.viewport();
    await this.emulate({ ...now, width: now.height, height: now.width, landscape: !now.isLandscape });
  }

  async cdp() {
    if (!this.session) this.session = await this.page.createCDPSession();
    return this.session;
  }

  /** The centre of the first element the selector finds, in the CSS pixels touches and
   * clicks take. */
  async centre(selector) {
    const box = await this.page.$eval(selector, (e) => {
      const b = e.getBoundingClientRect();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width, h: b.height };
    }).catch((e) => {
      throw new Failure(`no ${selector} on the page: ${e.message}`);
    });
    this.expect(box.w > 0 && box.h > 0, `${selector} takes no room on the page`);
    return { x: box.x, y: box.y };
  }

  // -- touches: every finger keeps its id; each event carries all those down

  async touch(type, points) {
    await (await this.cdp()).send('Input.dispatchTouchEvent', { type, touchPoints: points });
  }

  fingersDown() {
    return [...this.fingers].map(([id, { x, y }]) => ({ id, x, y }));
  }

  async touchStart(id, x, y) {
    this.expect(!this.fingers.has(id), `finger ${id} is already down`);
    this.fingers.set(id, { x, y });
    await this.touch('touchStart', this.fingersDown());
  }

  async touchMove(id, x, y) {
    this.expect(this.fingers.has(id), `finger ${id} is not down`);
    this.fingers.set(id, { x, y });
    await this.touch('touchMove', this.fingersDown());
  }

  /** Lifts one finger; the others stay down. */
  async touchEnd(id) {
    this.expect(this.fingers.has(id), `finger ${id} is not down`);
    const { x, y } = this.fingers.get(id);
    this.fingers.delete(id);
    await this.touch('touchEnd', [{ id, x, y }]);
  }

  /** The browser takes every finger away (a call coming in, a gesture of the system). */
  async touchCancel() {
    this.fingers.clear();
    await this.touch('touchCancel', []);
  }

  // -- gamepads (openPage({ gamepads: true }))

  get pad() {
    const call = (method, ...args) => this.page.evaluate((m, a) => {
      if (!window.__kromblaxPads) return { error: 'the page was opened without gamepads: true' };
      try {
        return { frame: window.__kromblaxPads[m](...a) };
      } catch (e) {
        return { error: e.message };
      }
    }, method, args).then((r) => {
      if (r.error) throw new Failure(`gamepad ${method}: ${r.error}`);
      return r.frame;
    });
    return {
      // mapping '': a pad the browser knows no layout of.
      connect: (index, id = 'Kromblax test pad (STANDARD GAMEPAD)', mapping = 'standard') =>
        call('connect', index, id, mapping),
      press: (index, button, down = true, value) => call('press', index, button, down, value),
      axis: (index, n, value) => call('axis', index, n, value),
      disconnect: (index) => call('disconnect', index),
      /** How often the page has asked for the pads. */
      polls: () => this.page.evaluate(() => window.__kromblaxPads.polls.count),
      /** Every change made so far: {index, what, down, frame, t}. */
      log: () => this.page.evaluate(() => window.__kromblaxPads.log.slice()),
    };
  }

  /** Server, browser, page, game: where nearly every case begins. */
  async start(options = {}) {
    await this.startServer();
    await this.startBrowser(options.args);
    await this.openPage(options);
    await this.page.goto(this.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  }

  // -- frames

  async update() {
    const fresh = await this.page.evaluate((from) =>
      window.__kromblaxTest.frames.slice(from - window.__kromblaxTest.dropped), this.frames.length);
    this.frames.push(...fresh);
    return this.frames;
  }

  /** Drops from the page the frames c.frames holds, and the keys and touches it saw: a
   * long run then leaves the page's memory as the game makes it. */
  async forget() {
    await this.update();
    await this.page.evaluate((n) => window.__kromblaxTest.forget(n), this.frames.length);
  }

  /** Polls the frames until done(frames) is true; fails past `frames` frames from now, or
   * seconds. */
  async waitFrames(what, done, { frames = 600, seconds = STATE_TIMEOUT_S } = {}) {
    // Counted from the frame on screen now, not from the last the case looked at: a busy
    // machine may have drawn many since.
    const start = (await this.update()).length;
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      await this.update();
      const result = done(this.frames);
      if (result) return result;
      if (this.frames.length - start > frames)
        throw new Failure(`no ${what} within ${frames} frames`);
      if (Date.now() > deadline)
        throw new Failure(`gave up after ${seconds} s (${this.frames.length - start} frames) waiting for ${what}`);
      await sleep(POLL_MS);
    }
  }

  /** Frame n as kept by the hook, 'last' (the last flipped) or 'canvas' (as it is now). */
  async pixels(n, label) {
    const text = await this.page.evaluate((k) => window.__kromblaxTest.pixels(k), n);
    if (text === null) throw new Failure(`frame ${n} was not kept`);
    const bytes = Buffer.from(text, 'base64');
    const px = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    if (label) this.kept.push([label, px]);
    return px;
  }

  /** The cells the game drew for kept frame n, in its order: [sx, sy, dx, dy]. */
  async cellsDrawn(n) {
    const cells = await this.page.evaluate((k) => window.__kromblaxTest.cells(k), n);
    if (cells === null) throw new Failure(`frame ${n} was not kept`);
    return cells;
  }

  async keys() {
    return this.page.evaluate(() => window.__kromblaxTest.keys.slice());
  }

  /** The touches the page saw: {type, id, button, frame, t}. */
  async touches() {
    return this.page.evaluate(() => window.__kromblaxTest.touches.slice());
  }

  async pauses() {
    return this.page.evaluate(() => window.__kromblaxTest.pauses.slice());
  }

  /** A key goes down; returns the frame that was on screen then. */
  async keyDown(key) {
    const before = (await this.keys()).length;
    await this.page.keyboard.down(key);
    const seen = (await this.keys()).slice(before).find((k) => k.type === 'keydown');
    if (!seen) throw new Failure(`the page saw no keydown for ${key}`);
    return seen.frame;
  }

  async keyUp(key) {
    await this.page.keyboard.up(key);
  }

  /** A key event as the page's own scripts make one (untrusted), dispatched on the element
   * the selector finds; returns the frame that was on screen then. */
  async pageKey(type, key, selector = '#canvas') {
    const init = KEY_EVENTS[key];
    this.expect(init, `no key event for ${key}; there are ${Object.keys(KEY_EVENTS).join(' ')}`);
    const seen = await this.page.evaluate((t, i, sel) => {
      const keys = window.__kromblaxTest.keys;
      const before = keys.length;
      document.querySelector(sel).dispatchEvent(new KeyboardEvent(t, { ...i, which: i.keyCode, bubbles: true, cancelable: true }));
      return keys.slice(before).find((k) => k.type === t && !k.isTrusted);
    }, type, init, selector);
    if (!seen) throw new Failure(`the page saw no ${type} for ${key}`);
    return seen.frame;
  }

  /** Polls the key events the page saw, from the from-th on, until match(event) is true;
   * returns that event ({type, key, keyCode, isTrusted, target, frame, t}). */
  async waitKey(what, match, { from = 0, seconds = STATE_TIMEOUT_S } = {}) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const found = (await this.keys()).slice(from).find(match);
      if (found) return found;
      if (Date.now() > deadline) throw new Failure(`gave up after ${seconds} s waiting for the key event of ${what}`);
      await sleep(POLL_MS);
    }
  }

  // -- checks

  expect(ok, message) {
    if (!ok) throw new Failure(message);
  }

  /** The frame is exactly the screen drawn from these [cell, x, y], in order, on black. */
  /** drawnFrom names the facts that placed the items, for the message. */
  expectPicture(label, px, items, drawnFrom = '') {
    const want = render(this.cells, items);
    let count = 0;
    const first = [];
    for (let i = 0; i < want.length; i++) {
      if (px[i] === want[i]) continue;
      count++;
      if (first.length < 8)
        first.push(`(${i % WIDTH},${Math.floor(i / WIDTH)}) ${hex(px[i])} not ${hex(want[i])}`);
    }
    if (count) {
      this.expected.push([label, want]);
      throw new Failure(`${label}: ${count} pixels differ from the expected picture, first ${first.join(', ')}` +
        (drawnFrom ? `; it shows ${drawnFrom}` : ''));
    }
  }

  expectNoProblems() {
    this.expect(this.problems.length === 0, `the console or the network reported:\n  ${this.problems.join('\n  ')}`);
  }

  /** Those problems the case expects, no longer problems; returns them. */
  takeProblems(pattern) {
    const taken = this.problems.filter((p) => pattern.test(p));
    this.problems = this.problems.filter((p) => !pattern.test(p));
    return taken;
  }

  /** Polls until a problem matches the pattern; takes and returns those that do. */
  async waitProblems(what, pattern, { seconds = STATE_TIMEOUT_S } = {}) {
    const deadline = Date.now() + seconds * 1000;
    while (!this.problems.some((p) => pattern.test(p))) {
      if (Date.now() > deadline) throw new Failure(`gave up after ${seconds} s waiting for ${what} to be reported`);
      await sleep(POLL_MS);
    }
    await this.settle();
    return this.takeProblems(pattern);
  }

  /** Once what the page sent before now has come in: events arrive before the answer to a
   * later call. */
  async settle() {
    if (!this.page || this.page.isClosed()) return;
    try {
      await withTimeout(this.page.evaluate(() => 0), 5, 'the page to answer');
    } catch (e) {
      // A page that cannot answer has said all it will.
    }
  }

  // -- cleaning up

  async stop() {
    if (this.browser) {
      await stopBrowser(this.browser);
      this.browser = null;
    }
    if (this.server) await this.stopServer();
  }

  saveFailure(message) {
    fs.mkdirSync(this.out, { recursive: true });
    this.kept.forEach(([label, px, w = WIDTH, h = HEIGHT], n) => fs.writeFileSync(
      path.join(this.out, `${String(n).padStart(2, '0')}-${slug(label)}.png`), writePng(px, w, h)));
    this.expected.forEach(([label, px], n) => fs.writeFileSync(
      path.join(this.out, `expected-${String(n).padStart(2, '0')}-${slug(label)}.png`), writePng(px, WIDTH, HEIGHT)));
    fs.writeFileSync(path.join(this.out, 'console.txt'), this.console.join('\n') + '\n');
    fs.writeFileSync(path.join(this.out, 'server.log'), this.serverLog.join(''));
    fs.writeFileSync(path.join(this.out, 'failure.txt'), [message, ...this.notes].join('\n') + '\n');
  }
}

/** Why a case found no ship where it looked: every check finds the ship on its row only. */
function offRow(frames) {
  const frame = frames.find((f) => f.offRow);
  return frame ? `; frame ${frame.n} drew the ship at ${JSON.stringify(frame.offRow)}, off its row ship.y ${SHIP_Y}` : '';
}

function slug(label) {
  return label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60);
}

/** Runs one case in a Case of its own; true if it passed. */
async function runCase(name, fn, args, cells) {
  fs.rmSync(path.join(args.out, name), { recursive: true, force: true });
  const c = new Case(name, args, cells);
  try {
    await withTimeout(fn(c), CASE_TIMEOUT_S, `case ${name} to finish`);
    // Also for a case that did not ask, and for what came after it last asked.
    await c.settle();
    if (c.problems.length) throw new Failure(`at the end of the case, the console or the network reported:\n  ${c.problems.join('\n  ')}`);
    if (c.version) c.note(`browser ${c.version}`);
    for (const line of c.console) c.note(`console ${line}`);
    return true;
  } catch (e) {
    const message = `${name}: FAILED: ${e instanceof Failure ? e.message : e.stack}${offRow(c.frames)}`;
    console.error(message);
    for (const line of c.console) console.error(`  console ${line}`);
    for (const line of c.problems) console.error(`  ${line}`);
    console.error(`  kept in ${c.out}`);
    try {
      c.saveFailure(message);
    } catch (saveError) {
      console.error(`  could not keep the failure: ${saveError.message}`);
    }
    return false;
  } finally {
    await c.stop();
    removeScratch(c.scratch);
  }
}

module.exports = { Case, runCase, KEY_EVENTS };
