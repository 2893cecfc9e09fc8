/*
What the game makes of the page's input, over the case's fingers (c.touchStart ...) and
gamepads (c.pad): the key events as the web SDL receives them, an action checked by the
events it sends SDL, and the ship checked against those events frame by frame.

  const input = require('../harness/input');
  await input.start(c, { device: DEVICES.phone, gamepads: true, probes: ['shot'] });
  const f = input.fingers(c);
  await input.act(c, 'finger on Right', () => f.put(1, '[data-key="right"]'), ['keydown 39']);
  await f.slide(1, '[data-key="left"]');          // over to Left, in a few moves
  await f.lift(1);                                // f.cancel(): every finger
  const sdl = await input.sdlKeys(c);             // [{type, keyCode, frame, atFlip}], frame counted for
  input.expectShipFollows(c, sdl, from, to);      // the ship moved as those keys say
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

/** In the page before its own scripts: every keydown and keyup that reaches the document,
 * where the web SDL listens, with the frame it counts for: the number of frames flipped
 * by then, but one fewer for an event sent inside a flip (the page reads its pads there),
 * which the game takes in that flip's frame just as a key pressed while the frame before
 * was on screen. atFlip says which it was. */
function keyLog() {
  const log = [];
  Object.defineProperty(window, '__kromblaxKeys', { value: log });
  for (const type of ['keydown', 'keyup']) {
    document.addEventListener(type, (e) => {
      const test = window.__kromblaxTest;
      const atFlip = !!(test && test.inFlip);
      log.push({ type, keyCode: e.keyCode, frame: test ? test.frames.length - (atFlip ? 1 : 0) : 0, atFlip });
    });
  }
}

/** c.start with the key log in the page from its first line; gamepads: 'at load' also
 * plugs pad 0 in before the page's scripts run, so no event tells them of it; safeArea
 * ({top, right, bottom, left}) gives the screen a notch's insets. */
async function start(c, options = {}) {
  await c.startServer();
  await c.startBrowser(options.args);
  await c.openPage({ ...options, gamepads: !!options.gamepads });
  await c.page.evaluateOnNewDocument(keyLog);
  if (options.safeArea)
    await (await c.cdp()).send('Emulation.setSafeAreaInsetsOverride', { insets: options.safeArea });
  if (options.gamepads === 'at load')
    await c.page.evaluateOnNewDocument(() => window.__kromblaxPads.connect(0, 'Kromblax test pad (STANDARD GAMEPAD)', 'standard'));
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

/** Fingers put on, slid to and lifted from elements (selectors) or points. */
function fingers(c) {
  const at = (where) => (typeof where === 'string' ? c.centre(where) : where);
  return {
    async put(id, where) {
      const { x, y } = await at(where);
      await c.touchStart(id, x, y);
    },
    async slide(id, where, steps = 4) {
      const from = c.fingersDown().find((p) => p.id === id);
      const to = await at(where);
      for (let i = 1; i <= steps; i++)
        await c.touchMove(id, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
    },
    lift: (id) => c.touchEnd(id),
    cancel: () => c.touchCancel(),
    isDown: (id) => c.fingersDown().some((p) => p.id === id),
  };
}

/** From frame `from` to frame `to`, the ship moved as the keys SDL received say: each frame
 * ship.speed toward the arrow held in the frame before last (both or neither: still), within the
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
      ` [${[...held].join(',')}] held two frames before (ship.speed ${SHIP_SPEED} a frame, between ship.min_x` +
      ` ${SHIP_MIN_X} and ship.max_x ${SHIP_MAX_X}); keys SDL got: ${JSON.stringify(log)}`);
  }
}

function text(e) {
  return `${e.type} ${e.keyCode}`;
}

/** Runs an action and checks the key events SDL got from it, in order ("keydown 39", ...):
 * those from fingers and keys come at once, a pad's at the game's next flip. So
 * it waits until as many have come, then three frames more for any that should not.
 * Returns the frame on screen at the first of them (or now, if none is wanted). */
async function act(c, what, action, want) {
  const before = (await sdlKeys(c)).length;
  const now = (await c.update()).length;
  const deadline = Date.now() + STATE_TIMEOUT_S * 1000;
  await action();
  let settled = null;
  for (;;) {
    const got = (await sdlKeys(c)).slice(before).map(text);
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

/** Plays a scenario, play(from) with the frame on screen as it starts, which throws when a
 * check fails. A bomb may hit the ship in it, where the game's random numbers and the
 * machine's speed put it, and the new wave puts the ship back at its start, which no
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

module.exports = {
  LEFT, RIGHT, SPACE,
  start, sdlKeys, heldAt, fingers, act, scenario, untilPage, expectShipFollows,
};
