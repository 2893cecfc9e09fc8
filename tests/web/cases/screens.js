// The game on screens of every shape: the whole canvas in view at the scale it is owed,
// 4:3 and sharp, the page never scrolling, and on touch screens the buttons where the
// thumbs are; turning a phone or resizing a window mid-game fits it again at once.
'use strict';

const { Failure, withTimeout, STATE_TIMEOUT_S } = require('../harness/run');
const { WIDTH, HEIGHT, waitEnded } = require('../harness/game');
const { readPng, sharpness } = require('../harness/sheet');
const { DEVICES } = require('../harness/browser');
const input = require('../harness/input');

// Where the canvas is but a fraction, the page leaves no more than this beside what it
// shows, on the side that sets the size (the page's edge, the safe area).
const FRACTION_EDGE = 16;
const MIN_BUTTON = 48;
const BIG_DESKTOP = { ...DEVICES.desktop, width: 1920, height: 1080 };
const MIDDLE_DESKTOP = { ...DEVICES.desktop, width: 1000, height: 700 };
const SMALL_DESKTOP = { ...DEVICES.desktop, width: 600, height: 500 };
// A split screen's half, a small laptop's docked window: the game still whole, no scrolling.
const TINY_DESKTOP = { ...DEVICES.desktop, width: 400, height: 300 };

async function settle(page) {
  // A new size reaches the page's script in the browser's next rendering steps.
  await withTimeout(page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),
    STATE_TIMEOUT_S, 'two animation frames');
}

async function measure(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const b = el.getBoundingClientRect();
      return { x: b.x, y: b.y, w: b.width, h: b.height, right: b.right, bottom: b.bottom };
    };
    const root = document.documentElement;
    const before = [scrollX, scrollY];
    scrollTo(40, 60);
    const scrolled = [scrollX, scrollY];
    scrollTo(0, 0);
    const full = document.getElementById('fullscreen');
    // What the page shows in its flow: the game, its lines, its buttons.
    const shown = ['canvas', 'controls', 'status', 'again', 'move', 'shoot'].map((id) => box(document.getElementById(id)))
      .filter((b) => b.w > 0 || b.h > 0);
    const content = {
      w: Math.max(...shown.map((b) => b.right)) - Math.min(...shown.map((b) => b.x)),
      h: Math.max(...shown.map((b) => b.bottom)) - Math.min(...shown.map((b) => b.y)),
    };
    return {
      canvas: box(document.getElementById('canvas')),
      buttons: Object.fromEntries([...document.querySelectorAll('.pad button')].map((b) => [b.dataset.key, box(b)])),
      full: document.fullscreenEnabled ? box(full) : null,
      again: box(document.getElementById('again')),
      status: box(document.getElementById('status')),
      statusText: document.getElementById('status').textContent,
      rendering: getComputedStyle(document.getElementById('canvas')).imageRendering,
      controls: document.getElementById('controls').textContent,
      view: [innerWidth, innerHeight], document: [root.scrollWidth, root.scrollHeight], before, scrolled,
      content, ratio: devicePixelRatio,
    };
  });
}

const NO_INSETS = { top: 0, right: 0, bottom: 0, left: 0 };
const inside = (b, w, h, safe = NO_INSETS) =>
  b.x >= safe.left && b.y >= safe.top && b.right <= w - safe.right + 0.01 && b.bottom <= h - safe.bottom + 0.01;
const apart = (a, b) => a.right <= b.x || b.right <= a.x || a.bottom <= b.y || b.bottom <= a.y;
const round = (b) => Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v * 100) / 100]));

/** The page as it should be on this screen: `want` says the layout (portrait, landscape,
 * or none for the keyboard), the scale (a whole number, or 'width'/'height' for the
 * largest fraction, which fills that side) and the screen's safe area (its insets). */
function expectFits(c, m, viewport, want, label) {
  const { width: w, height: h } = viewport;
  const { canvas } = m;
  const safe = want.safe || NO_INSETS;
  const say = (text) => `${label}: ${text} (canvas ${JSON.stringify(round(canvas))} on ${w}x${h})`;
  c.expect(inside(canvas, w, h, safe), say('the canvas is not all in view, in the safe area'));
  c.expect(Math.abs(canvas.w * 3 - canvas.h * 4) < 0.05, say('the canvas is not 4:3'));
  if (typeof want.scale === 'number') {
    c.expect(canvas.w === WIDTH * want.scale && canvas.h === HEIGHT * want.scale, say(`not ${want.scale}x`));
  } else {
    // One more block of 4x3 device pixels (the least the canvas can grow by, sharp), and
    // the game with its lines and buttons would not fit that way.
    const [room, used, block] = want.scale === 'width'
      ? [w - safe.left - safe.right, m.content.w, 4 / m.ratio] : [h - safe.top - safe.bottom, m.content.h, 3 / m.ratio];
    c.expect(canvas.w < WIDTH && used + block > room - 2 * FRACTION_EDGE,
      say(`not the largest fraction that fits: the page uses ${used} of its ${room} px ${want.scale}`));
  }
  c.expect(m.rendering === 'pixelated', say(`image-rendering ${m.rendering}`));
  c.expect(m.view[0] === w && m.view[1] === h && m.document[0] <= w && m.document[1] <= h,
    say(`the page is ${m.document} in a window of ${m.view}: wider or taller than the screen`));
  c.expect(m.scrolled.join() === '0,0' && m.before.join() === '0,0', say(`the page scrolls to ${m.scrolled}`));
  if (m.full) {
    c.expect(m.full.w > 0 && inside(m.full, w, h, safe) && apart(m.full, canvas),
      say('the Full screen button is not beside the game'));
  }

  const { left, right, fire } = m.buttons;
  if (!want.layout) {
    c.expect([left, right, fire].every((b) => b.w === 0 && b.h === 0), say('touch buttons show on a keyboard screen'));
    c.expect(['Left', 'Right', 'Space', 'Escape'].every((k) => m.controls.includes(k)),
      say(`the controls line does not name the keys: ${m.controls}`));
    return;
  }
  for (const [name, b] of Object.entries(m.buttons)) {
    c.expect(b.w >= MIN_BUTTON && b.h >= MIN_BUTTON && inside(b, w, h, safe) && apart(b, canvas),
      say(`the ${name} button ${JSON.stringify(round(b))} is not a thumb's size, in view, beside the game`));
  }
  c.expect(apart(left, right) && apart(right, fire) && apart(left, fire) && left.right <= right.x &&
    right.x - left.right < MIN_BUTTON, say('Left and Right are not side by side, or overlap Fire'));
  if (want.layout === 'portrait') {
    c.expect([left, right, fire].every((b) => b.y >= canvas.bottom) && fire.x >= right.right,
      say('the buttons are not under the game, Left and Right before Fire'));
  } else {
    c.expect(right.right <= canvas.x && fire.x >= canvas.right, say('the buttons are not either side of the game'));
  }
  c.expect(['Left', 'Right', 'Fire'].every((k) => m.controls.includes(k)),
    say(`the controls line does not say what the buttons do: ${m.controls}`));
}

/** The buttons' names as a screen reader hears them. */
async function expectNamed(c, names) {
  const tree = await c.page.accessibility.snapshot();
  const found = [];
  const walk = (node) => {
    if (node.role === 'button') found.push(node.name);
    for (const child of node.children || []) walk(child);
  };
  walk(tree);
  c.expect(names.every((n) => found.includes(n)), `the page's buttons are named ${JSON.stringify(found)}, wanted ${names}`);
}

/** A screenshot shows the canvas sharp at its scale: where each game pixel is a whole
 * block of device pixels, exactly those; elsewhere each device pixel a copy of a game
 * pixel next to the one under it, never a blend. */
async function expectSharp(c, canvas, label) {
  await settle(c.page);
  const m = await measure(c.page);
  const shot = readPng(Buffer.from(await c.page.screenshot({ type: 'png' })));
  const ratio = m.ratio;
  const [w, h] = [Math.round(m.canvas.w * ratio), Math.round(m.canvas.h * ratio)];
  const [x0, y0] = [Math.round(m.canvas.x * ratio), Math.round(m.canvas.y * ratio)];
  const best = sharpness(shot, canvas, x0, y0, w, h);
  if (best.bad === 0) {
    c.note(`${label}: the canvas shows sharp, ${w}x${h} device pixels at ${best.x},${best.y}`);
    return;
  }
  c.kept.push([`${label} screenshot`, shot.pixels, shot.width, shot.height]);
  throw new Failure(`${label}: the screenshot does not show the canvas sharp at ${w}x${h} device pixels:` +
    ` at best ${best.bad} device pixels are not a game pixel under them (near ${x0},${y0})`);
}

/** Ends the game; the page, now with Play again where the controls line was, must still
 * fit the screen. Returns the canvas as it is. */
async function endGame(c) {
  await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  await settle(c.page);
  const m = await measure(c.page);
  const [w, h] = m.view;
  c.expect(m.document[0] <= w && m.document[1] <= h && m.scrolled.join() === '0,0',
    `after the end the page is ${m.document} in a window of ${m.view}, scrolling to ${m.scrolled}`);
  c.expect(m.again && m.again.w > 0 && inside(m.again, w, h) && apart(m.again, m.canvas),
    `after the end Play again ${JSON.stringify(m.again && round(m.again))} is not in view beside the game`);
  // The end's longer line must not run under a button or the game.
  const others = { canvas: m.canvas, 'Play again': m.again, ...m.buttons, ...(m.full ? { 'Full screen': m.full } : {}) };
  for (const [name, b] of Object.entries(others)) {
    c.expect(b.w === 0 || apart(m.status, b), `after the end the status line ${JSON.stringify(round(m.status))}` +
      ` ("${m.statusText}") runs over ${name} ${JSON.stringify(round(b))}`);
  }
  return c.pixels('canvas', 'canvas');
}

function screen(device, want) {
  return async (c) => {
    await input.start(c, { device, safeArea: want.safe });
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    await settle(c.page);
    const m = await measure(c.page);
    c.note(`canvas ${JSON.stringify(round(m.canvas))}, buttons ${JSON.stringify(Object.values(m.buttons).map(round))}`);
    expectFits(c, m, device, want, `${device.width}x${device.height}`);
    await expectNamed(c, [...(want.layout ? ['Left', 'Right', 'Fire'] : []), ...(m.full ? ['Full screen'] : [])]);
    await expectSharp(c, await endGame(c), `${device.width}x${device.height} at ratio ${m.ratio}`);
    c.expectNoProblems();
  };
}

/** Mid-game, one screen after another: each fits at once, and the game plays on. */
function changing(steps, last) {
  return async (c) => {
    await input.start(c, { device: steps[0][0] });
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    await c.page.evaluate(() => { window.__sameDocument = true; });
    for (const [device, want] of steps) {
      await c.emulate(device);
      await settle(c.page);
      const m = await measure(c.page);
      const label = `turned or resized to ${device.width}x${device.height}`;
      expectFits(c, m, device, want, label);
      const n = c.frames.length + 10;
      await c.waitFrames(`${label}: the game playing on`, (f) => f.length >= n, { frames: 40 });
      c.expect(await c.page.evaluate(() => window.__sameDocument === true), `${label}: the page was loaded again`);
      if (want.layout) {
        const f = input.fingers(c);
        await input.act(c, `${label}: finger on Right`, () => f.put(1, '[data-key="right"]'), ['keydown 39']);
        await input.act(c, `${label}: lifted`, () => f.lift(1), ['keyup 39']);
      }
    }
    await expectSharp(c, await endGame(c), `last at ${last}`);
    c.expectNoProblems();
  };
}

const landscape = (device) => ({ ...device, width: device.height, height: device.width, landscape: true });
const PORTRAIT = { layout: 'portrait', scale: 'width' };
const LANDSCAPE = { layout: 'landscape', scale: 'height' };

module.exports = {
  screen_phone_portrait: screen(DEVICES.phone, PORTRAIT),
  screen_phone_landscape: screen(landscape(DEVICES.phone), LANDSCAPE),
  screen_small_phone: screen(DEVICES.small_phone, PORTRAIT),
  screen_small_phone_landscape: screen(landscape(DEVICES.small_phone), { layout: 'landscape', scale: 'width' }),
  // A notch and a home bar, the phone turned: nothing of the game or its buttons under them.
  screen_notched_landscape: screen(landscape(DEVICES.phone), { ...LANDSCAPE, safe: { top: 0, right: 47, bottom: 21, left: 47 } }),
  screen_tablet: screen(DEVICES.tablet, { layout: 'portrait', scale: 1 }),
  screen_desktop_big: screen(BIG_DESKTOP, { scale: 2 }),
  screen_desktop: screen(DEVICES.desktop, { scale: 1 }),
  screen_desktop_tiny: screen(TINY_DESKTOP, { scale: 'height' }),
  screen_rotate: changing([[DEVICES.phone, PORTRAIT], [landscape(DEVICES.phone), LANDSCAPE], [DEVICES.phone, PORTRAIT]],
    'portrait'),
  screen_resize: changing([[DEVICES.desktop, { scale: 1 }], [BIG_DESKTOP, { scale: 2 }], [MIDDLE_DESKTOP, { scale: 1 }],
    [SMALL_DESKTOP, { scale: 'height' }]], `${SMALL_DESKTOP.width}x${SMALL_DESKTOP.height}`),
};
