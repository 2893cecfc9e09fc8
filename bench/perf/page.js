/*
What the browser measurements share, on the browser suite's harness (tests/web/harness/):
the site served with the canvas baseline beside it, a page of the game opened as a case
opens it (its own server and Chromium, started as a player's is unless --launcher tests
asks for the suite's flags, the frame hook reading no pixels back), and the
three controls, Left, Right and Fire, pressed by keys, fingers on the page's buttons, the
page's own key events, or the stub gamepad.

  const p = require('./page');
  const args = p.parseArgs(process.argv.slice(2), { seconds: 20, phone: '', ... }, { phone: '390x844' });
  p.start(args);                                   // packages from --modules, cleanup at exit
  const c = await p.openGame('web', '', { device, throttle });   // the page, past its first flip
  const controls = await p.controls(c, 'touch');
  await p.swing(c, seconds, controls);
  await p.close(c);
*/
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const ROOT = path.join(__dirname, '..', '..');
const HARNESS = path.join(ROOT, 'tests', 'web', 'harness');
const { Failure, setModules, stopAll, scratches, removeScratch, sleep } = require(path.join(HARNESS, 'run'));
const { Case } = require(path.join(HARNESS, 'case'));
const { DEVICES } = require(path.join(HARNESS, 'browser'));
const { PAD } = require(path.join(HARNESS, 'hook'));
const { loadCells } = require(path.join(HARNESS, 'sheet'));
const cost = require(path.join(HARNESS, 'cost'));

const FACTS = require(path.join(ROOT, 'tests', 'facts.json'));

// The game shows its first frame this long,
const FIRST_FRAME_HOLD_S = FACTS.timing.first_frame_hold_ms / 1000;
const SETTLE_S = 0.5;            // and then a little more, before the measured window opens
const SWING_S = 1.5;             // the ship is steered one way this long, then the other
// A window that holds the whole page: a canvas partly out of view is drawn less.
const DESKTOP = { width: 1280, height: 1024 };
const BUTTONS = { Left: '[data-key="left"]', Right: '[data-key="right"]', Fire: '[data-key="fire"]' };
const KEYS = { Left: 'ArrowLeft', Right: 'ArrowRight', Fire: 'Space' };
const PAD_BUTTONS = { Left: PAD.LEFT, Right: PAD.RIGHT, Fire: PAD.A };
const STICK = { Left: -1, Right: 1 };

let served = null;
let cells = null;
let player = true;

/** --name value and --flag; defaults say which take a value (not a boolean), bare the
 * value of one given with none (--phone). */
function parseArgs(argv, defaults, bare = {}) {
  const args = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([a-z-]+)$/.exec(argv[i]);
    const key = m && m[1].replace(/-(.)/g, (_, ch) => ch.toUpperCase());
    if (!m || !(key in defaults)) throw new Failure(`unknown argument ${argv[i]}; see the comment at the top of the script`);
    if (typeof defaults[key] === 'boolean') {
      args[key] = true;
    } else if (key in bare && (i + 1 === argv.length || argv[i + 1].startsWith('--'))) {
      args[key] = bare[key];
    } else {
      const v = argv[++i];
      args[key] = typeof defaults[key] === 'number' ? Number(v) : v;
    }
  }
  return args;
}

/** The packages from --modules, the sheet's cells, and everything started stopped at exit. */
function start(args) {
  if (!args.modules) throw new Failure('--modules DIR: the folder npm ci filled for the browser suite');
  setModules(path.resolve(args.modules));
  for (const site of ['index.html', 'sw.js'])
    if (!fs.existsSync(path.join(args.site, site))) throw new Failure(`${args.site} has no ${site}: build it with tools/web.sh build`);
  cells = loadCells(path.join(ROOT, 'assets', 'sample.png'));
  if (!['player', 'tests'].includes(args.launcher)) throw new Failure('--launcher player or tests');
  player = args.launcher === 'player';
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(143));
  process.on('exit', stopAll);
  served = siteRoot(path.resolve(args.site));
}

/** The site's files at /, the canvas baseline at /baseline/ with the sheet and facts it draws by. */
function siteRoot(site) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kromblax-perf-site-'));
  scratches.add(root);
  for (const name of fs.readdirSync(site)) fs.symlinkSync(path.join(site, name), path.join(root, name));
  fs.mkdirSync(path.join(root, 'baseline'));
  fs.copyFileSync(path.join(__dirname, 'canvas_baseline.html'), path.join(root, 'baseline', 'index.html'));
  fs.copyFileSync(path.join(ROOT, 'assets', 'sample.png'), path.join(root, 'baseline', 'sample.png'));
  fs.copyFileSync(path.join(ROOT, 'tests', 'facts.json'), path.join(root, 'baseline', 'facts.json'));
  return root;
}

function device(phone) {
  if (!phone) return null;
  const [width, height] = phone.split('x').map(Number);
  return { ...DEVICES.phone, width, height };
}

/** A page of its own case (server, Chromium), on the device and throttled before it
 * loads, past its first flip. scripts go in before the page's own. */
async function openGame(name, where, { device: screen, throttle = 1, gamepads = false, scripts = [] } = {}) {
  const c = await measuredCase(name, screen);
  await openPage(c, { device: screen, gamepads });
  for (const script of scripts) await c.page.evaluateOnNewDocument(script);
  await load(c, where, throttle);
  return c;
}

/** A case of its own, its server and browser started (a desktop window unless a device
 * is to be emulated; Chromium as a player starts it unless --launcher tests), no page
 * yet. It keeps nothing: a measurement that fails says why. */
async function measuredCase(name, screen) {
  const c = new Case(name, { site: served, out: os.tmpdir() }, cells);
  await c.startServer();
  await c.startBrowser([], { player, ...(screen ? {} : { window: DESKTOP }) });
  return c;
}

/** A page on the device (the desktop window's own without one), the hook reading no pixels. */
async function openPage(c, { device: screen, gamepads = false, context } = {}) {
  await c.openPage({ device: screen, pixels: false, gamepads, context });
}

async function load(c, where, throttle) {
  if (throttle !== 1) await cost.throttle(c, throttle);
  // Chromium's task times count from here.
  await (await c.cdp()).send('Performance.enable');
  await c.page.goto(c.url + where, { waitUntil: 'load' });
  await c.waitFrames('the first frame', (f) => f.length > 0, { seconds: 30 });
}

async function close(c) {
  await c.stop();
  removeScratch(c.scratch);
}

async function hasButton(c, name) {
  try {
    await c.centre(BUTTONS[name]);
    return true;
  } catch (e) {
    if (e instanceof Failure) return false;
    throw e;
  }
}

/** press(name) and release(name) of Left, Right, Fire by one source: keys (the
 * protocol's, as a player's), touch (a finger on each button, or at `where`), page-keys
 * (untrusted key events, as the page's buttons make them), pad (the d-pad and A) or
 * stick (the left stick's x), or none. */
async function controls(c, source, where) {
  if (source === 'keys') {
    return { press: (n) => c.page.keyboard.down(KEYS[n]), release: (n) => c.page.keyboard.up(KEYS[n]) };
  }
  if (source === 'touch') {
    const ids = { Left: 1, Right: 2, Fire: 3 };
    // Each button found once, as a player's finger goes back to where it was.
    const spots = { ...where };
    const spot = async (n) => {
      if (!spots[n]) spots[n] = await c.centre(BUTTONS[n]);
      return spots[n];
    };
    return {
      press: async (n) => {
        if (!c.fingers.has(ids[n])) {
          const { x, y } = await spot(n);
          await c.touchStart(ids[n], x, y);
        }
      },
      release: async (n) => {
        if (c.fingers.has(ids[n])) await c.touchEnd(ids[n]);
      },
    };
  }
  if (source === 'page-keys') {
    return { press: (n) => c.pageKey('keydown', KEYS[n]), release: (n) => c.pageKey('keyup', KEYS[n]) };
  }
  if (source === 'pad' || source === 'stick') {
    const set = (n, down) => (source === 'stick' && n in STICK
      ? c.pad.axis(0, PAD.LEFT_X, down ? STICK[n] : 0) : c.pad.press(0, PAD_BUTTONS[n], down));
    return { press: (n) => set(n, true), release: (n) => set(n, false) };
  }
  return { press: async () => {}, release: async () => {} };
}

/** Where a page without buttons is touched: along the bottom, Left, Fire, Right. */
function phoneSpots(screen) {
  const { width: w, height: h } = screen;
  return { Left: { x: w / 6, y: h * 0.9 }, Fire: { x: w / 2, y: h * 0.9 }, Right: { x: w * 5 / 6, y: h * 0.9 } };
}

/** The ship steered right and left in turn (Fire already held). */
async function swing(seconds, control) {
  let direction = 'Right';
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await control.press(direction);
    await sleep(Math.min(SWING_S * 1000, Math.max(0, end - Date.now())));
    await control.release(direction);
    direction = direction === 'Right' ? 'Left' : 'Right';
  }
}

module.exports = {
  ROOT, FACTS, FIRST_FRAME_HOLD_S, SETTLE_S, Failure, sleep, parseArgs, start, device, openGame, measuredCase, openPage, load,
  close,
  hasButton, controls, phoneSpots, swing,
};
