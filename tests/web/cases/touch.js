// The game played with fingers on a phone's buttons, as real touch points through CDP:
// each button holds its key exactly as the keyboard does, and nothing is ever left held.
'use strict';

const { sleep } = require('../harness/run');
const {
  SHIP_MIN_X, SHIP_MAX_X, SHIP_SPEED, SHOT_START_Y, SHOT_SPEED, SHOT_FLIGHT_FRAMES, SHOT_PERIOD_FRAMES, SHOT_PERIOD_FACTS,
  KEY_LAG_FRAMES, onlyShip, departures,
} = require('../harness/game');
const { DEVICES } = require('../harness/browser');
const input = require('../harness/input');

const LEFT = '[data-key="left"]';
const RIGHT = '[data-key="right"]';
const FIRE = '[data-key="fire"]';
const DOWN = (k) => `keydown ${k}`;
const UP = (k) => `keyup ${k}`;
// Frames to watch after a key is let go: the ship must not move in any of them.
const STILL_FRAMES = 30;

async function play(c, options = {}) {
  await input.start(c, { device: DEVICES.phone, ...options });
  await c.waitFrames('the second frame', (f) => f.length >= 2);
}

async function toFrame(c, n) {
  await c.waitFrames(`frame ${n}`, (f) => f.length >= n, { frames: n - c.frames.length + 30 });
}

async function shipAtRightEdge(c) {
  await c.waitFrames(`the ship at ship.max_x ${SHIP_MAX_X}`, (f) => onlyShip(f[f.length - 1]) === SHIP_MAX_X);
}

async function followed(c, from) {
  await c.update();
  input.expectShipFollows(c, await input.sdlKeys(c), from, c.frames.length);
}

async function caseHoldRight(c) {
  // A finger held on Right is Right held: the ship steps to the right edge from the
  // second frame after, and stays there until the finger lifts.
  await play(c);
  const f = input.fingers(c);
  await input.scenario(c, async (from) => {
    const start = onlyShip(c.frames[from - 1]);
    const down = await input.act(c, 'finger on Right', () => f.put(1, RIGHT), [DOWN(input.RIGHT)]);
    const edge = down + KEY_LAG_FRAMES + Math.ceil((SHIP_MAX_X - start) / SHIP_SPEED) - 1;
    await toFrame(c, edge + 60);
    await input.act(c, 'finger lifted', () => f.lift(1), [UP(input.RIGHT)]);
    await toFrame(c, c.frames.length + STILL_FRAMES);
    await followed(c, from);
    c.expect(onlyShip(c.frames[edge - 1]) === SHIP_MAX_X && onlyShip(c.frames[edge - 2]) !== SHIP_MAX_X,
      `the finger went down in frame ${down}; the ship reached ${SHIP_MAX_X} elsewhere than in frame ${edge}, ` +
      `stepping ship.speed ${SHIP_SPEED} a frame from ${start}`);
    c.note(`Right held from frame ${down}: ship at ${SHIP_MAX_X} from frame ${edge}`);
  });
  c.expectNoProblems();
}

async function caseMoveAndFire(c) {
  // Two thumbs: one on Fire at the right edge, where no invader is, then one on Left. The
  // ship steps left while it fires, each shot from where the ship is, the second as soon
  // as the first is gone.
  await play(c, { probes: ['shot'] });
  const f = input.fingers(c);
  await input.scenario(c, async (from) => {
    await input.act(c, 'finger on Right', () => f.put(1, RIGHT), [DOWN(input.RIGHT)]);
    await shipAtRightEdge(c);
    await input.act(c, 'finger lifted', () => f.lift(1), [UP(input.RIGHT)]);
    const fire = await input.act(c, 'finger on Fire', () => f.put(2, FIRE), [DOWN(input.SPACE)]);
    await input.act(c, 'second finger on Left', () => f.put(1, LEFT), [DOWN(input.LEFT)]);
    const first = fire + KEY_LAG_FRAMES;
    await toFrame(c, first + SHOT_PERIOD_FRAMES + 1);
    await input.act(c, 'Fire lifted', () => f.lift(2), [UP(input.SPACE)]);
    await input.act(c, 'Left lifted', () => f.lift(1), [UP(input.LEFT)]);
    await followed(c, from);

    const shots = departures(c, c.frames.slice(fire));
    c.expect(shots.length >= 2 && shots[0].n === first && shots[1].n === first + SHOT_PERIOD_FRAMES,
      `Fire went down in frame ${fire}: shots left in frames ${JSON.stringify(shots)}, wanted ${first} and ` +
      `${first + SHOT_PERIOD_FRAMES}: ${SHOT_PERIOD_FACTS}`);
    for (const shot of shots) {
      const ship = onlyShip(c.frames[shot.n - 1]);
      c.expect(shot.x === ship, `frame ${shot.n}: a shot left from x ${shot.x}, the ship was at ${ship}`);
    }
    // The first shot, fired from the edge, climbs out whole.
    for (let i = 0; i < SHOT_FLIGHT_FRAMES; i++) {
      const frame = c.frames[first - 1 + i];
      c.expect(frame.shots.some(([x, y]) => x === shots[0].x && y === SHOT_START_Y - SHOT_SPEED * i),
        `frame ${frame.n}: the first shot is not at ${shots[0].x},${SHOT_START_Y - SHOT_SPEED * i}: from its first ` +
        `y it climbs shot.speed ${SHOT_SPEED} a frame`);
    }
    c.expect(shots[1].x < shots[0].x, `the ship did not move left while firing: shots from ${shots[0].x}, ${shots[1].x}`);
    c.note(`shots left from x ${shots[0].x} in frame ${shots[0].n} and from x ${shots[1].x} in frame ${shots[1].n}`);
  });
  c.expectNoProblems();
}

async function caseSlide(c) {
  // A finger sliding from Left onto Right lets Left go and holds Right; sliding off the
  // buttons onto the game lets go; lifting it there sends nothing more.
  await play(c);
  const f = input.fingers(c);
  await input.scenario(c, async (from) => {
    await input.act(c, 'finger on Left', () => f.put(1, LEFT), [DOWN(input.LEFT)]);
    await toFrame(c, c.frames.length + 8);
    await input.act(c, 'slid onto Right', () => f.slide(1, RIGHT), [UP(input.LEFT), DOWN(input.RIGHT)]);
    await toFrame(c, c.frames.length + 8);
    await input.act(c, 'slid onto the game', () => f.slide(1, '#canvas'), [UP(input.RIGHT)]);
    await toFrame(c, c.frames.length + STILL_FRAMES);
    await input.act(c, 'lifted off the game', () => f.lift(1), []);
    await followed(c, from);
  });
  c.expectNoProblems();
}

async function caseTouchAndKeys(c) {
  // A key stays down while anything holds it: lifting the finger from Left while the
  // arrow is held keeps the ship going, and so does letting the arrow go under a finger.
  await play(c);
  const f = input.fingers(c);
  await input.scenario(c, async (from) => {
    await input.act(c, 'Left arrow down', () => c.page.keyboard.down('ArrowLeft'), [DOWN(input.LEFT)]);
    await input.act(c, 'finger on Left', () => f.put(1, LEFT), []);
    await input.act(c, 'finger lifted', () => f.lift(1), []);
    await input.act(c, 'finger on Left again', () => f.put(1, LEFT), []);
    await input.act(c, 'Left arrow up', () => c.page.keyboard.up('ArrowLeft'), []);
    await toFrame(c, c.frames.length + 5);
    await input.act(c, 'finger lifted', () => f.lift(1), [UP(input.LEFT)]);
    await toFrame(c, c.frames.length + STILL_FRAMES);
    await followed(c, from);
  });
  c.expectNoProblems();
}

// --- ways a held key must let go without a key up or a lifted finger -------------------------

async function hidePage(c) {
  const other = await c.browser.newPage();
  await other.bringToFront();
  await input.untilPage(c, 'the page to be hidden', () => document.hidden);
  await c.page.bringToFront();
  await other.close();
  await input.untilPage(c, 'the page to be shown again', () => !document.hidden);
}

async function loseFocus(c) {
  // Into a frame of the page's own: the window loses the focus but stays in view.
  await c.page.evaluate(() => {
    const frame = document.createElement('iframe');
    document.body.append(frame);
    frame.contentWindow.focus();
  });
  await input.untilPage(c, 'the focus to leave the page', () => document.activeElement.tagName === 'IFRAME');
  await c.page.evaluate(() => {
    document.getElementById('canvas').focus();
    document.querySelector('iframe').remove();
  });
}

function letGo(hold, release, how) {
  return async (c) => {
    // Held from the right edge, the ship steps left until the key is let go, and then
    // stands, with the finger or key still down.
    await play(c, hold === 'key' ? { device: DEVICES.desktop } : {});
    const f = input.fingers(c);
    const press = (id, button, key) => (hold === 'key' ? c.page.keyboard.down(key) : f.put(id, button));
    await input.scenario(c, async (from) => {
      await input.act(c, 'Right held', () => press(1, RIGHT, 'ArrowRight'), [DOWN(input.RIGHT)]);
      await shipAtRightEdge(c);
      await input.act(c, 'Right up', () => (hold === 'key' ? c.page.keyboard.up('ArrowRight') : f.lift(1)),
        [UP(input.RIGHT)]);
      await input.act(c, 'Left held', () => press(2, LEFT, 'ArrowLeft'), [DOWN(input.LEFT)]);
      await toFrame(c, c.frames.length + 3);
      const gone = await input.act(c, how, () => release(c, f), [UP(input.LEFT)]);
      await toFrame(c, c.frames.length + STILL_FRAMES);
      // Still down, it holds nothing; its own release later sends nothing either.
      await input.act(c, 'then let go', async () => {
        if (hold === 'key') await c.page.keyboard.up('ArrowLeft');
        else if (f.isDown(2)) await f.lift(2);
      }, []);
      await followed(c, from);
      const at = onlyShip(c.frames[gone + KEY_LAG_FRAMES - 1]);
      if (at === SHIP_MIN_X) c.note(`the ship had reached ${SHIP_MIN_X} by then: the key events prove it, the ship cannot`);
      c.note(`Left let go in frame ${gone}, the ship stands at ${onlyShip(c.frames[c.frames.length - 1])}`);
    });
    c.expectNoProblems();
  };
}

async function caseNoZoom(c) {
  // Two fingers spreading apart zoom an ordinary phone page; on the game and on its
  // buttons they zoom nothing and scroll nothing.
  await play(c);
  const spread = async (page, { x, y }) => {
    const cdp = await page.createCDPSession();
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    await touch('touchStart', [{ id: 1, x: x - 10, y }]);
    await touch('touchStart', [{ id: 1, x: x - 10, y }, { id: 2, x: x + 10, y }]);
    for (let i = 1; i <= 10; i++) {
      await touch('touchMove', [{ id: 1, x: x - 10 - 6 * i, y: y - 6 * i }, { id: 2, x: x + 10 + 6 * i, y: y + 6 * i }]);
      await sleep(16);
    }
    await touch('touchEnd', [{ id: 1, x: x - 70, y: y - 60 }]);
    await touch('touchEnd', [{ id: 2, x: x + 70, y: y + 60 }]);
    await cdp.detach();
    // The zoom, if any, shows in the browser's next rendering steps.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return page.evaluate(() => ({ scale: visualViewport.scale, scroll: [scrollX, scrollY] }));
  };
  const { width, height, deviceScaleFactor } = DEVICES.phone;
  const plain = await c.browser.newPage();
  await plain.setViewport({ width, height, deviceScaleFactor, isMobile: true, hasTouch: true });
  await plain.setContent('<meta name="viewport" content="width=device-width, initial-scale=1"><p>A page</p>');
  const control = await spread(plain, { x: width / 2, y: height / 2 });
  await plain.close();
  c.expect(control.scale > 1.2, `two fingers apart do not zoom a plain page here (${JSON.stringify(control)}), ` +
    'so the game page proves nothing');
  await c.page.bringToFront();
  for (const where of ['#canvas', '#move', '#controls']) {
    const got = await spread(c.page, await c.centre(where));
    c.expect(got.scale === 1 && got.scroll.join() === '0,0', `two fingers apart on ${where}: ${JSON.stringify(got)}`);
  }
  c.expect(await c.page.evaluate(() => String(getSelection())) === '', 'the fingers selected text');
  c.expectNoProblems();
}

module.exports = {
  touch_hold_right: caseHoldRight,
  touch_move_and_fire: caseMoveAndFire,
  touch_slide: caseSlide,
  touch_and_keys: caseTouchAndKeys,
  touch_cancel: letGo('touch', (c, f) => f.cancel(), 'the touch cancelled'),
  touch_hidden_page: letGo('touch', hidePage, 'the page hidden'),
  touch_lost_focus: letGo('touch', loseFocus, 'the focus lost'),
  keys_hidden_page: letGo('key', hidePage, 'the page hidden'),
  keys_lost_focus: letGo('key', loseFocus, 'the focus lost'),
  touch_no_zoom: caseNoZoom,
};
