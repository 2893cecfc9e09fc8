// The game played with real keys, checked frame by frame against the sheet's pixels.
'use strict';

const { sleep } = require('../harness/run');
const {
  SHIP_START_X, SHIP_Y, SHIP_MIN_X, SHIP_MAX_X, SHIP_SPEED, SHOT_START_Y, SHOT_SPEED, SHOT_FLIGHT_FRAMES,
  SHOT_PERIOD_FRAMES, SHOT_PERIOD_FACTS, PITCH,
  STEP, FIRST_STEP_X, FRAMES_PER_STEP, BOMB_DROP_ODDS, HIT_FACTS, EXPLOSION_X, EXPLOSION_Y, KEY_LAG_FRAMES, HOLD_MS,
  COLUMNS, ROWS, ENDED, formationAt, cellItems, bombsIn, expectWaveStart, formationCorner, onlyShip, waitEnded,
} = require('../harness/game');

// A bomb finds a ship left standing, but where depends on the game's random numbers.
const HIT_FRAMES = 6000;
const HIT_TIMEOUT_S = 180;

async function caseFirstFrame(c) {
  // The first frame, held a second, then the formation's rhythm of steps.
  const last = 2 * FRAMES_PER_STEP + 1;
  await c.start({ probes: ['invaders'], keep: [1, 2, FRAMES_PER_STEP + 1] });
  await c.waitFrames(`${last} frames`, (f) => f.length >= last, { frames: last + 10 });
  const f = c.frames;

  const first = await c.pixels(1, 'first frame');
  const bombs = expectWaveStart(c, 'first frame', first, await c.cellsDrawn(1));
  c.note(`${bombs} bomb(s) in the first frame`);

  const held = f[1].t - f[0].t;
  c.note(`first frame held ${held.toFixed(1)} ms`);
  c.expect(held >= HOLD_MS, `the second frame came ${held.toFixed(1)} ms after the first; the first is held ` +
    `timing.first_frame_hold_ms`);
  const pause = (await c.pauses()).find((p) => p.frame === 1);
  c.expect(pause && pause.framesThen === 1 && pause.same,
    `half-way through the first frame's hold the canvas did not show the first frame: ${JSON.stringify(pause)}`);

  // With every invader alive, each step shows for as many frames as there are invaders.
  for (const frame of f.slice(0, last)) {
    const step = Math.floor((frame.n - 1) / FRAMES_PER_STEP);
    const want = `${FIRST_STEP_X + STEP * step},0`;
    c.expect(formationCorner(frame) === want,
      `frame ${frame.n}: formation's corner at ${formationCorner(frame)}, wanted ${want}: one formation.step ` +
      `${STEP} from formation.left_x ${FIRST_STEP_X - STEP} in the first frame, one more every formation.columns ` +
      `${COLUMNS} x formation.rows ${ROWS} frames`);
    c.expect(onlyShip(frame) === SHIP_START_X,
      `frame ${frame.n}: ship at ${frame.ship}, wanted ship.start_x ${SHIP_START_X}`);
  }
  const second = await c.pixels(FRAMES_PER_STEP + 1, 'second step');
  const { bombs: later, stray } = bombsIn(await c.cellsDrawn(FRAMES_PER_STEP + 1), FIRST_STEP_X + STEP,
    [FIRST_STEP_X, FIRST_STEP_X + STEP]);
  c.expect(stray.length === 0, `second step: bombs where no invader dropped them (bombs.drop_below + ` +
    `bombs.speed under an invader of formation.columns x formation.rows): ${JSON.stringify(stray)}`);
  c.expectPicture('second step', second,
    [['ship', SHIP_START_X, SHIP_Y], ...formationAt(FIRST_STEP_X + STEP), ...later]);
  const rate = (last - 2) / ((f[last - 1].t - f[1].t) / 1000);
  c.note(`${rate.toFixed(1)} frames a second after the hold (measured, not checked)`);
  c.expectNoProblems();
}

function holdToEdge(key, edge, from = 'keyboard') {
  // Held from the second frame on, the ship steps its speed a frame to the edge and stays; the
  // same for a key the page's own scripts make (as on-screen buttons do) as for a real one.
  return async (c) => {
    const direction = Math.sign(edge - SHIP_START_X);
    const moves = Math.ceil(Math.abs(edge - SHIP_START_X) / SHIP_SPEED);
    const edgeFact = edge === SHIP_MIN_X ? 'ship.min_x' : 'ship.max_x';
    await c.start();
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    const down = from === 'page' ? await c.pageKey('keydown', key) : await c.keyDown(key);
    const stay = 60;
    const end = down + KEY_LAG_FRAMES + moves + stay;
    await c.waitFrames(`the ship at x ${edge} for ${stay} frames`, (f) => f.length >= end,
      { frames: end - down + 10 });
    if (from === 'page') await c.pageKey('keyup', key);
    else await c.keyUp(key);
    for (const frame of c.frames.slice(0, end)) {
      const moved = Math.min(Math.max(frame.n - (down + KEY_LAG_FRAMES) + 1, 0), moves);
      const want = moved === moves ? edge : SHIP_START_X + direction * SHIP_SPEED * moved;
      // A ship seen before and gone: a bomb over it or a hit, the game's random numbers.
      const gone = onlyShip(frame) === null && c.frames.slice(0, frame.n - 1).some((f) => onlyShip(f) !== null);
      const covered = gone ? `; no ship stands on its row there: a bomb over it or a hit, ` +
        `which the case relies on rand() not to make under bombs.drop_odds ${BOMB_DROP_ODDS} in its ${end} frames` : '';
      c.expect(onlyShip(frame) === want,
        `frame ${frame.n} (${key} went down at frame ${down}): ship at ${frame.ship}, wanted ${want}, stepping ` +
        `ship.speed ${SHIP_SPEED} a frame from ship.start_x ${SHIP_START_X} up to ${edgeFact} ${edge}${covered}`);
    }
    const last = await c.pixels('last', `ship at the ${key} edge`);
    c.expect(c.finders.score(last, 'ship', edge, SHIP_Y) === 1,
      `the ship is not drawn whole at ${edgeFact} ${edge} on row ship.y ${SHIP_Y}`);
    c.note(`${key} went down at frame ${down}; ship at ${edge} from frame ${down + KEY_LAG_FRAMES + moves - 1}`);
    c.expectNoProblems();
  };
}

async function caseFire(c) {
  // At the right edge, where no bomb falls for hundreds of frames, held Space fires: one
  // shot at a time, climbing its speed a frame, the next leaving as soon as the last is gone.
  await c.start({ probes: ['shot'] });
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  await c.keyDown('ArrowRight');
  await c.waitFrames(`the ship at ship.max_x ${SHIP_MAX_X}`, (f) => onlyShip(f[f.length - 1]) === SHIP_MAX_X);
  await c.keyUp('ArrowRight');
  const down = await c.keyDown('Space');
  const end = down + KEY_LAG_FRAMES + 2 * SHOT_PERIOD_FRAMES + 3;
  await c.waitFrames('two shots to climb out', (f) => f.length >= end, { frames: end - down + 10 });
  await c.keyUp('Space');
  for (const frame of c.frames.slice(down, end)) {
    const flying = frame.n - (down + KEY_LAG_FRAMES);
    const climbs = flying % SHOT_PERIOD_FRAMES;
    const want = flying < 0 || climbs >= SHOT_FLIGHT_FRAMES ? [] : [[SHIP_MAX_X, SHOT_START_Y - SHOT_SPEED * climbs]];
    c.expect(JSON.stringify(frame.shots) === JSON.stringify(want),
      `frame ${frame.n} (Space went down at frame ${down}): shots at ${JSON.stringify(frame.shots)},` +
      ` wanted ${JSON.stringify(want)}: ${SHOT_PERIOD_FACTS}`);
    c.expect(onlyShip(frame) === SHIP_MAX_X, `frame ${frame.n}: ship at ${frame.ship} while firing`);
  }
  c.note(`Space went down at frame ${down}; shots left at frames ${down + KEY_LAG_FRAMES} and ` +
    `${down + KEY_LAG_FRAMES + SHOT_PERIOD_FRAMES}`);
  c.expectNoProblems();
}

async function caseBombHitRestart(c) {
  // A ship left standing is hit: the explosion on it, kept up through the one-second
  // pause, then a fresh wave.
  await c.start({ keep: [1] });
  const hitAt = await c.waitFrames(`a bomb to hit the ship (${HIT_FACTS})`, (f) => {
    const i = f.findIndex((frame) => frame.hit);
    return i >= 0 && f.length > i + 1 ? i + 1 : 0;
  }, { frames: HIT_FRAMES, seconds: HIT_TIMEOUT_S });
  c.note(`hit in frame ${hitAt}`);
  const boom = await c.pixels(hitAt, 'explosion');
  c.expect(onlyShip(c.frames[hitAt - 1]) === SHIP_START_X,
    `the ship at ${c.frames[hitAt - 1].ship} before the hit, not at ship.start_x ${SHIP_START_X}`);
  // Explosion, ship, then what was drawn over them: invaders first, then bombs. Taken
  // from what the game drew, since a bomb may cover an invader or another bomb; what it
  // drew is checked against the facts first.
  const drawn = cellItems(await c.cellsDrawn(hitAt));
  const at = ([name, x, y]) => `${name} ${x},${y}`;
  c.expect(drawn.length >= 2 && at(drawn[0]) === at(['explosion', EXPLOSION_X, EXPLOSION_Y]) &&
    at(drawn[1]) === at(['ship', SHIP_START_X, SHIP_Y]),
  `the hit frame drew ${drawn.slice(0, 2).map(at)}, wanted the explosion ship.explosion_offset up and left of the ` +
    `ship at ship.start_x ${SHIP_START_X}, ship.y ${SHIP_Y}, then the ship`);
  const invaders = drawn.slice(2, 2 + FRAMES_PER_STEP);
  const [x0, y0] = invaders.length ? invaders[0].slice(1) : [0, 0];
  c.expect(invaders.map(at).join() === formationAt(x0, y0).map(at).join(),
    `the hit frame's invaders, none shot yet, are not formation.rows ${ROWS} x formation.columns ${COLUMNS} ` +
    `formation.pitch ${PITCH} apart from the first at ${x0},${y0}: ${invaders.map(at)}`);
  c.expect(drawn.slice(2 + FRAMES_PER_STEP).every(([name]) => name === 'invader'),
    `after the invaders the hit frame drew more than bombs: ${drawn.slice(2 + FRAMES_PER_STEP).map(at)}`);
  c.expectPicture('explosion', boom, drawn, `what the game drew: ${drawn.length} cells`);

  const pause = (await c.pauses()).find((p) => p.frame === hitAt);
  c.expect(pause && pause.framesThen === hitAt && pause.same,
    `half-way through the restart pause the canvas did not show the explosion: ${JSON.stringify(pause)}`);
  const fresh = await c.pixels(hitAt + 1, 'next wave');
  expectWaveStart(c, 'next wave', fresh, await c.cellsDrawn(hitAt + 1));
  const held = c.frames[hitAt].t - c.frames[hitAt - 1].t;
  c.note(`explosion held ${held.toFixed(1)} ms`);
  c.expect(held >= HOLD_MS, `the next wave came ${held.toFixed(1)} ms after the explosion; the pause is ` +
    `timing.restart_pause_ms`);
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
  c.expect(text.includes(ENDED) && text.includes('Play again'), `the page does not say how to play again: ${JSON.stringify(text)}`);
  c.expectNoProblems();
}

async function casePlayOffline(c) {
  // Once loaded, the game needs no network: cut off from it, its server gone, it plays
  // on and ends as ever. Loaded means its worker has kept the build too, or the worker's
  // own fetches fail under the cut.
  await c.start();
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  await c.workerReady();
  await c.offline(true);
  await c.stopServer();
  const cut = (await c.update()).length;
  await c.waitFrames('60 frames offline', (f) => f.length >= cut + 60, { frames: 70 });
  const down = await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  await c.update();
  c.expect(c.frames.length === down + 1,
    `offline, Escape went down at frame ${down}; the last frame was ${c.frames.length}, wanted ${down + 1}`);
  c.expectNoProblems();
}

module.exports = {
  first_frame: caseFirstFrame,
  hold_right: holdToEdge('ArrowRight', SHIP_MAX_X),
  hold_left: holdToEdge('ArrowLeft', SHIP_MIN_X),
  hold_right_scripted: holdToEdge('ArrowRight', SHIP_MAX_X, 'page'),
  fire: caseFire,
  bomb_hit_restart: caseBombHitRestart,
  quit_escape: caseQuitEscape,
  play_offline: casePlayOffline,
};
