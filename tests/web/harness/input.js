/*
Input beyond puppeteer's keyboard, and what the game makes of it: fingers through CDP's
Input.dispatchTouchEvent, gamepads through a stub of navigator.getGamepads that only the
suite puts into the page, and the key events as the web SDL receives them.

  const input = require('../harness/input');
  await input.start(c, { viewport: input.PHONE, pads: true, probes: ['shot'] });
  const fingers = await input.fingers(c);
  await fingers.put(1, '[data-key="right"]');     // finger 1 down on the Right button
  await fingers.slide(1, '[data-key="left"]');    // and over to Left
  await fingers.lift(1);                          // touchEnd for finger 1; fingers.cancel(): all
  const pad = input.pad(c);
  await pad.connect(0); await pad.press(0, 15); await pad.axis(0, 0, 0.9); await pad.disconnect(0);
  const sdl = await input.sdlKeys(c);             // [{type, keyCode, frame}], frame on screen then
  input.expectShipFollows(c, sdl, from, to);      // the ship moved as those keys say, frame by frame
  await input.scenario(c, async (from) => ...);   // played again if a bomb hits the ship in it
*/
'use strict';

const { Failure, sleep, START_TIMEOUT_S, STATE_TIMEOUT_S, POLL_MS } = require('./run');
const { SHIP_MIN_X, SHIP_MAX_X, SHIP_SPEED, KEY_LAG_FRAMES, onlyShip } = require('./game');

const LEFT = 37;
const RIGHT = 39;
const SPACE = 32;
// Bounds, not proofs: frames an action's key events may take to come on a busy machine,
// and how often a scenario plays again when a bomb spoils it.
const ACT_FRAMES = 600;
const HIT_ATTEMPTS = 3;

// Phones and tablets as headless Chromium emulates them: touch, a mobile layout viewport.
const PHONE = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const PHONE_LANDSCAPE = { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true };
const TABLET = { width: 820, height: 1180, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

/** In the page before its own scripts: every keydown and keyup that reaches the document,
 * where the web SDL listens, with the number of frames flipped by then. */
function keyLog() {
  const log = [];
  Object.defineProperty(window, '__kromblaxKeys', { value: log });
  for (const type of ['keydown', 'keyup']) {
    document.addEventListener(type, (e) => {
      const test = window.__kromblaxTest;
      log.push({ type, keyCode: e.keyCode, frame: test ? test.frames.length : 0 });
    });
  }
}

/** In the page before its own scripts: navigator.getGamepads answers with pads the suite
 * plugs in, presses and pulls out through window.__kromblaxPads. */
function padStub() {
  const pads = [null, null, null, null];
  Object.defineProperty(Navigator.prototype, 'getGamepads', { value: () => pads.slice(), configurable: true });
  const announce = (type, gamepad) => {
    const event = new Event(type);
    Object.defineProperty(event, 'gamepad', { value: gamepad });
    window.dispatchEvent(event);
  };
  Object.defineProperty(window, '__kromblaxPads', {
    value: {
      connect(index, mapping) {
        pads[index] = {
          index, id: `suite pad ${index}`, mapping, connected: true, timestamp: performance.now(),
          axes: [0, 0, 0, 0],
          buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
        };
        announce('gamepadconnected', pads[index]);
      },
      press(index, button, pressed) {
        pads[index].buttons[button] = { pressed, touched: pressed, value: pressed ? 1 : 0 };
        pads[index].timestamp = performance.now();
      },
      axis(index, axis, value) {
        pads[index].axes[axis] = value;
        pads[index].timestamp = performance.now();
      },
      disconnect(index) {
        const pad = pads[index];
        pads[index] = null;
        pad.connected = false;
        announce('gamepaddisconnected', pad);
      },
    },
  });
}

/** c.start, with the key log (and the pad stub if pads; with pad 0 in it if 'at load') in
 * the page from its first line. */
async function start(c, { pads = false, ...options } = {}) {
  await c.startServer();
  await c.startBrowser(options.args);
  await c.openPage(options);
  await c.page.evaluateOnNewDocument(keyLog);
  if (pads) await c.page.evaluateOnNewDocument(padStub);
  // A pad plugged in before the page opened: no event tells the page of it.
  if (pads === 'at load') await c.page.evaluateOnNewDocument(() => window.__kromblaxPads.connect(0, 'standard'));
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
}

async function sdlKeys(c) {
  return c.page.evaluate(() => window.__kromblaxKeys.slice());
}

/** The keys down after the events of the log up to and including frame n. */
function heldAt(log, n) {
  const held = new Set();
  for (const e of log) {
    if (e.frame > n) break;
    if (e.type === 'keydown') held.add(e.keyCode);
    else held.delete(e.keyCode);
  }
  return held;
}

/** The centre of the element a selector names, or the point itself. */
async function pointOf(page, where) {
  if (typeof where !== 'string') return where;
  const box = await page.$eval(where, (el) => {
    const b = el.getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  });
  return box;
}

/** Fingers on the page's touch screen, each with an id of its own while it is down. */
async function fingers(c) {
  const cdp = await c.page.createCDPSession();
  const down = new Map();
  const points = () => [...down].map(([id, p]) => ({ id, x: p.x, y: p.y }));
  const send = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
  return {
    async put(id, where) {
      if (down.has(id)) throw new Failure(`finger ${id} is down already`);
      down.set(id, await pointOf(c.page, where));
      await send('touchStart', points());
    },
    async slide(id, where, steps = 4) {
      const from = down.get(id);
      const to = await pointOf(c.page, where);
      for (let i = 1; i <= steps; i++) {
        down.set(id, { x: from.x + (to.x - from.x) * i / steps, y: from.y + (to.y - from.y) * i / steps });
        await send('touchMove', points());
      }
    },
    async lift(id) {
      const p = down.get(id);
      down.delete(id);
      await send('touchEnd', [{ id, x: p.x, y: p.y }]);
    },
    isDown: (id) => down.has(id),
    async cancel() {
      down.clear();
      await send('touchCancel', []);
    },
  };
}

/** Gamepads through the stub (start(c, { pads: true })): plugged in, pressed, pulled out. */
function pad(c) {
  const call = (name, ...args) => c.page.evaluate((n, a) => window.__kromblaxPads[n](...a), name, args);
  return {
    connect: (index, mapping = 'standard') => call('connect', index, mapping),
    press: (index, button, pressed = true) => call('press', index, button, pressed),
    axis: (index, axis, value) => call('axis', index, axis, value),
    disconnect: (index) => call('disconnect', index),
  };
}

/** From frame `from` to frame `to`, the ship moved as the keys SDL received say: each frame
 * 10 toward the arrow held in the frame before last (both or neither: still), within the
 * edges. */
function expectShipFollows(c, log, from, to) {
  let x = onlyShip(c.frames[from - 1]);
  c.expect(x !== null, `frame ${from}: no single ship (${c.frames[from - 1].ship})`);
  for (let n = from + 1; n <= to; n++) {
    const held = heldAt(log, n - KEY_LAG_FRAMES);
    const step = ((held.has(RIGHT) ? 1 : 0) - (held.has(LEFT) ? 1 : 0)) * SHIP_SPEED;
    x = Math.min(Math.max(x + step, SHIP_MIN_X), SHIP_MAX_X);
    const got = onlyShip(c.frames[n - 1]);
    c.expect(got === x, `frame ${n}: ship at ${c.frames[n - 1].ship}, wanted ${x} for the keys` +
      ` [${[...held].join(',')}] held two frames before; keys SDL got: ${JSON.stringify(log)}`);
  }
}

/** Runs an action and checks the key events SDL got from it, in order ("keydown 39", ...):
 * those from fingers and keys come at once, a pad's at the page's next reading of it. So
 * it waits until as many have come, then three frames more for any that should not.
 * Returns the frame on screen at the first of them (or now, if none is wanted). */
async function act(c, what, action, want) {
  const before = (await sdlKeys(c)).length;
  const now = (await c.update()).length;
  const deadline = Date.now() + STATE_TIMEOUT_S * 1000;
  await action();
  let got;
  let settled = null;
  for (;;) {
    got = (await sdlKeys(c)).slice(before).map(text);
    const frames = (await c.update()).length;
    if (settled === null && got.length >= want.length) settled = frames;
    if (settled !== null && frames >= settled + 3) break;
    if (frames - now > ACT_FRAMES || Date.now() > deadline)
      throw new Failure(`${what}: SDL got ${JSON.stringify(got)} in ${frames - now} frames, wanted ${JSON.stringify(want)}`);
    await sleep(POLL_MS);
  }
  const events = (await sdlKeys(c)).slice(before);
  c.expect(JSON.stringify(events.map(text)) === JSON.stringify(want),
    `${what}: SDL got ${JSON.stringify(events.map(text))}, wanted ${JSON.stringify(want)}`);
  return events.length ? events[0].frame : now;
}

/** Plays a scenario, scenario(from) with the frame on screen as it starts, which throws
 * when a check fails. A bomb may hit the ship in it, where the game's random numbers and
 * the machine's speed put it, and the new wave puts the ship back at its start, which no
 * scenario allows for: so when a check fails and a bomb hit (or covered) the ship in the
 * scenario's frames, it plays again in the new wave. */
async function scenario(c, play) {
  for (let attempt = 1; ; attempt++) {
    const from = (await c.update()).length;
    try {
      return await play(from);
    } catch (e) {
      const hit = (await c.update()).slice(from - 1).find((f) => f.hit || f.ship.length !== 1);
      if (!(e instanceof Failure) || !hit || attempt === HIT_ATTEMPTS) throw e;
      c.note(`a bomb hit the ship in frame ${hit.n}, and then: ${e.message.slice(0, 200)}; once more`);
      await c.waitFrames('the next wave', (f) => f.length > hit.n + 2 && f[f.length - 1].ship.length === 1);
    }
  }
}

/** Until fn() is true in the page, polled; fails in words past the state bound. */
async function untilPage(c, what, fn) {
  try {
    await c.page.waitForFunction(fn, { polling: POLL_MS, timeout: STATE_TIMEOUT_S * 1000 });
  } catch (e) {
    throw new Failure(`gave up waiting for ${what}: ${e.message}`);
  }
}

function text(e) {
  return `${e.type} ${e.keyCode}`;
}

module.exports = {
  LEFT, RIGHT, SPACE, PHONE, PHONE_LANDSCAPE, TABLET,
  start, sdlKeys, heldAt, pointOf, fingers, pad, act, scenario, untilPage, expectShipFollows,
};
