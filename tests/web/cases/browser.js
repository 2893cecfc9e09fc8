// What players of browser games expect of the page beyond its controls, where the browser
// offers it: the screen kept awake while the game runs, and a way to full screen.
'use strict';

const { START_TIMEOUT_S } = require('../harness/run');
const { waitEnded } = require('../harness/game');
const { DEVICES } = require('../harness/browser');
const input = require('../harness/input');

/** In the page before its own scripts: every screen wake lock it is granted, kept where
 * the suite can see whether it has been released. */
function watchWakeLocks() {
  const locks = [];
  const request = WakeLock.prototype.request;
  WakeLock.prototype.request = function (...args) {
    return request.apply(this, args).then((lock) => {
      locks.push(lock);
      return lock;
    });
  };
  Object.defineProperty(window, '__kromblaxLocks', { value: locks });
}

async function locks(c) {
  return c.page.evaluate(() => window.__kromblaxLocks.map((l) => (l.released ? 'released' : 'held')));
}

async function caseWakeLock(c) {
  // Held while the game runs; given back when the page is hidden, taken again when it
  // shows, given back for good when the game ends.
  await c.startServer();
  await c.startBrowser();
  await c.openPage({ device: DEVICES.phone });
  await c.page.evaluateOnNewDocument(watchWakeLocks);
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  await input.untilPage(c, 'a wake lock while the game runs', () => window.__kromblaxLocks.filter((l) => !l.released).length === 1);
  const other = await c.browser.newPage();
  await other.bringToFront();
  await input.untilPage(c, 'the page hidden', () => document.hidden);
  c.expect((await locks(c)).join() === 'released', `hidden, the page's wake locks are ${await locks(c)}`);
  await c.page.bringToFront();
  await other.close();
  await input.untilPage(c, 'a wake lock again once the page shows', () => !document.hidden &&
    window.__kromblaxLocks.filter((l) => !l.released).length === 1);
  await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  await input.untilPage(c, 'the wake lock given back when the game ends', () =>
    window.__kromblaxLocks.every((l) => l.released));
  c.expect((await locks(c)).join() === 'released,released', `the page took wake locks ${await locks(c)}`);
  c.expectNoProblems();
}

function fullScreen(device, press) {
  return async (c) => {
    // The button takes the game's own box to full screen and back; the keyboard stays
    // with the game: Space fires and does not press the button again.
    await input.start(c, { device });
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    const state = () => c.page.evaluate(() => ({
      full: document.fullscreenElement ? document.fullscreenElement.id : null,
      pressed: document.getElementById('fullscreen').getAttribute('aria-pressed'),
      focus: document.activeElement ? document.activeElement.id : null,
    }));
    await press(c);
    await input.untilPage(c, 'full screen', () => document.fullscreenElement !== null &&
      document.getElementById('fullscreen').getAttribute('aria-pressed') === 'true');
    let s = await state();
    c.expect(s.full === 'game', `after a press: ${JSON.stringify(s)}`);
    await input.act(c, 'Space in full screen', () => c.page.keyboard.down('Space'), ['keydown 32']);
    await input.act(c, 'Space up', () => c.page.keyboard.up('Space'), ['keyup 32']);
    s = await state();
    c.expect(s.full === 'game' && s.focus === 'canvas', `after Space: ${JSON.stringify(s)}`);
    await press(c);
    await input.untilPage(c, 'full screen left', () => document.fullscreenElement === null &&
      document.getElementById('fullscreen').getAttribute('aria-pressed') === 'false');
    s = await state();
    c.expect(s.focus === 'canvas', `after a second press: ${JSON.stringify(s)}`);
    c.expectNoProblems();
  };
}

async function click(c) {
  await c.page.click('#fullscreen');
}

async function tap(c) {
  const f = input.fingers(c);
  await f.put(9, '#fullscreen');
  await f.lift(9);
}

module.exports = {
  wake_lock: caseWakeLock,
  full_screen_click: fullScreen(DEVICES.desktop, click),
  full_screen_tap: fullScreen(DEVICES.phone, tap),
};
