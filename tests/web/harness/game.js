/*
The game and its page as the cases know them: sizes, speeds, edges, the formation's
rhythm, the page's words, and what a frame of them looks like.

  const g = require('../harness/game');
  g.onlyShip(frame) === g.SHIP_MAX_X
  c.expectPicture('first frame', px, [['ship', g.SHIP_START_X, g.SHIP_Y], ...g.formationAt(g.FIRST_STEP_X)]);
  await g.waitEnded(c);
*/
'use strict';

const { withTimeout, STATE_TIMEOUT_S, POLL_MS } = require('./run');

const WIDTH = 640;
const HEIGHT = 480;
const TITLE = 'KROMBLAX(?)';
const ENDED = 'The game has ended. Play again starts a new one: Enter, Space or a tap.';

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

/** Until the page's status line says the game is over. */
async function waitEnded(c) {
  await withTimeout(c.page.waitForFunction((text) => document.getElementById('status').textContent === text,
    { timeout: STATE_TIMEOUT_S * 1000, polling: POLL_MS }, ENDED), STATE_TIMEOUT_S + 5, 'the page to say the game ended');
}

module.exports = {
  WIDTH, HEIGHT, TITLE, ENDED, SHIP_START_X, SHIP_Y, SHIP_MIN_X, SHIP_MAX_X, SHIP_SPEED, SHOT_START_Y, SHOT_SPEED,
  SHOT_FLIGHT_FRAMES, COLUMNS, ROWS, PITCH, STEP, FIRST_STEP_X, FRAMES_PER_STEP, BOMB_FIRST_DY, EXPLOSION_X,
  EXPLOSION_Y, KEY_LAG_FRAMES, HOLD_MS,
  formationAt, bombsIn, expectWaveStart, formationCorner, onlyShip, waitEnded,
};
