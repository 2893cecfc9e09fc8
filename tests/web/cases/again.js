// After Escape, Play again: focused, so that Enter or Space takes it, a tap on a touch
// screen; each starts a fresh game at once, with no network too once the worker has it.
'use strict';

const { Failure, START_TIMEOUT_S } = require('../harness/run');
const { SHIP_START_X, ENDED, expectWaveStart, onlyShip, waitEnded } = require('../harness/game');
const { DEVICES } = require('../harness/browser');

async function theButton(c) {
  return c.page.evaluate(() => {
    const b = document.getElementById('again');
    const box = b.getBoundingClientRect();
    return {
      text: b.textContent, shown: !b.hidden && box.width > 0 && box.height > 0,
      inView: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
      focus: document.activeElement?.id, status: document.getElementById('status').textContent,
      controls: getComputedStyle(document.getElementById('controls')).display,
    };
  });
}

/** Ends the game with Escape, takes Play again by `take` ('Enter', 'Space' or 'tap') and
 * checks that a fresh game starts and plays; offline: with the network and the server
 * gone before the end. */
function playAgain({ take, device, offline = false }) {
  return async (c) => {
    await c.start({ device, keep: [1] });
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    c.expect(!(await theButton(c)).shown, 'Play again shows while the game runs');
    if (offline) {
      await c.workerReady();
      await c.offline(true);
      await c.stopServer();
    }
    await c.keyDown('Escape');
    await c.keyUp('Escape');
    await waitEnded(c);
    const ended = await theButton(c);
    c.expect(ended.shown && ended.inView && ended.text === 'Play again',
      `after the end Play again is not in view: ${JSON.stringify(ended)}`);
    c.expect(ended.focus === 'again', `after the end the focus is on ${ended.focus}, not Play again`);
    c.expect(ended.status === ENDED && ended.controls === 'none',
      `after the end the lines under the game are not the end's: ${JSON.stringify(ended)}`);

    await c.page.evaluate(() => { window.__endedPage = true; });
    const action = take === 'tap' ? async () => {
      const { x, y } = await c.centre('#again');
      await c.touchStart(1, x, y);
      await c.touchEnd(1);
    } : () => c.page.keyboard.press(take);
    await Promise.all([
      c.page.waitForNavigation({ waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 }),
      action(),
    ]).catch((e) => {
      throw new Failure(`${take} on Play again started no new game: ${e.message}`);
    });
    c.expect(await c.page.evaluate(() => window.__endedPage === undefined), 'the page of the ended game is still up');

    // A fresh game: its first frame, then the ship under the keys.
    c.frames = [];
    await c.waitFrames('the new game\'s second frame', (f) => f.length >= 2);
    expectWaveStart(c, 'the new game\'s first frame', await c.pixels(1, 'new game first frame'), await c.cellsDrawn(1));
    const again = await theButton(c);
    c.expect(!again.shown && again.status === '' && again.controls !== 'none' && again.focus === 'canvas',
      `the new game's page is not as a game's: ${JSON.stringify(again)}`);
    await c.keyDown('ArrowRight');
    await c.waitFrames('the ship moving right in the new game',
      (f) => onlyShip(f[f.length - 1]) !== null && onlyShip(f[f.length - 1]) > SHIP_START_X);
    await c.keyUp('ArrowRight');
    c.expectNoProblems();
  };
}

module.exports = {
  play_again_enter: playAgain({ take: 'Enter' }),
  play_again_space: playAgain({ take: 'Space' }),
  play_again_tap: playAgain({ take: 'tap', device: DEVICES.phone }),
  play_again_offline: playAgain({ take: 'Enter', offline: true }),
};
