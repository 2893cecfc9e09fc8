// The page around the game: its title, layout, focus and keys, and how it shows the canvas.
'use strict';

const { Failure, withTimeout, sleep, START_TIMEOUT_S, STATE_TIMEOUT_S } = require('../harness/run');
const { WIDTH, HEIGHT, TITLE, waitEnded } = require('../harness/game');
const { readPng, sharpness } = require('../harness/sheet');

// The test's own room on the page, in CSS pixels each way: more than any window.
const SCROLL_ROOM = 4000;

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
  const shot = readPng(Buffer.from(await c.page.screenshot({ type: 'png' })));
  const [w, h] = [Math.round(WIDTH * ratio), Math.round(HEIGHT * ratio)];
  const [x0, y0] = [Math.round(box.x * ratio), Math.round(box.y * ratio)];
  const best = sharpness(shot, canvas, x0, y0, w, h);
  if (best.bad === 0) {
    c.note(`ratio ${ratio}: the canvas shows sharp at ${best.x},${best.y}`);
    return;
  }
  c.kept.push([`screenshot at ratio ${ratio}`, shot.pixels, shot.width, shot.height]);
  throw new Failure(`at ${ratio} device pixels per CSS pixel the screenshot does not show the canvas sharp:` +
    ` at best ${best.bad} device pixels are not the game pixel under them (near ${x0},${y0})`);
}

/** Makes the page far wider and taller than any window, so that it can scroll both ways:
 * the page itself fits every window, and keys could prove nothing on it as it is. */
async function makeScrollable(c) {
  return c.page.evaluate((size) => {
    const room = document.createElement('div');
    room.id = 'test-room';
    room.style.width = `${size}px`;
    room.style.height = `${size}px`;
    document.body.appendChild(room);
    const before = [scrollX, scrollY];
    scrollTo(40, 60);
    const moved = [scrollX, scrollY];
    scrollTo(0, 0);
    return { before, moved, after: [scrollX, scrollY] };
  }, SCROLL_ROOM);
}

async function caseNoScroll(c) {
  // On a page that can scroll, arrows and Space scroll nothing: while the game loads, in
  // play and after it has ended.
  await c.startServer();
  await c.startBrowser();
  await c.openPage({ viewport: { width: 420, height: 320 } });
  // Hold the game's code back until the keys have been tried on the page alone.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await c.page.setRequestInterception(true);
  c.page.on('request', (r) => {
    if (/\/index\.[0-9a-f]+\.wasm$/.test(r.url())) held.then(() => r.continue());
    else r.continue();
  });
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  const room = await makeScrollable(c);
  c.expect(room.moved[0] > 0 && room.moved[1] > 0 && room.after.join() === '0,0' && room.before.join() === '0,0',
    `the page cannot scroll in this window, so the keys prove nothing: ${JSON.stringify(room)}`);
  const tryKeys = async (when, keys = ['ArrowDown', 'ArrowRight', 'Space', 'ArrowUp', 'ArrowLeft', 'ArrowDown', 'Space']) => {
    for (const key of keys) {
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
  // Space on Play again would play again: on the button the arrows alone, then every key
  // with the focus on the page itself.
  const focus = await c.page.evaluate(() => document.activeElement?.id);
  c.expect(focus === 'again', `after the end the focus is on ${focus}, not Play again`);
  await tryKeys('on Play again', ['ArrowDown', 'ArrowRight', 'ArrowUp', 'ArrowLeft']);
  await c.page.evaluate(() => document.activeElement.blur());
  await tryKeys('after the game ended');
  c.expectNoProblems();
}

module.exports = {
  page: casePage,
  no_scroll: caseNoScroll,
};
