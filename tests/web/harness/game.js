/*
The game and its page as the cases know them: sizes, speeds, edges, the formation's
rhythm (all from tests/facts.json, which every suite reads), the page's words, and what
a frame of them looks like.

  const g = require('../harness/game');
  g.onlyShip(frame) === g.SHIP_MAX_X
  c.expectPicture('first frame', px, [['ship', g.SHIP_START_X, g.SHIP_Y], ...g.formationAt(g.FIRST_STEP_X)]);
  await g.waitEnded(c);
*/
'use strict';

const { withTimeout, STATE_TIMEOUT_S, POLL_MS } = require('./run');
const FACTS = require('../../facts.json');

const WIDTH = FACTS.window.width;
const HEIGHT = FACTS.window.height;
const TITLE = FACTS.window.caption;
const ENDED = 'The game has ended. Play again starts a new one: Enter, Space or a tap.';

const SHIP_START_X = FACTS.ship.start_x;
const SHIP_Y = FACTS.ship.y;
const SHIP_MIN_X = FACTS.ship.min_x;
const SHIP_MAX_X = FACTS.ship.max_x;
const SHIP_SPEED = FACTS.ship.speed;
const SHOT_SPEED = FACTS.shot.speed;
const SHOT_START_Y = SHIP_Y - SHOT_SPEED; // moved once in the frame it leaves
// Climbs to the first y above the top, where it is drawn once more, then gone.
const SHOT_CLIMBS = Math.floor((SHOT_START_Y - FACTS.shot.top_y) / SHOT_SPEED) + 1;
const SHOT_LAST_Y = SHOT_START_Y - SHOT_CLIMBS * SHOT_SPEED;
const SHOT_FLIGHT_FRAMES = SHOT_CLIMBS + 1;
// With Space held and nothing hit, a shot leaves as soon as the last is gone and the fire
// period has run.
const SHOT_PERIOD_FRAMES = Math.max(SHOT_FLIGHT_FRAMES, FACTS.shot.fire_period_frames);
const SHOT_PERIOD_FACTS = `a shot climbs shot.speed ${SHOT_SPEED} a frame from ship.y ${SHIP_Y} to the first y ` +
  `above shot.top_y ${FACTS.shot.top_y} in ${SHOT_FLIGHT_FRAMES} frames, and the next leaves then, ` +
  `shot.fire_period_frames ${FACTS.shot.fire_period_frames} after it at the earliest`;
const COLUMNS = FACTS.formation.columns;
const ROWS = FACTS.formation.rows;
const PITCH = FACTS.formation.pitch;
const STEP = FACTS.formation.step;
// The first frame of a wave is already a move step, one step right of the start.
const FIRST_STEP_X = FACTS.formation.left_x + STEP;
// With all alive the formation moves once in as many frames as there are invaders.
const FRAMES_PER_STEP = COLUMNS * ROWS;
// A bomb starts below its invader and falls once in the frame that drops it.
const BOMB_FALL = FACTS.bombs.speed;
const BOMB_FIRST_DY = FACTS.bombs.drop_below + BOMB_FALL;
const BOMB_DROP_ODDS = FACTS.bombs.drop_odds;
// What a bomb must do to hit a ship left standing at its start.
const HIT_FACTS = `a bomb falls bombs.speed ${BOMB_FALL} a frame until below bombs.floor_y ${FACTS.bombs.floor_y}; ` +
  `it meets the ship at ship.start_x ${SHIP_START_X} on row ship.y ${SHIP_Y} closer than hit_box.reach_x ` +
  `${FACTS.hit_box.reach_x} sideways, hit_box.reach_above ${FACTS.hit_box.reach_above} above and ` +
  `hit_box.reach_below ${FACTS.hit_box.reach_below} below`;
const EXPLOSION_X = SHIP_START_X - FACTS.ship.explosion_offset;
const EXPLOSION_Y = SHIP_Y - FACTS.ship.explosion_offset;
// A key the game reads through its key-state array shows in the second frame after the
// one on screen when it went down: the array is refreshed after each frame is drawn.
const KEY_LAG_FRAMES = 2;

// The game waits twice: after the first frame and before a new wave. Timers never fire
// early, so these are lower bounds only (less a little for the page's clock); a loaded
// machine waits longer.
const HOLD_MS = Math.min(FACTS.timing.first_frame_hold_ms, FACTS.timing.restart_pause_ms) - 10;

function formationAt(x0, y0 = 0) {
  const items = [];
  for (let row = 0; row < ROWS; row++)
    for (let col = 0; col < COLUMNS; col++) items.push(['invader', x0 + PITCH * col, y0 + PITCH * row]);
  return items;
}

/** The cells the game drew (c.cellsDrawn), by name, as expectPicture takes them; a bomb
 * is drawn with the invader's picture and named so. */
function cellItems(cells) {
  const names = Object.entries(FACTS.cells).filter(([name]) => name !== 'bomb');
  return cells.map(([sx, sy, dx, dy]) => {
    const found = names.find(([, [cx, cy]]) => cx === sx && cy === sy);
    return [found ? found[0] : `cell at ${sx},${sy}`, dx, dy];
  });
}

/** The invader cells the game drew that are not the formation at x0: bombs, and those of
 * them that no invader of the steps at droppedX could have dropped. From the draw calls,
 * not the picture: a bomb may cover an invader, or another bomb. */
function bombsIn(cells, x0, droppedX) {
  const grid = new Set(formationAt(x0).map(([, x, y]) => `${x},${y}`));
  const columns = new Set(droppedX.flatMap((x) => formationAt(x).map(([, bx]) => bx)));
  const found = cellItems(cells).filter(([name, x, y]) => name === 'invader' && !grid.has(`${x},${y}`));
  const stray = found.filter(([, x, y]) => !columns.has(x) || y < BOMB_FIRST_DY || (y - BOMB_FIRST_DY) % BOMB_FALL !== 0);
  return { bombs: found, stray: stray.map(([, x, y]) => [x, y]) };
}

const WAVE_START_FACTS = `the ship at ship.start_x ${SHIP_START_X} on row ship.y ${SHIP_Y}, the formation of ` +
  `formation.rows ${ROWS} x formation.columns ${COLUMNS} formation.pitch ${PITCH} apart, one formation.step ` +
  `${STEP} from formation.left_x ${FACTS.formation.left_x}, bombs bombs.drop_below + bombs.speed ` +
  `${BOMB_FIRST_DY} under an invader`;

/** A wave's first frame: the ship at its start, the formation one step in, its bombs;
 * cells are what the game drew for it. */
function expectWaveStart(c, label, px, cells) {
  const { bombs, stray } = bombsIn(cells, FIRST_STEP_X, [FIRST_STEP_X]);
  c.expect(stray.length === 0, `${label}: invader cells off ${WAVE_START_FACTS}: ${JSON.stringify(stray)}`);
  c.expect(stray.length === 0 && bombs.every(([, , y]) => (y - BOMB_FIRST_DY) % PITCH === 0),
    `${label}: a bomb that is not bombs.drop_below + bombs.speed ${BOMB_FIRST_DY} under an invader's row ` +
    `(formation.pitch ${PITCH} apart): it fell more than one frame, or started elsewhere: ${JSON.stringify(bombs)}`);
  c.expectPicture(label, px, [['ship', SHIP_START_X, SHIP_Y], ...formationAt(FIRST_STEP_X), ...bombs],
    WAVE_START_FACTS);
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

/** The frames among these in which a shot left the ship, each as { n, x, y }: any shot not
 * lower in the last frame that showed a shot at its x (one at a time: a shot that is lower
 * there climbs on, even after a frame or two hidden under a cell drawn over it). Each is
 * checked against the shot's first y, so a changed climb fails as that and not as a shot
 * that never left. */
function departures(c, frames) {
  const left = [];
  for (const frame of frames) {
    for (const [x, y] of frame.shots) {
      let before = null;
      for (let n = frame.n - 1; n >= Math.max(1, frame.n - SHOT_FLIGHT_FRAMES) && before === null; n--) {
        const seen = (c.frames[n - 1]?.shots || []).filter(([sx]) => sx === x).map(([, sy]) => sy);
        if (seen.length) before = Math.min(...seen);
      }
      if (before !== null && before > y) continue;
      c.expect(y === SHOT_START_Y, `frame ${frame.n}: a shot left the ship at y ${y}; a shot's first y is ` +
        `the ship's row (ship.y ${SHIP_Y}) minus one climb (shot.speed ${SHOT_SPEED}): ${SHOT_START_Y}`);
      left.push({ n: frame.n, x, y });
    }
  }
  return left;
}

/** Until the page's status line says the game is over. */
async function waitEnded(c) {
  await withTimeout(c.page.waitForFunction((text) => document.getElementById('status').textContent === text,
    { timeout: STATE_TIMEOUT_S * 1000, polling: POLL_MS }, ENDED), STATE_TIMEOUT_S + 5, 'the page to say the game ended');
}

module.exports = {
  WIDTH, HEIGHT, TITLE, ENDED, SHIP_START_X, SHIP_Y, SHIP_MIN_X, SHIP_MAX_X, SHIP_SPEED, SHOT_START_Y, SHOT_SPEED,
  SHOT_LAST_Y, SHOT_FLIGHT_FRAMES, SHOT_PERIOD_FRAMES, SHOT_PERIOD_FACTS, COLUMNS, ROWS, PITCH, STEP, FIRST_STEP_X, FRAMES_PER_STEP, BOMB_FIRST_DY, BOMB_DROP_ODDS,
  HIT_FACTS, EXPLOSION_X, EXPLOSION_Y, KEY_LAG_FRAMES, HOLD_MS,
  formationAt, cellItems, bombsIn, expectWaveStart, formationCorner, onlyShip, departures, waitEnded,
};
