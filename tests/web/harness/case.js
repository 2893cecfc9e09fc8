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
  c.expectNoProblems();                             // no console error, page error, failed request
  c.note('a figure worth printing');

openPage options: viewport, hook (false: no frame hook), javaScript (false: off),
probes ('shot', 'invaders': found in every frame), keep (frame numbers to keep whole).
c.page is puppeteer's Page; c.finders and c.cells come from harness/sheet.js.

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
const { frameHook } = require('./hook');
const { startServer } = require('./server');
const { startBrowser, stopBrowser } = require('./browser');

const CASE_TIMEOUT_S = 240;
const KEEP_FRAMES = 12;

class Case {
  constructor(name, args, cells) {
    this.name = name;
    this.args = args;
    this.cells = cells;
    this.finders = makeFinders(cells, WIDTH, HEIGHT, MATCH, SHIP_Y);
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), `kromblax-web-${name}-`));
    scratches.add(this.scratch);
    this.out = path.join(args.out, name);
    this.server = null;
    this.browser = null;
    this.page = null;
    this.console = [];
    this.problems = [];   // console errors, page errors, failed requests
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

  async startServer() {
    this.server = await startServer(this.args.site);
    this.url = this.server.url;
  }

  async startBrowser(extraArgs = []) {
    this.browser = await startBrowser(path.join(this.scratch, 'profile'), extraArgs);
    this.version = await this.browser.version();
  }

  async openPage({ viewport, hook = true, javaScript = true, probes = [], keep = [] } = {}) {
    const page = await this.browser.newPage();
    this.page = page;
    if (viewport) await page.setViewport(viewport);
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
    if (hook) {
      const config = {
        width: WIDTH, height: HEIGHT, cells: this.cells, match: MATCH, shipY: SHIP_Y, probes, keep,
        keepMax: KEEP_FRAMES, longWaitMs: 500,
      };
      await page.evaluateOnNewDocument(frameHook, config, makeFinders.toString());
    }
    return page;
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
    const fresh = await this.page.evaluate((from) => window.__kromblaxTest.frames.slice(from),
      this.frames.length);
    this.frames.push(...fresh);
    return this.frames;
  }

  /** Polls the frames until done(frames) is true; fails past `frames` frames or seconds. */
  async waitFrames(what, done, { frames = 600, seconds = STATE_TIMEOUT_S } = {}) {
    const start = this.frames.length;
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

  async keys() {
    return this.page.evaluate(() => window.__kromblaxTest.keys.slice());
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

  // -- checks

  expect(ok, message) {
    if (!ok) throw new Failure(message);
  }

  /** The frame is exactly the screen drawn from these [cell, x, y], in order, on black. */
  expectPicture(label, px, items) {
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
      throw new Failure(`${label}: ${count} pixels differ from the expected picture, first ${first.join(', ')}`);
    }
  }

  expectNoProblems() {
    this.expect(this.problems.length === 0, `the console or the network reported:\n  ${this.problems.join('\n  ')}`);
  }

  // -- cleaning up

  async stop() {
    if (this.browser) {
      await stopBrowser(this.browser);
      this.browser = null;
    }
    if (this.server) {
      this.server.stop();
      this.server = null;
    }
  }

  saveFailure(message) {
    fs.mkdirSync(this.out, { recursive: true });
    this.kept.forEach(([label, px, w = WIDTH, h = HEIGHT], n) => fs.writeFileSync(
      path.join(this.out, `${String(n).padStart(2, '0')}-${slug(label)}.png`), writePng(px, w, h)));
    this.expected.forEach(([label, px], n) => fs.writeFileSync(
      path.join(this.out, `expected-${String(n).padStart(2, '0')}-${slug(label)}.png`), writePng(px, WIDTH, HEIGHT)));
    fs.writeFileSync(path.join(this.out, 'console.txt'), this.console.join('\n') + '\n');
    fs.writeFileSync(path.join(this.out, 'server.log'), this.server ? this.server.log.join('') : '');
    fs.writeFileSync(path.join(this.out, 'failure.txt'), [message, ...this.notes].join('\n') + '\n');
  }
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
    if (c.version) c.note(`browser ${c.version}`);
    for (const line of c.console) c.note(`console ${line}`);
    return true;
  } catch (e) {
    const message = `${name}: FAILED: ${e instanceof Failure ? e.message : e.stack}`;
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

module.exports = { Case, runCase };
