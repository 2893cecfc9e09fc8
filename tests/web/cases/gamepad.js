// The game played with gamepads, through a stub of navigator.getGamepads that only the
// suite puts into the page: the stick past its dead zone and the d-pad move, the bottom
// button fires, and a pad pulled out lets go of what it held.
'use strict';

const {
  SHIP_MAX_X, SHOT_PERIOD_FRAMES, SHOT_PERIOD_FACTS, KEY_LAG_FRAMES, onlyShip, departures,
} = require('../harness/game');
const { DEVICES } = require('../harness/browser');
const { PAD } = require('../harness/hook');
const input = require('../harness/input');

const DOWN = (k) => `keydown ${k}`;
const UP = (k) => `keyup ${k}`;

async function play(c, options) {
  await input.start(c, options);
  await c.waitFrames('the second frame', (f) => f.length >= 2);
}

async function frames(c, more) {
  const n = c.frames.length + more;
  await c.waitFrames(`frame ${n}`, (f) => f.length >= n, { frames: more + 30 });
}

async function followed(c, from) {
  await c.update();
  input.expectShipFollows(c, await input.sdlKeys(c), from, c.frames.length);
}

async function controlsLine(c) {
  return c.page.$eval('#controls', (p) => p.textContent);
}

/** A change on a pad, checked as input.act checks it; its key events must also count for
 * the frame on screen when the pad changed, the frame a key pressed then counts for. */
async function padAct(c, what, change, want) {
  const before = (await input.sdlKeys(c)).length;
  let changed;
  const first = await input.act(c, what, async () => { changed = await change(); }, want);
  const late = (await input.sdlKeys(c)).slice(before).filter((e) => e.frame !== changed);
  c.expect(late.length === 0, `${what}: the pad changed while frame ${changed} was on screen, as a key` +
    ` pressed then would count; SDL got ${JSON.stringify(late)}`);
  return first;
}

async function caseStick(c) {
  // Plugged in mid-game: the left stick moves the ship once it is past the dead zone,
  // and from right to left it lets Right go before Left comes.
  await play(c, { gamepads: true });
  const pad = c.pad;
  await padAct(c, 'pad plugged in', () => pad.connect(0), []);
  c.expect(/gamepad/i.test(await controlsLine(c)), `with a pad the controls line says ${await controlsLine(c)}`);
  await input.scenario(c, async (from) => {
    await padAct(c, 'stick a little right', () => pad.axis(0, PAD.LEFT_X, 0.3), []);
    await frames(c, 10);
    await padAct(c, 'stick right', () => pad.axis(0, PAD.LEFT_X, 0.8), [DOWN(input.RIGHT)]);
    await frames(c, 10);
    await padAct(c, 'stick left', () => pad.axis(0, PAD.LEFT_X, -0.9), [UP(input.RIGHT), DOWN(input.LEFT)]);
    await frames(c, 10);
    await padAct(c, 'stick a little left', () => pad.axis(0, PAD.LEFT_X, -0.3), [UP(input.LEFT)]);
    await frames(c, 20);
    await followed(c, from);
  });
  c.expectNoProblems();
}

async function caseDpadAndFire(c) {
  // A pad already plugged in when the page opens: the d-pad takes the ship to the right
  // edge and back, the bottom face button fires a shot as soon as the last is gone while held.
  await play(c, { gamepads: 'at load', probes: ['shot'] });
  const pad = c.pad;
  await input.scenario(c, async (from) => {
    await padAct(c, 'd-pad right', () => pad.press(0, PAD.RIGHT), [DOWN(input.RIGHT)]);
    await c.waitFrames(`the ship at ship.max_x ${SHIP_MAX_X}`, (f) => onlyShip(f[f.length - 1]) === SHIP_MAX_X);
    await padAct(c, 'd-pad right let go', () => pad.press(0, PAD.RIGHT, false), [UP(input.RIGHT)]);
    const fire = await padAct(c, 'bottom button', () => pad.press(0, PAD.A), [DOWN(input.SPACE)]);
    await frames(c, KEY_LAG_FRAMES + SHOT_PERIOD_FRAMES + 3);
    await padAct(c, 'bottom button let go', () => pad.press(0, PAD.A, false), [UP(input.SPACE)]);
    await padAct(c, 'd-pad left', () => pad.press(0, PAD.LEFT), [DOWN(input.LEFT)]);
    await frames(c, 10);
    await padAct(c, 'd-pad left let go', () => pad.press(0, PAD.LEFT, false), [UP(input.LEFT)]);
    await followed(c, from);
    const shots = departures(c, c.frames.slice(fire)).map((s) => s.n);
    const first = fire + KEY_LAG_FRAMES;
    c.expect(shots[0] === first && shots[1] === first + SHOT_PERIOD_FRAMES,
      `the button went down in frame ${fire}: shots left in frames ${shots}, wanted ${first} and ` +
      `${first + SHOT_PERIOD_FRAMES}: ${SHOT_PERIOD_FACTS}`);
  });
  c.expectNoProblems();
}

async function casePulledOut(c) {
  // A pad pulled out mid-hold lets go; a key held by the keyboard and another pad stays
  // down until the last of them lets go, the pad being pulled out.
  await play(c, { gamepads: true });
  const pad = c.pad;
  await input.scenario(c, async (from) => {
    await padAct(c, 'pad plugged in', () => pad.connect(0), []);
    await padAct(c, 'd-pad left', () => pad.press(0, PAD.LEFT), [DOWN(input.LEFT)]);
    await frames(c, 8);
    await padAct(c, 'pad pulled out', () => pad.disconnect(0), [UP(input.LEFT)]);
    await frames(c, 20);
    await input.act(c, 'Right arrow down', () => c.page.keyboard.down('ArrowRight'), [DOWN(input.RIGHT)]);
    await padAct(c, 'another pad plugged in', () => pad.connect(1), []);
    await padAct(c, 'its d-pad right', () => pad.press(1, PAD.RIGHT), []);
    await input.act(c, 'Right arrow up', () => c.page.keyboard.up('ArrowRight'), []);
    await frames(c, 5);
    await padAct(c, 'that pad pulled out', () => pad.disconnect(1), [UP(input.RIGHT)]);
    await frames(c, 20);
    await followed(c, from);
  });
  c.expect(!/gamepad/i.test(await controlsLine(c)), `with no pad the controls line says ${await controlsLine(c)}`);
  c.expectNoProblems();
}

async function caseOtherMapping(c) {
  // A pad of no standard mapping, on a phone: its first axis moves and its first button
  // fires, beside the touch buttons.
  await play(c, { gamepads: true, device: DEVICES.phone, probes: ['shot'] });
  const pad = c.pad;
  await padAct(c, 'pad plugged in', () => pad.connect(2, 'Kromblax test pad of its own', ''), []);
  await input.scenario(c, async (from) => {
    await padAct(c, 'axis 0 left', () => pad.axis(2, PAD.LEFT_X, -1), [DOWN(input.LEFT)]);
    await frames(c, 10);
    await padAct(c, 'axis 0 back', () => pad.axis(2, PAD.LEFT_X, 0), [UP(input.LEFT)]);
    const fire = await padAct(c, 'button 0', () => pad.press(2, PAD.A), [DOWN(input.SPACE)]);
    await frames(c, KEY_LAG_FRAMES + 3);
    await padAct(c, 'button 0 let go', () => pad.press(2, PAD.A, false), [UP(input.SPACE)]);
    await followed(c, from);
    const shots = departures(c, c.frames.slice(fire)).map((s) => s.n);
    c.expect(shots[0] === fire + KEY_LAG_FRAMES,
      `button 0 went down in frame ${fire}: shots left in frames ${shots}, wanted the first in ${fire + KEY_LAG_FRAMES}`);
  });
  c.expectNoProblems();
}

module.exports = {
  pad_stick: caseStick,
  pad_dpad_and_fire: caseDpadAndFire,
  pad_pulled_out: casePulledOut,
  pad_other_mapping: caseOtherMapping,
};
