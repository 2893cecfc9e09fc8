// The page as the web's own auditors judge it: Lighthouse on a phone and a desktop, axe
// in play and after the end, no layout shift at load, every control by keyboard with a
// ring where the focus is, and Back bringing the running game back from the cache.
'use strict';

const fs = require('fs');
const path = require('path');
const { withTimeout, resolve, START_TIMEOUT_S, STATE_TIMEOUT_S, POLL_MS } = require('../harness/run');
const { lighthouse, shown } = require('../harness/lighthouse');
const { SHIP_START_X, onlyShip, departures, waitEnded } = require('../harness/game');
const { DEVICES } = require('../harness/browser');

// Lighthouse's categories that are the page's own to get right; performance depends on the
// machine, so it is only written down (tools/bench.sh web keeps it).
const ASSERTED = ['accessibility', 'best-practices', 'seo'];
// Lighthouse's own mobile screen: a mid-range phone.
const LIGHTHOUSE_PHONE = { width: 412, height: 823, deviceScaleFactor: 1.75, isMobile: true, hasTouch: true, landscape: false };
// Rules of WCAG 2.2 up to AA, and axe's best practices.
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa', 'best-practice'];
// Frames the game draws before the shifts are read: the first frame is where the page
// used to jump.
const SETTLE_FRAMES = 10;

/** One Lighthouse run of the profile, all four categories: each score noted, the failed
 * audits of the asserted ones named. */
function lighthouseCase(profile) {
  return async (c) => {
    await c.startServer();
    await c.startBrowser();
    const { lhr, report, seconds } = await lighthouse(c.browser, c.url, profile, ['performance', ...ASSERTED]);
    c.note(`Lighthouse ${lhr.lighthouseVersion} ${profile} in ${seconds.toFixed(1)} s, ${lhr.environment.hostUserAgent}`);
    fs.mkdirSync(c.args.out, { recursive: true });
    fs.writeFileSync(path.join(c.args.out, `lighthouse-${profile}.json`), report);
    for (const id of ['performance', ...ASSERTED]) c.note(`${profile} ${id} ${shown(lhr.categories[id].score)}`);
    const failed = [];
    for (const id of ASSERTED) {
      const category = lhr.categories[id];
      if (category.score === 1) continue;
      const below = category.auditRefs.filter((r) => r.weight > 0 && lhr.audits[r.id].score !== null &&
        lhr.audits[r.id].score < 1).map((r) => `${r.id} (${lhr.audits[r.id].title})`);
      failed.push(`${id} ${shown(category.score)}: ${below.join(', ')}`);
    }
    const errored = Object.values(lhr.audits).filter((a) => a.scoreDisplayMode === 'error').map((a) => a.id);
    if (errored.length) c.note(`audits that errored (${errored.length}): ${errored.join(' ')}`);
    c.expect(failed.length === 0, `Lighthouse ${profile}: ${failed.join('; ')}`);
    // Every request the page made, the browser's own for /favicon.ico too; robots.txt is
    // Lighthouse's own question of the origin's root, which a site in a folder has no say in.
    const missing = c.serverLog.join('').split('\n')
      .filter((line) => /" [45]\d\d /.test(line) && !/"GET \/robots\.txt /.test(line));
    c.expect(c.serverLog.join('').includes('"GET /favicon.ico HTTP/1.1" 200'),
      'the browser did not get /favicon.ico: the check of failed requests proves less than it says');
    c.expect(missing.length === 0, `requests of the page failed:\n  ${missing.join('\n  ')}`);
  };
}

// --- layout shift -------------------------------------------------------------------------

/** Each layout shift the page goes through from its start, as the browser counts them. */
function watchShifts() {
  window.__shifts = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__shifts.push({
        value: e.value, t: e.startTime, input: e.hadRecentInput,
        sources: e.sources.map((s) => s.node?.id || s.node?.nodeName || '?'),
      });
    }
  }).observe({ type: 'layout-shift', buffered: true });
}

const turned = (d) => ({ ...d, width: d.height, height: d.width, landscape: !d.landscape });
const SHIFT_SCREENS = [
  { name: 'phone, CPU slowed 4x', device: LIGHTHOUSE_PHONE, cpu: 4 },
  { name: 'phone again, from the worker, CPU slowed 4x', device: LIGHTHOUSE_PHONE, cpu: 4 },
  { name: 'desktop 800x560', device: { ...DEVICES.desktop, width: 800, height: 560 } },
  { name: 'desktop 1920x1080', device: { ...DEVICES.desktop, width: 1920, height: 1080 } },
  // And every other screen the suite knows, each way up.
  ...Object.entries(DEVICES).filter(([name]) => name !== 'desktop').flatMap(([name, device]) => [
    { name, device }, { name: `${name} turned`, device: turned(device) }]),
];

async function caseLayoutShift(c) {
  // From the first paint to frames into the game: nothing moves.
  await c.startServer();
  await c.startBrowser();
  for (const screen of SHIFT_SCREENS) {
    await c.openPage({ device: screen.device, pixels: false });
    await c.page.evaluateOnNewDocument(watchShifts);
    if (screen.cpu) await (await c.cdp()).send('Emulation.setCPUThrottlingRate', { rate: screen.cpu });
    c.frames = [];
    await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
    await c.waitFrames(`frame ${SETTLE_FRAMES}`, (f) => f.length >= SETTLE_FRAMES);
    const seen = await c.page.evaluate(() => ({
      shifts: window.__shifts,
      canvas: document.getElementById('canvas').getBoundingClientRect().width,
      shown: getComputedStyle(document.getElementById('game')).visibility,
    }));
    const total = seen.shifts.reduce((sum, s) => sum + s.value, 0);
    c.note(`${screen.name}: layout shift ${total} (${seen.shifts.length}), the game ${seen.canvas} px wide`);
    c.expect(seen.shown === 'visible', `${screen.name}: the game is still hidden (${seen.shown})`);
    c.expect(seen.shifts.length === 0, `${screen.name}: the page shifted by ${total} at load: ${JSON.stringify(seen.shifts)}`);
    await c.page.close();
  }
  c.expectNoProblems();
}

// --- axe ---------------------------------------------------------------------------------

async function axe(c, when) {
  const source = fs.readFileSync(resolve('axe-core/axe.min.js'), 'utf8');
  // Through the protocol, which the page's Content-Security-Policy does not cover.
  await c.page.evaluate(source);
  const result = await withTimeout(c.page.evaluate((tags) => window.axe.run(document, {
    runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
  }).then((r) => ({
    version: window.axe.version,
    violations: r.violations.map((v) => `${v.id} (${v.impact}): ${v.help}, at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    passes: r.passes.length,
  })), AXE_TAGS), STATE_TIMEOUT_S, `axe ${when}`);
  c.note(`axe ${result.version} ${when}: ${result.passes} rules pass, ${result.violations.length} violations`);
  c.expect(result.violations.length === 0, `axe ${when}:\n  ${result.violations.join('\n  ')}`);
}

/** Where the end's line and Play again are, in the document and on screen. */
async function endOrder(c, when) {
  const at = await c.page.evaluate(() => {
    const status = document.getElementById('status');
    const again = document.getElementById('again');
    const [s, a] = [status.getBoundingClientRect(), again.getBoundingClientRect()];
    return {
      statusFirst: !!(status.compareDocumentPosition(again) & Node.DOCUMENT_POSITION_FOLLOWING),
      status: { top: s.top, bottom: s.bottom, left: s.left }, again: { top: a.top, bottom: a.bottom, left: a.left },
    };
  });
  // Read as a page is: top to bottom.
  const below = at.again.top >= at.status.bottom - 0.5;
  c.expect(at.statusFirst === below, `${when}: Play again and its line are in one order in the document ` +
    `and in another on screen: ${JSON.stringify(at)}`);
}

function axeCase(device) {
  return async (c) => {
    await c.start({ device });
    await c.waitFrames('the second frame', (f) => f.length >= 2);
    await axe(c, 'in play');
    await c.keyDown('Escape');
    await c.keyUp('Escape');
    await waitEnded(c);
    await axe(c, 'after the end');
    await endOrder(c, 'after the end');
    if (device.isMobile) {
      await c.rotate();
      await settleFrames(c);
      await axe(c, 'after the end, turned');
      await endOrder(c, 'after the end, turned');
    }
    c.expectNoProblems();
  };
}

async function settleFrames(c) {
  await withTimeout(c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),
    STATE_TIMEOUT_S, 'two animation frames');
}

// --- the keyboard ----------------------------------------------------------------------------

/** The focused element and whether a ring shows around it: an outline of at least 2 px
 * that is not the page's black. */
async function focusRing(c) {
  return c.page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return {
      id: el.id || el.tagName, visible: el.matches(':focus-visible'),
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 && style.outlineColor !== 'rgb(0, 0, 0)',
      full: document.fullscreenElement?.id || null, pressed: document.getElementById('fullscreen').getAttribute('aria-pressed'),
    };
  });
}

async function expectFocus(c, id, when) {
  const f = await focusRing(c);
  c.expect(f.id === id && f.visible && f.ring, `${when}: the focus is on ${f.id}, wanted ${id} with a ring: ${JSON.stringify(f)}`);
  return f;
}

async function waitFull(c, on, when) {
  await withTimeout(c.page.waitForFunction((want) => !!document.fullscreenElement === want &&
    document.getElementById('fullscreen').getAttribute('aria-pressed') === String(want),
  { timeout: STATE_TIMEOUT_S * 1000, polling: POLL_MS }, on), STATE_TIMEOUT_S + 5, when);
}

async function caseKeyboard(c) {
  // Tab reaches every control in order, each with its ring; Space and the arrows stay the
  // game's while it plays, wherever the focus is; Enter takes Full screen.
  await c.start({ probes: ['shot'] });
  await c.waitFrames('the second frame', (f) => f.length >= 2);
  await expectFocus(c, 'canvas', 'at load');
  await c.page.keyboard.press('Tab');
  await expectFocus(c, 'fullscreen', 'Tab in play');
  await c.page.keyboard.down('Shift');
  await c.page.keyboard.press('Tab');
  await c.page.keyboard.up('Shift');
  await expectFocus(c, 'canvas', 'Shift+Tab in play');
  await c.page.keyboard.press('Tab');

  // On Full screen: the arrows move the ship, Space fires, and neither presses it.
  const from = c.frames.length;
  await c.keyDown('ArrowRight');
  await c.waitFrames('the ship moving right', (f) => onlyShip(f[f.length - 1]) > SHIP_START_X);
  await c.keyUp('ArrowRight');
  await c.keyDown('Space');
  await c.waitFrames('a shot', (f) => departures(c, f.slice(from)).length > 0);
  await c.keyUp('Space');
  let f = await expectFocus(c, 'fullscreen', 'after the arrows and Space on Full screen');
  c.expect(f.full === null && f.pressed === 'false', `Space on Full screen in play pressed it: ${JSON.stringify(f)}`);

  // Enter takes it, and gives the keys back to the game.
  await c.page.keyboard.press('Enter');
  await waitFull(c, true, 'Enter on Full screen to fill the screen');
  f = await focusRing(c);
  c.expect(f.id === 'canvas', `after Full screen the focus is on ${f.id}, not the game`);
  await c.page.keyboard.press('Tab');
  await expectFocus(c, 'fullscreen', 'Tab in full screen');
  await c.page.keyboard.press('Enter');
  await waitFull(c, false, 'Enter on Full screen to leave it');

  // After the end: Play again, then Full screen, which Space presses now.
  await c.page.focus('#canvas');
  await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  await expectFocus(c, 'again', 'after the end');
  await c.page.keyboard.press('Tab');
  await expectFocus(c, 'fullscreen', 'Tab after the end');
  await c.page.keyboard.press('Space');
  await waitFull(c, true, 'Space on Full screen after the end');
  await c.page.keyboard.press('Enter');
  await waitFull(c, false, 'Enter on Full screen after the end');
  await c.page.keyboard.down('Shift');
  await c.page.keyboard.press('Tab');
  await c.page.keyboard.up('Shift');
  await expectFocus(c, 'again', 'Shift+Tab after the end');
  c.expectNoProblems();
}

// --- back and forward ----------------------------------------------------------------------

async function caseBackForward(c) {
  // Away and Back with an arrow held: the same page, from the cache, its game going on
  // with no key held, and the keys still the game's.
  await c.startServer();
  await c.startBrowser();
  await c.openPage();
  await c.page.evaluateOnNewDocument(() => {
    window.__shows = [];
    window.addEventListener('pageshow', (e) => window.__shows.push(e.persisted));
  });
  const session = await c.cdp();
  await session.send('Page.enable');
  const notCached = [];
  session.on('Page.backForwardCacheNotUsed', (e) => notCached.push(
    e.notRestoredExplanations.map((x) => `${x.reason} (${x.type})`).join(', ')));
  await c.page.goto(c.url, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  await c.waitFrames('the tenth frame', (f) => f.length >= 10);
  await c.page.evaluate(() => { window.__samePage = true; });
  await c.keyDown('ArrowRight');
  await c.waitFrames('the ship moving right', (f) => onlyShip(f[f.length - 1]) > SHIP_START_X);

  await c.page.goto(`${c.url}manifest.json`, { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 });
  await c.keyUp('ArrowRight');  // let go away from the game, as a player would
  await withTimeout(c.page.goBack({ waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 }), START_TIMEOUT_S, 'Back');
  c.expect(notCached.length === 0, `Back did not restore the page from the cache: ${notCached.join('; ')}`);
  const back = await c.page.evaluate(() => ({ same: window.__samePage === true, shows: window.__shows }));
  c.expect(back.same && back.shows.join() === 'false,true',
    `Back gave another page, not the one left: ${JSON.stringify(back)}`);

  // The game goes on where it was: frames come, and the ship stands still.
  await c.update();
  const at = c.frames.length;
  await c.waitFrames('frames after Back', (f) => f.length >= at + 30);
  const xs = new Set(c.frames.slice(at).map(onlyShip));
  c.expect(xs.size === 1 && !xs.has(null), `after Back the ship moves with no key held: at ${[...xs]}`);
  const [x] = xs;
  await c.keyDown('ArrowLeft');
  await c.waitFrames('the ship moving left after Back', (f) => onlyShip(f[f.length - 1]) < x);
  await c.keyUp('ArrowLeft');
  c.expectNoProblems();
}

module.exports = {
  lighthouse_mobile: lighthouseCase('mobile'),
  lighthouse_desktop: lighthouseCase('desktop'),
  layout_shift: caseLayoutShift,
  axe_desktop: axeCase(DEVICES.desktop),
  axe_phone: axeCase(DEVICES.phone),
  keyboard: caseKeyboard,
  back_forward: caseBackForward,
};
