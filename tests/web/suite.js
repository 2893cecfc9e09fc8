#!/usr/bin/env node
/*
The built page in headless Chromium, driven by real key events, checked frame by frame.

usage: node suite.js --site DIR --modules DIR --sheet PNG --out DIR CASE...

Every case serves the site (the web build's folder) on 127.0.0.1 from a server of its own,
starts a Chromium of its own with a fresh profile, opens the page and acts through
puppeteer-core's keyboard and mouse. A script the suite injects into the page (never part
of the game or the page) counts the game's frames: the web's SDL_Flip copies each finished
frame onto the page's canvas, and the script reads the canvas there. So waits count
frames; each is also bounded in time, and everything started is stopped by its process
id, also when the suite itself is stopped. The sheet's own pixels, decoded here, tell
what was drawn where. A failed case keeps the frames it checked, the pictures it expected,
the console and the server's log in DIR/CASE.

Chromium is the one named in KROMBLAX_CHROMIUM, or chromium on PATH.
*/
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const WIDTH = 640;
const HEIGHT = 480;
const TITLE = 'KROMBLAX(?)';
const ENDED = 'The game has ended. Reload the page to play again.';

const SHIP_START_X = 300;
const SHIP_Y = 440;
const SHIP_MIN_X = 20;
const SHIP_MAX_X = 590;
const SHIP_SPEED = 10;
const SHOT_START_Y = SHIP_Y - 16; // moved once in the frame it leaves
const SHOT_SPEED = 16;
const SHOT_LAST_Y = 8;            // the first y above 20: drawn once more there, then gone
const SHOT_FLIGHT_FRAMES = (SHOT_START_Y - SHOT_LAST_Y) / SHOT_SPEED + 1;
const COLUMNS = 10;
const ROWS = 5;
const PITCH = 48;
const STEP = 16;
// The first frame of a wave is already a move step, one step right of x 20.
const FIRST_STEP_X = 36;
// With all fifty alive the formation waits 49 frames after each step.
const FRAMES_PER_STEP = COLUMNS * ROWS;
// A bomb starts 16 below its invader and falls 4 in the frame that drops it.
const BOMB_FIRST_DY = 20;
const EXPLOSION_X = SHIP_START_X - 32;
const EXPLOSION_Y = SHIP_Y - 32;
// A key the game reads through its key-state array shows in the second frame after the
// one on screen when it went down: the array is refreshed after each frame is drawn.
const KEY_LAG_FRAMES = 2;

// The game waits a second twice: after the first frame and before a new wave. Timers
// never fire early, so these are lower bounds only; a loaded machine waits longer.
const HOLD_MS = 990;
// A drawn cell is recognised when this share of its opaque pixels is on screen: things
// drawn later (a bomb over an invader, a shot over the ship) cover a few of them.
const MATCH = 0.85;

const START_TIMEOUT_S = 30;
const STATE_TIMEOUT_S = 60;
const HIT_TIMEOUT_S = 180;
const HIT_FRAMES = 6000;
const CASE_TIMEOUT_S = 240;
const POLL_MS = 40;
const KEEP_FRAMES = 12;

class Failure extends Error {}

// --- PNG: the sheet in, failed frames out ---------------------------------------------

function crcTable() {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
}
const CRC = crcTable();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function rgba(r, g, b, a) {
  return (r | (g << 8) | (b << 16) | (a << 24)) >>> 0;  // as a canvas's bytes read on x86
}

/** An 8-bit palette, grey, RGB or RGBA PNG as RGBA pixels, one Uint32 each. */
function decodePng(file) {
  if (!file.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])))
    throw new Failure('the sheet is not a PNG');
  let width, height, depth, type, interlace, palette = [], alpha = [];
  const idat = [];
  for (let at = 8; at < file.length;) {
    const length = file.readUInt32BE(at);
    const kind = file.toString('latin1', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      [depth, type] = [data[8], data[9]];
      interlace = data[12];
    } else if (kind === 'PLTE') {
      for (let i = 0; i < length; i += 3) palette.push([data[i], data[i + 1], data[i + 2]]);
    } else if (kind === 'tRNS') {
      alpha = [...data];
    } else if (kind === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (depth !== 8 || interlace !== 0 || !channels)
    throw new Failure(`the suite reads 8-bit, non-interlaced PNGs; the sheet has depth ${depth}, type ${type}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += left;
      else if (filter === 2) v += up;
      else if (filter === 3) v += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        v += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      rows[y * stride + x] = v & 0xff;
    }
  }
  const pixels = new Uint32Array(width * height);
  for (let i = 0; i < width * height; i++) {
    const p = rows.subarray(i * channels, (i + 1) * channels);
    if (type === 3) {
      const [r, g, b] = palette[p[0]];
      pixels[i] = rgba(r, g, b, p[0] < alpha.length ? alpha[p[0]] : 255);
    } else if (type === 0 || type === 4) {
      pixels[i] = rgba(p[0], p[0], p[0], type === 4 ? p[1] : 255);
    } else {
      pixels[i] = rgba(p[0], p[1], p[2], type === 6 ? p[3] : 255);
    }
  }
  return { width, height, pixels };
}

function encodePng(pixels, width, height) {
  const chunk = (kind, data) => {
    const body = Buffer.concat([Buffer.from(kind, 'latin1'), data]);
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const bytes = Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength);
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++)
    bytes.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// --- the sheet's cells, and finding them on screen ---------------------------------------

// Where each picture lies on the sheet, as the game draws it; anchor rows are those a
// later cell seldom covers (a shot covers the ship's top half, bombs an invader's edges).
const CELL_LAYOUT = {
  ship:      { sx: 0,  sy: 0,  w: 32, h: 32, anchorRows: [16, 32] },
  invader:   { sx: 32, sy: 0,  w: 32, h: 32, anchorRows: [4, 20] },
  shot:      { sx: 64, sy: 0,  w: 32, h: 32, anchorRows: [0, 32] },
  explosion: { sx: 0,  sy: 32, w: 96, h: 96, anchorRows: [0, 96] },
};

/** Each cell's opaque pixels [dx, dy, colour] and the one to look for first: the rarest
 * colour on the sheet among the anchor rows. */
function sheetCells(sheet) {
  const counts = new Map();
  for (const p of sheet.pixels) counts.set(p, (counts.get(p) || 0) + 1);
  const cells = {};
  for (const [name, c] of Object.entries(CELL_LAYOUT)) {
    const opaque = [];
    let anchor = -1;
    for (let dy = 0; dy < c.h; dy++) {
      for (let dx = 0; dx < c.w; dx++) {
        const p = sheet.pixels[(c.sy + dy) * sheet.width + c.sx + dx];
        const a = p >>> 24;
        if (a === 0) continue;
        if (a !== 255)
          throw new Failure(`the sheet's ${name} has partly transparent pixels; the suite compares exact pixels`);
        opaque.push([dx, dy, p]);
        const i = opaque.length - 1;
        if (dy >= c.anchorRows[0] && dy < c.anchorRows[1] &&
            (anchor < 0 || counts.get(p) < counts.get(opaque[anchor][2])))
          anchor = i;
      }
    }
    if (anchor < 0) throw new Failure(`the sheet's ${name} cell is empty`);
    cells[name] = { w: c.w, h: c.h, opaque, anchor };
  }
  return cells;
}

/** The finders, shared by the page (where they run on every frame) and this script; they
 * must stand alone, as their source is sent into the page. */
function makeFinders(cells, width, height, match, shipY) {
  // The share of a cell's on-screen opaque pixels that are on screen at (x, y).
  function score(px, name, x, y, skip) {
    let seen = 0;
    let same = 0;
    for (const [dx, dy, colour] of cells[name].opaque) {
      const sx = x + dx;
      const sy = y + dy;
      if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
      if (skip && skip(sx, sy)) continue;
      seen++;
      if (px[sy * width + sx] === colour) same++;
    }
    return seen ? same / seen : 0;
  }
  // Every place the cell is drawn, as [x, y], top to bottom and left to right.
  function find(px, name) {
    const [ax, ay, colour] = cells[name].opaque[cells[name].anchor];
    const found = [];
    for (let i = px.indexOf(colour); i >= 0; i = px.indexOf(colour, i + 1)) {
      const x = (i % width) - ax;
      const y = Math.floor(i / width) - ay;
      if (score(px, name, x, y) >= match) found.push([x, y]);
    }
    return found;
  }
  // The explosion where a ship at x has been hit, less the ship drawn over it.
  function explosionAt(px, shipX) {
    const ship = new Set(cells.ship.opaque.map(([dx, dy]) => (shipY + dy) * width + shipX + dx));
    return score(px, 'explosion', shipX - 32, shipY - 32, (x, y) => ship.has(y * width + x)) >= match;
  }
  return { score, find, explosionAt };
}

// --- the page-side hook ---------------------------------------------------------------------

/** Injected before any of the page's own scripts: counts flips, reads each frame, notes
 * where things are, keeps a few frames whole and watches the game's long waits. */
function pageHook(config, findersSource) {
  const { width, height } = config;
  const finders = new Function(`return (${findersSource})`)()(config.cells, width, height, config.match,
    config.shipY);
  const state = { frames: [], kept: {}, keys: [], pauses: [], keptCount: 0 };
  let last = null;
  let previousHit = false;
  Object.defineProperty(window, '__kromblaxTest', { value: state });

  function keep(n, data) {
    if (state.keptCount >= config.keepMax) return;
    state.keptCount++;
    state.kept[n] = data;
  }

  function flipped(context) {
    const data = context.getImageData(0, 0, width, height).data;
    const px = new Uint32Array(data.buffer);
    const n = state.frames.length + 1;
    const frame = { n, t: performance.now() };
    const ships = finders.find(px, 'ship').filter(([, y]) => y === config.shipY).map(([x]) => x);
    frame.ship = ships;
    if (config.probes.includes('shot')) frame.shots = finders.find(px, 'shot');
    if (config.probes.includes('invaders')) frame.invaders = finders.find(px, 'invader');
    frame.hit = ships.some((x) => finders.explosionAt(px, x));
    state.frames.push(frame);
    if (config.keep.includes(n) || frame.hit || previousHit) keep(n, data);
    previousHit = frame.hit;
    last = data;
  }

  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    const result = drawImage.call(this, source, ...rest);
    // A whole frame copied onto the page's canvas: the flip.
    if (rest.length === 2 && this.canvas.id === 'canvas' && source instanceof HTMLCanvasElement &&
        source !== this.canvas && source.width === width && source.height === height)
      flipped(this);
    return result;
  };

  // During each of the game's one-second waits: is the last flipped frame still up?
  const setTimeout = window.setTimeout;
  window.setTimeout = function (callback, ms, ...rest) {
    if (ms >= config.longWaitMs) {
      const frame = state.frames.length;
      setTimeout(() => {
        const canvas = document.getElementById('canvas');
        const now = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        let same = last !== null && now.length === last.length;
        for (let i = 0; same && i < now.length; i++) same = now[i] === last[i];
        state.pauses.push({ ms, frame, framesThen: state.frames.length, same });
      }, ms / 2);
    }
    return setTimeout.call(this, callback, ms, ...rest);
  };

  // The frame on screen when each key went down or up.
  for (const type of ['keydown', 'keyup']) {
    window.addEventListener(type, (e) => {
      state.keys.push({ type, key: e.key, frame: state.frames.length });
    }, true);
  }

  state.pixels = (n) => {
    const data = n === 'last' ? last : n === 'canvas'
      ? document.getElementById('canvas').getContext('2d').getImageData(0, 0, width, height).data
      : state.kept[n];
    if (!data) return null;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000)
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(text);
  };
}

// --- processes --------------------------------------------------------------------------

const live = new Map();      // pid -> what it is, for the last-ditch clean-up
const scratches = new Set();  // each case's own folder, profile included

function killGroup(pid) {
  for (const target of [-pid, pid]) {
    try {
      process.kill(target, 'SIGKILL');
    } catch (e) {
      // already gone
    }
  }
}

function stopAll() {
  for (const pid of live.keys()) killGroup(pid);
  live.clear();
  for (const dir of scratches) fs.rmSync(dir, { recursive: true, force: true });
  scratches.clear();
}

function findChromium() {
  const named = process.env.KROMBLAX_CHROMIUM;
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch (e) {
        // not here
      }
    }
  }
  throw new Failure('no chromium on PATH; install it or name it in KROMBLAX_CHROMIUM');
}

function withTimeout(promise, seconds, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Failure(`gave up after ${seconds} s waiting for ${what}`)), seconds * 1000);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- one case's server, browser, page and checks ------------------------------------------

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
    this.serverLog = [];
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
    // -u: the line that names the port must not wait in a buffer.
    this.server = childProcess.spawn('/usr/bin/python3',
      ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0', '--directory', this.args.site],
      { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    live.set(this.server.pid, 'server');
    const port = await withTimeout(new Promise((resolve, reject) => {
      let text = '';
      this.server.stdout.on('data', (d) => {
        text += d;
        const m = /port (\d+)/.exec(text);
        if (m) resolve(Number(m[1]));
      });
      this.server.on('exit', (code) => reject(new Failure(`the server exited (${code}): ${this.serverLog.join('')}`)));
    }), START_TIMEOUT_S, 'the server to listen');
    this.server.stderr.on('data', (d) => this.serverLog.push(String(d)));
    this.url = `http://127.0.0.1:${port}/`;
  }

  async startBrowser(extraArgs = []) {
    const puppeteer = require(require.resolve('puppeteer-core', { paths: [this.args.modules] }));
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs];
    // Chromium's sandbox will not start as root; anyone else keeps it.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await puppeteer.launch({
      executablePath: findChromium(),
      headless: true,
      userDataDir: path.join(this.scratch, 'profile'),
      args,
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
      timeout: START_TIMEOUT_S * 1000,
      protocolTimeout: STATE_TIMEOUT_S * 1000,
      defaultViewport: { width: 800, height: 600 },
    });
    const pid = this.browser.process().pid;
    live.set(pid, 'chromium');
    this.browserPid = pid;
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
      await page.evaluateOnNewDocument(pageHook, config, makeFinders.toString());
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
      try {
        await withTimeout(this.browser.close(), 5, 'the browser to close');
      } catch (e) {
        // killed below
      }
      killGroup(this.browserPid);
      live.delete(this.browserPid);
      this.browser = null;
    }
    if (this.server) {
      killGroup(this.server.pid);
      live.delete(this.server.pid);
      this.server = null;
    }
  }

  saveFailure(message) {
    fs.mkdirSync(this.out, { recursive: true });
    this.kept.forEach(([label, px, w = WIDTH, h = HEIGHT], n) => fs.writeFileSync(
      path.join(this.out, `${String(n).padStart(2, '0')}-${slug(label)}.png`), encodePng(px, w, h)));
    this.expected.forEach(([label, px], n) => fs.writeFileSync(
      path.join(this.out, `expected-${String(n).padStart(2, '0')}-${slug(label)}.png`), encodePng(px, WIDTH, HEIGHT)));
    fs.writeFileSync(path.join(this.out, 'console.txt'), this.console.join('\n') + '\n');
    fs.writeFileSync(path.join(this.out, 'server.log'), this.serverLog.join(''));
    fs.writeFileSync(path.join(this.out, 'failure.txt'), [message, ...this.notes].join('\n') + '\n');
  }
}

function hex(p) {
  return [p & 0xff, (p >>> 8) & 0xff, (p >>> 16) & 0xff, p >>> 24].map((v) => v.toString(16).padStart(2, '0')).join('');
}

function slug(label) {
  return label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60);
}

const BLACK = rgba(0, 0, 0, 255);

function render(cells, items) {
  const px = new Uint32Array(WIDTH * HEIGHT).fill(BLACK);
  for (const [name, x, y] of items) {
    for (const [dx, dy, colour] of cells[name].opaque) {
      const sx = x + dx;
      const sy = y + dy;
      if (sx >= 0 && sy >= 0 && sx < WIDTH && sy < HEIGHT) px[sy * WIDTH + sx] = colour;
    }
  }
  return px;
}

// --- what the screen shows ------------------------------------------------------------------

function formationAt(x0, y0 = 0) {
  const items = [];
  for (let row = 0; row < ROWS; row++)
    for (let col = 0; col < COLUMNS; col++) items.push(['invader', x0 + PITCH * col, y0 + PITCH * row]);
  return items;
}

/** Copies of the invader cell that are not the formation at x0: bombs, and those of them
 * that no invader of the steps at droppedX could have dropped. */
function bombsIn(finders, px, x0, droppedX) {
  const grid = new Set(formationAt(x0).map(([, x, y]) => `${x},${y}`));
  const columns = new Set(droppedX.flatMap((x) => formationAt(x).map(([, bx]) => bx)));
  const found = finders.find(px, 'invader').filter(([x, y]) => !grid.has(`${x},${y}`));
  const stray = found.filter(([x, y]) => !columns.has(x) || y < BOMB_FIRST_DY || (y - BOMB_FIRST_DY) % 4 !== 0);
  return { bombs: found.map(([x, y]) => ['invader', x, y]), stray };
}

/** A wave's first frame: the ship at its start, the formation one step in, its bombs. */
function expectWaveStart(c, label, px) {
  const { bombs, stray } = bombsIn(c.finders, px, FIRST_STEP_X, [FIRST_STEP_X]);
  c.expect(stray.length === 0, `${label}: bombs where no invader dropped them: ${JSON.stringify(stray)}`);
  c.expect(stray.length === 0 && bombs.every(([, , y]) => (y - BOMB_FIRST_DY) % PITCH === 0),
    `${label}: a bomb that fell further than one frame: ${JSON.stringify(bombs)}`);
  c.expectPicture(label, px, [['ship', SHIP_START_X, SHIP_Y], ...formationAt(FIRST_STEP_X), ...bombs]);
  return bombs.length;
}

/** The top-left invader of the frame's formation, as "x,y". */
function formationCorner(frame) {
  if (!frame.invaders || frame.invaders.length === 0) return 'none';
  const top = Math.min(...frame.invaders.map(([, y]) => y));
  const left = Math.min(...frame.invaders.filter(([, y]) => y === top).map(([x]) => x));
  return `${left},${top}`;
}

function onlyShip(frame) {
  return frame.ship.length === 1 ? frame.ship[0] : null;
}

// --- the cases ----------------------------------------------------------------------------

async function casePage(c) {
  // The title, the crisp canvas centred on black, the note, the keyboard focus.
  await c.startServer();
  await c.startBrowser();
  await c.openPage();
  await c.page.goto(c.url, { waitUntil: 'domcontentloaded', timeout: START_TIMEOUT_S * 1000 });
  c.expect(await c.page.title() === TITLE, `title at load is ${JSON.stringify(await c.page.title())}`);
  const focusAtLoad = await c.page.evaluate(() => document.activeElement?.id);
  c.expect(focusAtLoad === 'canvas', `the keyboard focus at load is on ${focusAtLoad}, not the canvas`);
  await c.waitFrames('first frame', (f) => f.length >= 1);
  // The game sets the caption too: it must be the same.
  c.expect(await c.page.title() === TITLE, `title in play is ${JSON.stringify(await c.page.title())}`);

  const layout = await c.page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const box = canvas.getBoundingClientRect();
    const note = document.getElementById('controls');
    const noteBox = note.getBoundingClientRect();
    const end = document.getElementById('status').getBoundingClientRect().bottom;
    const style = getComputedStyle(canvas);
    return {
      box: { x: box.x, y: box.y, w: box.width, h: box.height }, size: [canvas.width, canvas.height],
      rendering: style.imageRendering, page: getComputedStyle(document.body).backgroundColor,
      view: [innerWidth, innerHeight], ratio: devicePixelRatio,
      note: note.textContent, noteBox: { y: noteBox.y, h: noteBox.height, left: noteBox.x, right: noteBox.right },
      lineHeight: parseFloat(getComputedStyle(note).lineHeight),
      focus: document.activeElement?.id, end,
    };
  });
  c.note(`layout ${JSON.stringify(layout)}`);
  c.expect(layout.size[0] === WIDTH && layout.size[1] === HEIGHT, `canvas is ${layout.size}, wanted 640x480`);
  c.expect(layout.box.w === WIDTH && layout.box.h === HEIGHT,
    `canvas shows at ${layout.box.w}x${layout.box.h} CSS pixels, wanted 640x480 at one device pixel each`);
  c.expect(layout.rendering === 'pixelated', `image-rendering is ${layout.rendering}`);
  c.expect(layout.page === 'rgb(0, 0, 0)', `page background is ${layout.page}`);
  c.expect(Math.abs(layout.box.x + layout.box.w / 2 - layout.view[0] / 2) <= 0.5,
    `canvas not centred across: at x ${layout.box.x} in ${layout.view[0]}`);
  const [top, bottom] = [layout.box.y, layout.view[1] - layout.end];
  c.expect(top > 0 && Math.abs(top - bottom) <= 1,
    `the canvas and the lines under it are not centred down the page: ${top} above, ${bottom} below`);
  c.expect(/Left/.test(layout.note) && /Right/.test(layout.note) && /Space/.test(layout.note) && /Escape/.test(layout.note),
    `the note under the canvas does not name the controls: ${JSON.stringify(layout.note)}`);
  c.expect(layout.noteBox.y >= layout.box.y + layout.box.h && layout.noteBox.y - (layout.box.y + layout.box.h) < 40,
    'the note is not just under the canvas');
  c.expect(layout.noteBox.h <= layout.lineHeight * 1.5, `the note takes ${layout.noteBox.h} px: more than one line`);
  c.expect(layout.focus === 'canvas', `in play the focus is on ${layout.focus}`);

  // Clicking elsewhere takes the focus away; clicking the canvas gives it back.
  await c.page.mouse.click(layout.noteBox.left + 2, layout.noteBox.y + layout.noteBox.h / 2);
  const away = await c.page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  c.expect(away !== 'canvas', 'a click beside the canvas left the focus on it; the click test would prove nothing');
  await c.page.mouse.click(layout.box.x + WIDTH / 2, layout.box.y + HEIGHT / 2);
  const back = await c.page.evaluate(() => document.activeElement?.id);
  c.expect(back === 'canvas', `after a click on the canvas the focus is on ${back}`);

  // Once the game has ended the canvas holds still: on screens of several device pixel
  // ratios, what shows must be its pixels exactly, each a whole square of device pixels.
  await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  const canvas = await c.pixels('canvas', 'canvas');
  // (A new size with each ratio: headless Chromium passes a new ratio on only then.)
  for (const [i, ratio] of [1, 1.5, 2, 3].entries()) {
    await c.page.setViewport({ width: 1000 + 10 * i, height: 760, deviceScaleFactor: ratio });
    await expectShown(c, canvas, ratio);
  }
  c.expectNoProblems();
}

async function waitEnded(c) {
  await withTimeout(c.page.waitForFunction((text) => document.getElementById('status').textContent === text,
    { timeout: STATE_TIMEOUT_S * 1000, polling: POLL_MS }, ENDED), STATE_TIMEOUT_S + 5, 'the page to say the game ended');
}

/** A screenshot of the page shows the canvas's 640x480 CSS pixels sharp: at whole device
 * pixel ratios each game pixel exactly as a square of device pixels, at others each device
 * pixel a copy of a game pixel near it, never a blend. */
async function expectShown(c, canvas, ratio) {
  // The page hears of a new ratio in the browser's next rendering step.
  await withTimeout(c.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))),
    STATE_TIMEOUT_S, 'two animation frames');
  const box = await c.page.evaluate(() => {
    const b = document.getElementById('canvas').getBoundingClientRect();
    return { x: b.x, y: b.y, w: b.width, h: b.height, ratio: devicePixelRatio };
  });
  c.expect(box.ratio === ratio, `the page runs at ${box.ratio} device pixels per CSS pixel, not ${ratio}`);
  c.expect(box.w === WIDTH && box.h === HEIGHT, `at ratio ${ratio} the canvas is ${box.w}x${box.h} CSS pixels`);
  const shot = decodePng(Buffer.from(await c.page.screenshot({ type: 'png' })));
  const opaque = (p) => (p | 0xff000000) >>> 0;
  const [w, h] = [Math.round(WIDTH * ratio), Math.round(HEIGHT * ratio)];
  const near = [-1, 0, 1];
  // Every device pixel of the canvas's area: the game pixel under it (or, at a fractional
  // ratio, one of those next to it).
  const faults = (ox, oy) => {
    if (ox < 0 || oy < 0 || ox + w > shot.width || oy + h > shot.height) return Infinity;
    let bad = 0;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const got = opaque(shot.pixels[(oy + y) * shot.width + ox + x]);
        const [sx, sy] = [Math.floor(x / ratio), Math.floor(y / ratio)];
        if (Number.isInteger(ratio)) {
          bad += got !== opaque(canvas[sy * WIDTH + sx]);
          continue;
        }
        bad += !near.some((dy) => near.some((dx) => {
          const [ax, ay] = [sx + dx, sy + dy];
          return ax >= 0 && ay >= 0 && ax < WIDTH && ay < HEIGHT && got === opaque(canvas[ay * WIDTH + ax]);
        }));
      }
    }
    return bad;
  };
  // The box may lie between device pixels; the browser puts the picture on whole ones.
  const [x0, y0] = [Math.round(box.x * ratio), Math.round(box.y * ratio)];
  let best = [Infinity];
  for (const dy of near) {
    for (const dx of near) {
      const bad = faults(x0 + dx, y0 + dy);
      if (bad < best[0]) best = [bad, x0 + dx, y0 + dy];
    }
  }
  if (best[0] === 0) {
    c.note(`ratio ${ratio}: the canvas shows sharp at ${best[1]},${best[2]}`);
    return;
  }
  c.kept.push([`screenshot at ratio ${ratio}`, shot.pixels, shot.width, shot.height]);
  throw new Failure(`at ${ratio} device pixels per CSS pixel the screenshot does not show the canvas sharp:` +
    ` at best ${best[0]} device pixels are not the game pixel under them (near ${x0},${y0})`);
}

async function caseFirstFrame(c) {
  // The first frame, held a second, then the formation's rhythm of steps.
  const last = 2 * FRAMES_PER_STEP + 1;
  await c.start({ probes: ['invaders'], keep: [1, 2, FRAMES_PER_STEP + 1] });
  await c.waitFrames(`${last} frames`, (f) => f.length >= last, { frames: last + 10 });
  const f = c.frames;

  const first = await c.pixels(1, 'first frame');
  const bombs = expectWaveStart(c, 'first frame', first);
  c.note(`${bombs} bomb(s) in the first frame`);

  const held = f[1].t - f[0].t;
  c.note(`first frame held ${held.toFixed(1)} ms`);
  c.expect(held >= HOLD_MS, `the second frame came ${held.toFixed(1)} ms after the first; the first is held a second`);
  const pause = (await c.pauses()).find((p) => p.frame === 1);
  c.expect(pause && pause.framesThen === 1 && pause.same,
    `half-way through the first frame's hold the canvas did not show the first frame: ${JSON.stringify(pause)}`);

  // Frames 1-50 show the first step, 51-100 the second, 101 the third.
  for (const frame of f.slice(0, last)) {
    const step = Math.floor((frame.n - 1) / FRAMES_PER_STEP);
    const want = `${FIRST_STEP_X + STEP * step},0`;
    c.expect(formationCorner(frame) === want,
      `frame ${frame.n}: formation's corner at ${formationCorner(frame)}, wanted ${want}`);
    c.expect(onlyShip(frame) === SHIP_START_X, `frame ${frame.n}: ship at ${frame.ship}, wanted ${SHIP_START_X}`);
  }
  const second = await c.pixels(FRAMES_PER_STEP + 1, 'second step');
  const { bombs: later, stray } = bombsIn(c.finders, second, FIRST_STEP_X + STEP, [FIRST_STEP_X, FIRST_STEP_X + STEP]);
  c.expect(stray.length === 0, `second step: bombs where no invader dropped them: ${JSON.stringify(stray)}`);
  c.expectPicture('second step', second,
    [['ship', SHIP_START_X, SHIP_Y], ...formationAt(FIRST_STEP_X + STEP), ...later]);
  const rate = (last - 2) / ((f[last - 1].t - f[1].t) / 1000);
  c.note(`${rate.toFixed(1)} frames a second after the hold (measured, not checked)`);
  c.expectNoProblems();
}

function holdToEdge(key, edge) {
  return async (c) => {
    // Held from the second frame on, the ship steps 10 a frame to the edge and stays.
    const direction = Math.sign(edge - SHIP_START_X);
    const moves = Math.abs(edge - SHIP_START_X) / SHIP_SPEED;
    await c.start();
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    const down = await c.keyDown(key);
    const stay = 60;
    const end = down + KEY_LAG_FRAMES + moves + stay;
    await c.waitFrames(`the ship at x ${edge} for ${stay} frames`, (f) => f.length >= end,
      { frames: end - down + 10 });
    await c.keyUp(key);
    for (const frame of c.frames.slice(0, end)) {
      const moved = Math.min(Math.max(frame.n - (down + KEY_LAG_FRAMES) + 1, 0), moves);
      const want = SHIP_START_X + direction * SHIP_SPEED * moved;
      c.expect(onlyShip(frame) === want,
        `frame ${frame.n} (${key} went down at frame ${down}): ship at ${frame.ship}, wanted ${want}`);
    }
    const last = await c.pixels('last', `ship at the ${key} edge`);
    c.expect(c.finders.score(last, 'ship', edge, SHIP_Y) === 1, `the ship is not drawn whole at x ${edge}`);
    c.note(`${key} went down at frame ${down}; ship at ${edge} from frame ${down + KEY_LAG_FRAMES + moves - 1}`);
    c.expectNoProblems();
  };
}

async function caseFire(c) {
  // At the right edge, where no bomb falls for hundreds of frames, held Space fires: one
  // shot at a time, climbing 16 a frame, the next leaving as soon as the last is gone.
  await c.start({ probes: ['shot'] });
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  await c.keyDown('ArrowRight');
  await c.waitFrames(`the ship at ${SHIP_MAX_X}`, (f) => onlyShip(f[f.length - 1]) === SHIP_MAX_X);
  await c.keyUp('ArrowRight');
  const down = await c.keyDown('Space');
  const end = down + KEY_LAG_FRAMES + 2 * SHOT_FLIGHT_FRAMES + 3;
  await c.waitFrames('two shots to climb out', (f) => f.length >= end, { frames: end - down + 10 });
  await c.keyUp('Space');
  for (const frame of c.frames.slice(down, end)) {
    const flying = frame.n - (down + KEY_LAG_FRAMES);
    const want = flying < 0 ? [] : [[SHIP_MAX_X, SHOT_START_Y - SHOT_SPEED * (flying % SHOT_FLIGHT_FRAMES)]];
    c.expect(JSON.stringify(frame.shots) === JSON.stringify(want),
      `frame ${frame.n} (Space went down at frame ${down}): shots at ${JSON.stringify(frame.shots)},` +
      ` wanted ${JSON.stringify(want)}`);
    c.expect(onlyShip(frame) === SHIP_MAX_X, `frame ${frame.n}: ship at ${frame.ship} while firing`);
  }
  c.note(`Space went down at frame ${down}; shots left at frames ${down + KEY_LAG_FRAMES} and ` +
    `${down + KEY_LAG_FRAMES + SHOT_FLIGHT_FRAMES}`);
  c.expectNoProblems();
}

async function caseBombHitRestart(c) {
  // A ship left standing is hit: the explosion on it, kept up through the one-second
  // pause, then a fresh wave.
  await c.start({ keep: [1] });
  const hitAt = await c.waitFrames('a bomb to hit the ship', (f) => {
    const i = f.findIndex((frame) => frame.hit);
    return i >= 0 && f.length > i + 1 ? i + 1 : 0;
  }, { frames: HIT_FRAMES, seconds: HIT_TIMEOUT_S });
  c.note(`hit in frame ${hitAt}`);
  const boom = await c.pixels(hitAt, 'explosion');
  c.expect(onlyShip(c.frames[hitAt - 1]) === SHIP_START_X, 'the ship had moved');
  // Explosion, ship, then what was drawn over them: invaders first, then bombs.
  const drawn = c.finders.find(boom, 'invader');
  const lattice = ([x, y]) => (x - drawn[0][0]) % PITCH === 0 && (y - drawn[0][1]) % PITCH === 0;
  c.expectPicture('explosion', boom, [['explosion', EXPLOSION_X, EXPLOSION_Y], ['ship', SHIP_START_X, SHIP_Y],
    ...drawn.filter(lattice).map(([x, y]) => ['invader', x, y]),
    ...drawn.filter((p) => !lattice(p)).map(([x, y]) => ['invader', x, y])]);

  const pause = (await c.pauses()).find((p) => p.frame === hitAt);
  c.expect(pause && pause.framesThen === hitAt && pause.same,
    `half-way through the restart pause the canvas did not show the explosion: ${JSON.stringify(pause)}`);
  const fresh = await c.pixels(hitAt + 1, 'next wave');
  expectWaveStart(c, 'next wave', fresh);
  const held = c.frames[hitAt].t - c.frames[hitAt - 1].t;
  c.note(`explosion held ${held.toFixed(1)} ms`);
  c.expect(held >= HOLD_MS, `the next wave came ${held.toFixed(1)} ms after the explosion; the pause is a second`);
  c.expect(!c.frames[hitAt].hit, 'the explosion is drawn again in the next wave');
  c.expectNoProblems();
}

async function caseQuitEscape(c) {
  // Escape ends the game right after the frame on screen; the page says so, the canvas
  // keeps the last frame and no frame follows.
  await c.start();
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  const down = await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  await c.update();
  c.expect(c.frames.length === down + 1,
    `Escape went down at frame ${down}; the last frame was ${c.frames.length}, wanted ${down + 1}`);
  const last = await c.pixels('last', 'last frame');
  // A few more frames' time: nothing more is drawn, by the game or by the page.
  await sleep(300);
  await c.update();
  c.expect(c.frames.length === down + 1, `${c.frames.length - down - 1} frames after the game ended`);
  const canvas = await c.pixels('canvas', 'canvas after the end');
  c.expect(Buffer.compare(Buffer.from(canvas.buffer), Buffer.from(last.buffer)) === 0,
    'the canvas changed after the game ended');
  const text = await c.page.evaluate(() => document.body.innerText);
  c.expect(/Reload/i.test(text), `the page does not say how to play again: ${JSON.stringify(text)}`);
  c.expectNoProblems();
}

async function caseNoScroll(c) {
  // In a window smaller than the page, arrows and Space scroll nothing: while the game
  // loads, in play and after it has ended.
  await c.startServer();
  await c.startBrowser();
  await c.openPage({ viewport: { width: 420, height: 320 } });
  // Hold the game's code back until the keys have been tried on the page alone.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await c.page.setRequestInterception(true);
  c.page.on('request', (r) => {
    if (r.url().endsWith('/index.wasm')) held.then(() => r.continue());
    else r.continue();
  });
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  const room = await c.page.evaluate(() => {
    const before = [scrollX, scrollY];
    scrollTo(40, 60);
    const moved = [scrollX, scrollY];
    scrollTo(0, 0);
    return { before, moved, after: [scrollX, scrollY] };
  });
  c.expect(room.moved[0] > 0 && room.moved[1] > 0 && room.after.join() === '0,0' && room.before.join() === '0,0',
    `the page cannot scroll in this window, so the keys prove nothing: ${JSON.stringify(room)}`);
  const tryKeys = async (when) => {
    for (const key of ['ArrowDown', 'ArrowRight', 'Space', 'ArrowUp', 'ArrowLeft', 'ArrowDown', 'Space']) {
      await c.page.keyboard.down(key);
      await sleep(30);
      await c.page.keyboard.up(key);
      const at = await c.page.evaluate(() => [scrollX, scrollY]);
      c.expect(at.join() === '0,0', `${key} ${when} scrolled the page to ${at}`);
    }
  };
  await tryKeys('while the game loads');
  c.expect((await c.update()).length === 0, 'the game ran before its code was let through');
  release();
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  await tryKeys('in play');
  await c.page.keyboard.press('Escape');
  await waitEnded(c);
  await tryKeys('after the game ended');
  c.expectNoProblems();
}

async function caseNoJavaScript(c) {
  // Without JavaScript the page says that it needs it.
  await c.startServer();
  await c.startBrowser();
  await c.openPage({ hook: false, javaScript: false });
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  const text = await c.page.$eval('main', (m) => m.innerText);
  c.expect(/needs JavaScript/.test(text), `without JavaScript the page says: ${JSON.stringify(text)}`);
  c.expect(!c.requests.some((u) => /index\.(js|wasm|data)$/.test(u)), `without JavaScript the page fetched ${c.requests}`);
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
  c.expect(!c.requests.some((u) => /index\.(js|wasm|data)$/.test(u)), `without WebAssembly the page fetched ${c.requests}`);
  c.expectNoProblems();
}

const CASES = {
  page: casePage,
  first_frame: caseFirstFrame,
  hold_right: holdToEdge('ArrowRight', SHIP_MAX_X),
  hold_left: holdToEdge('ArrowLeft', SHIP_MIN_X),
  fire: caseFire,
  bomb_hit_restart: caseBombHitRestart,
  quit_escape: caseQuitEscape,
  no_scroll: caseNoScroll,
  no_javascript: caseNoJavaScript,
  no_webassembly: caseNoWebAssembly,
};

// --- running --------------------------------------------------------------------------

async function runCase(name, args, cells) {
  fs.rmSync(path.join(args.out, name), { recursive: true, force: true });
  const c = new Case(name, args, cells);
  try {
    await withTimeout(CASES[name](c), CASE_TIMEOUT_S, `case ${name} to finish`);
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
    fs.rmSync(c.scratch, { recursive: true, force: true });
    scratches.delete(c.scratch);
  }
}

function parseArgs(argv) {
  const args = { cases: [] };
  for (let i = 0; i < argv.length; i++) {
    const m = /^--(site|modules|sheet|out)$/.exec(argv[i]);
    if (m) args[m[1]] = path.resolve(argv[++i]);
    else if (CASES[argv[i]]) args.cases.push(argv[i]);
    else throw new Failure(`unknown argument ${argv[i]}; cases: ${Object.keys(CASES).join(' ')}`);
  }
  for (const k of ['site', 'modules', 'sheet', 'out'])
    if (!args[k]) throw new Failure(`--${k} is required`);
  if (args.cases.length === 0) throw new Failure('name at least one case');
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  // So that a runner giving up on us, or Ctrl-C, still stops the browser and the server.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      console.error(`stopped by ${signal}`);
      stopAll();
      process.exit(1);
    });
  }
  process.on('exit', stopAll);
  const cells = sheetCells(decodePng(fs.readFileSync(args.sheet)));
  let failed = 0;
  for (const name of args.cases) {
    const ok = await runCase(name, args, cells);
    console.log(`${name}: ${ok ? 'ok' : 'FAILED'}`);
    failed += !ok;
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e instanceof Failure ? e.message : e.stack);
  stopAll();
  process.exit(2);
});
