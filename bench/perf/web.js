#!/usr/bin/env node
/*
The browser build in headless Chromium against the native game under Xvfb and against a
canvas page of our own (bench/perf/canvas_baseline.html), in one invocation: the frame
period of the web build against the native game's (Space held, the ship steered right
and left in turn), the CPU of all of Chromium's processes against the canvas page's, the
size of the site's files (plain and gzip -9), and the time from navigation to the first
frame over a few first visits (cold) and returning ones (the service worker's).

  node bench/perf/web.js --site DIR --modules DIR --build DIR [--seconds 20] [--repeat 2]
       [--loads 5] [--idle] [--copy-baseline] [--together] [--phone [WxH]] [--keys]
       [--throttle RATE] [--no-pads] [--launcher player|tests] [--json FILE]
  node bench/perf/web.js --sizes --site DIR

SITE is the built site (tools/web.sh build: DIR/site), MODULES the browser suite's packages
(npm ci --prefix DIR), BUILD holds the native kromblax and libflipclock.so, run by
bench/perf/window.py --alone. --phone puts both pages on an emulated touch phone (390x844 CSS
pixels unless given, 3 device pixels to each), the baseline's canvas fitted as the game's page fits its own,
and plays the game's page with fingers on its buttons (the baseline is touched at spots
along its bottom); --keys plays by keys all the same. --throttle slows both pages' CPU
(4 is a mid-range phone) and measures an idle page at the same rate beside them; the
native game is never slowed. --together runs everything at the same moment. Chromium
starts as a player's does; --launcher tests gives it the browser suite's flags instead.
*/
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const p = require('./page');
const { periodStats, loadLine, cpuAffinity, mean, median, fmt } = require('./stats');
const cost = require('../../tests/web/harness/cost');

// The goals the summaries judge by (docs/performance.md, Goals).
const GOAL_PERIOD_PCT = 3;
const GOAL_CPU_RATIO = 1.2;

function verdict(met) {
  return met ? 'met' : 'MISSED';
}

// With --no-pads, in the page before its own scripts: it can neither listen for gamepads
// nor read them, so Chromium does not poll them for it, and their cost is told apart.
const NO_PADS = `(() => {
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type) {
    if (type === 'gamepadconnected' || type === 'gamepaddisconnected') return;
    return add.apply(this, arguments);
  };
  Object.defineProperty(Navigator.prototype, 'getGamepads', { configurable: true, value: () => [] });
})();`;

// gzip -9 by the system's zlib, as a web server compresses, with no name or time in the
// header. Node's own zlib is Chromium's fork, whose streams come out some bytes apart.
const GZIP = 'import gzip, sys; print(len(gzip.compress(sys.stdin.buffer.read(), 9, mtime=0)))';

function gzipped(data) {
  return Number(childProcess.execFileSync('/usr/bin/python3', ['-c', GZIP], { input: data, encoding: 'utf8' }));
}

function sizes(site) {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const file = path.join(dir, e.name);
      if (e.isDirectory()) walk(file);
      else {
        const data = fs.readFileSync(file);
        out[path.relative(site, file)] = [data.length, gzipped(data)];
      }
    }
  };
  walk(site);
  return out;
}

function printSizes(site) {
  const s = sizes(site);
  const width = Math.max(...Object.keys(s).map((k) => k.length));
  console.log(`served files of ${site} (bytes, gzip -9):`);
  for (const [name, [plain, gz]] of Object.entries(s))
    console.log(`  ${name.padEnd(width)} ${String(plain).padStart(8)} ${String(gz).padStart(8)}`);
  const total = Object.values(s).reduce((a, [b]) => a + b, 0);
  const totalGz = Object.values(s).reduce((a, [, g]) => a + g, 0);
  console.log(`  ${'total'.padEnd(width)} ${String(total).padStart(8)} ${String(totalGz).padStart(8)}`);
  console.log(`total ${total} bytes (${(total / 1000).toFixed(1)} kB, ${(total / 1024).toFixed(1)} KiB; goal at most ` +
    `250 KB: ${verdict(total <= 250e3)}), gzipped ${totalGz} bytes (${(totalGz / 1000).toFixed(1)} kB, ` +
    `${(totalGz / 1024).toFixed(1)} KiB; goal at most 80 KB: ${verdict(totalGz <= 80e3)})`);
  return s;
}

/** The native game alone, by bench/perf/window.py --alone. */
function measureNative(args) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kromblax-perf-native-')), 'native.json');
  const argv = [path.join(__dirname, 'window.py'), args.build, '--alone', '--seconds', String(args.seconds), '--json', out];
  if (args.idle) argv.push('--idle');
  return new Promise((resolve, reject) => {
    const child = childProcess.spawn('/usr/bin/python3', argv, { stdio: ['ignore', 'ignore', 'inherit'] });
    child.on('exit', (code) => {
      if (code !== 0) return reject(new p.Failure(`window.py --alone exited ${code}`));
      resolve(JSON.parse(fs.readFileSync(out, 'utf8')));
      fs.rmSync(path.dirname(out), { recursive: true, force: true });
    });
  });
}

/** One page alone in its browser: Fire held and the ship swung, by keys or touches. */
async function measurePage(label, where, args, touch, spots) {
  const screen = p.device(args.phone);
  const c = await p.openGame(label, where, { device: screen, throttle: args.throttle, scripts: args.noPads ? [NO_PADS] : [] });
  try {
    await p.sleep((p.FIRST_FRAME_HOLD_S + p.SETTLE_S) * 1000);
    let played = args.idle ? 'none' : touch ? 'touch' : 'keys';
    let source = played;
    if (touch && !spots && !await p.hasButton(c, 'Fire')) {
      played = 'keys (the page shows no buttons)';
      source = 'keys';
    }
    const control = await p.controls(c, source, spots);
    await control.press('Fire');
    const pid = c.browser.process().pid;
    const t0 = await c.page.evaluate(() => performance.now());
    const a = cost.treeTicks(pid);
    const aNs = process.hrtime.bigint();
    const aTasks = await cost.taskTimes(c);
    if (!args.idle) await p.swing(args.seconds, control);
    else await p.sleep(args.seconds * 1000);
    const b = cost.treeTicks(pid);
    const bNs = process.hrtime.bigint();
    const bTasks = await cost.taskTimes(c);
    const t1 = await c.page.evaluate(() => performance.now());
    await control.release('Fire');
    const frames = (await c.update()).filter((f) => f.t >= t0 && f.t <= t1);
    const heap = await c.page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : -1));
    const wallS = Number(bNs - aNs) / 1e9;
    const res = { program: label, seconds: Math.round(wallS * 100) / 100, js_heap_bytes: heap,
      throttle: args.throttle, phone: args.phone, input: played, ...cost.treeCpu(a, b, wallS) };
    for (const name of cost.TASK_METRICS)
      res[`${name.slice(0, -'Duration'.length).toLowerCase()}_pct`] = 100 * (bTasks[name] - aTasks[name]) / wallS;
    Object.assign(res, periodStats(frames.map((f) => f.t)));
    if (frames.length) {
      res.cells_per_frame = mean(frames.map((f) => f.cells));
      res.cpu_us_per_frame = res.cpu_pct / 100 * wallS * 1e6 / frames.length;
      // Proof that the input reached the game: frames where the ship moved.
      res.ship_moved_frames = frames.filter((f, i) => i > 0 && f.ship.length && frames[i - 1].ship.length &&
        f.ship[0] !== frames[i - 1].ship[0]).length;
      res.shot_frames = frames.filter((f) => f.shotCells).length;
    }
    return res;
  } finally {
    await p.close(c);
  }
}

/** A page that does nothing, emulated and throttled as the measured ones: throttled, the
 * renderer busy-waits on its main thread for all but 1/rate of the time, idle or not. */
async function measureFloor(args) {
  const c = await p.measuredCase('floor', p.device(args.phone));
  try {
    await c.openPage({ device: p.device(args.phone), hook: false });
    await cost.throttle(c, args.throttle);
    await c.page.goto('data:text/html,<title>idle</title>');
    await p.sleep((p.FIRST_FRAME_HOLD_S + p.SETTLE_S) * 1000);
    const pid = c.browser.process().pid;
    const a = cost.treeTicks(pid);
    const aNs = process.hrtime.bigint();
    await p.sleep(args.seconds * 1000);
    const b = cost.treeTicks(pid);
    const wallS = Number(process.hrtime.bigint() - aNs) / 1e9;
    return { program: 'idle page', seconds: Math.round(wallS * 100) / 100, throttle: args.throttle, ...cost.treeCpu(a, b, wallS) };
  } finally {
    await p.close(c);
  }
}

/** navigationStart to the first flip: a first visit, each in a fresh browser context (an
 * empty cache) of one browser already running, and a returning one, a reload of the last
 * of those once its service worker holds the site. */
async function firstFrames(args) {
  const c = await p.measuredCase('first-frame', p.device(args.phone));
  const first = [];
  const returning = [];
  try {
    for (let i = 0; i < args.loads; i++) {
      const context = await c.browser.createBrowserContext();
      c.frames = [];
      await p.openPage(c, { device: p.device(args.phone), context });
      await p.load(c, '', args.throttle);
      first.push(c.frames[0].t);
      if (i === args.loads - 1) {
        await c.workerReady();
        for (let j = 0; j < args.loads; j++) {
          c.frames = [];
          await c.page.reload({ waitUntil: 'load' });
          await c.waitFrames('the first frame', (f) => f.length > 0, { seconds: 30 });
          returning.push(c.frames[0].t);
        }
      }
      await context.close();
    }
  } finally {
    await p.close(c);
  }
  return { first, returning };
}

function printRuns(runs, labels, args, touch) {
  let device = args.phone ? `pages on a ${args.phone} touch phone` : 'pages in a 1280x1024 window';
  if (args.throttle !== 1) device += `, CPU throttled ${args.throttle}x`;
  if (args.noPads) device += ', gamepad support cut off';
  device += args.launcher === 'tests' ? ", Chromium with the browser suite's flags" : ", Chromium as a player starts it";
  let played = args.idle ? 'ship idle' : `Fire held, ship steered${touch ? ' by touch (native by keys)' : ' by keys'}`;
  if (runs.some((r) => r.web.input.startsWith('keys ('))) played += "; the game's page showed no buttons and was played by keys";
  console.log(`\nmachine: ${cpuAffinity()}, ${args.seconds} s windows, ${device}, ${played}; ` +
    (args.together ? 'native and the pages at the same time' : 'native, then each page, one after the other'));
  console.log(`run program        period mean  median     p99     max  flips restarts  cells  moved   cpu % us/frame` +
    ' main % tasks %  by process');
  runs.forEach((run, n) => {
    for (const label of ['native', ...labels, ...(run.floor ? ['floor'] : [])]) {
      const r = run[label];
      const extra = label === 'native' ? `xvfb ${r.xvfb_cpu_pct.toFixed(2)} %`
        : Object.entries(r.cpu_by_kind_pct).map(([k, v]) => `${k} ${v}`).join(', ');
      console.log(`${String(n + 1).padStart(3)} ${label.padEnd(13)} ${fmt(r.period_mean_ms, 8)} ms ${fmt(r.period_median_ms, 7)} ` +
        `${fmt(r.period_p99_ms, 7)} ${fmt(r.period_max_ms, 7)} ${fmt(r.flips, 6, 0)} ${fmt(r.restarts, 8, 0)} ` +
        `${fmt(r.cells_per_frame, 6, 1)} ${fmt(r.ship_moved_frames, 6, 0)} ${fmt(r.cpu_pct, 7)} ${fmt(r.cpu_us_per_frame, 8, 0)} ` +
        `${fmt(r.renderer_main_pct, 6)} ${fmt(r.task_pct, 7)}  ${extra}`);
    }
  });
  console.log();
  runs.forEach((run, i) => {
    const n = i + 1;
    const { native: nat, web, baseline: base } = run;
    if (nat.period_mean_ms && web.period_mean_ms) {
      const d = 100 * (web.period_mean_ms / nat.period_mean_ms - 1);
      console.log(`run ${n}: web mean period / native = ${web.period_mean_ms.toFixed(2)} / ${nat.period_mean_ms.toFixed(2)} ms = ` +
        `${d >= 0 ? '+' : ''}${d.toFixed(1)} % (goal within ${GOAL_PERIOD_PCT} %: ${verdict(Math.abs(d) <= GOAL_PERIOD_PCT)})`);
    } else {
      console.log(`run ${n}: web mean period / native = n/a: ${nat.period_mean_ms ? 'the web page' : 'the native game'} ` +
        'flipped fewer than two frames in the window');
    }
    const cpuLine = `run ${n}: browser CPU game / baseline`;
    if (base.cpu_pct > 0) {
      let line = `${cpuLine} = ${web.cpu_pct.toFixed(2)} / ${base.cpu_pct.toFixed(2)} % = ` +
        `${(web.cpu_pct / base.cpu_pct).toFixed(3)}`;
      let judged = web.cpu_pct / base.cpu_pct;
      if (web.cpu_us_per_frame && base.cpu_us_per_frame) {
        judged = web.cpu_us_per_frame / base.cpu_us_per_frame;
        line += `; per frame ${web.cpu_us_per_frame.toFixed(0)} / ${base.cpu_us_per_frame.toFixed(0)} us = ${judged.toFixed(3)}`;
      }
      if (!run.floor) line += ` (goal at most ${GOAL_CPU_RATIO}: ${verdict(judged <= GOAL_CPU_RATIO)})`;
      else line += ' (throttled: the goal is judged above the idle page, below)';
      console.log(line);
    } else {
      console.log(`${cpuLine} = n/a: the canvas page's browser counted no CPU in the window`);
    }
    if (run.floor) {
      // What each page costs beyond the throttler's own busy-waiting.
      const f = run.floor.cpu_pct;
      const gw = web.cpu_pct - f;
      const bw = base.cpu_pct - f;
      const floorLine = `run ${n}: above an idle page's ${f.toFixed(2)} % at the same throttle`;
      if (bw > 0) {
        let line = `${floorLine}: ${gw.toFixed(2)} / ${bw.toFixed(2)} % = ${(gw / bw).toFixed(3)}`;
        let judged = gw / bw;
        if (web.flips && base.flips) {
          const gf = gw / 100 * web.seconds * 1e6 / web.flips;
          const bf = bw / 100 * base.seconds * 1e6 / base.flips;
          judged = gf / bf;
          line += `; per frame ${gf.toFixed(0)} / ${bf.toFixed(0)} us = ${judged.toFixed(3)}`;
        }
        line += ` (goal at most ${GOAL_CPU_RATIO}: ${verdict(judged <= GOAL_CPU_RATIO)})`;
        if (!args.together) line += ' (the idle page measured at another moment: use --together)';
        console.log(line);
      } else {
        // In a short window on a busy machine the idle page's busy-waiting can cost as
        // much as the canvas page's: nothing is left to divide by.
        console.log(`${floorLine}: n/a: the canvas page's ${base.cpu_pct.toFixed(2)} % is not above it, ` +
          'so there is no cost of its own to compare with (a longer window, or a quieter machine)');
      }
    }
    for (const [visit, ff] of [['first visits', run.first_frame_ms.first], ['returning visits', run.first_frame_ms.returning]])
      console.log(`run ${n}: navigation to first frame, ${ff.length} ${visit}: median ${median(ff).toFixed(0)} ms ` +
        `(${ff.map((t) => t.toFixed(0)).join(', ')})`);
  });
  console.log();
}

async function main() {
  const args = p.parseArgs(process.argv.slice(2), {
    site: path.join(p.ROOT, 'build-web', 'site'), modules: path.join(p.ROOT, 'build-web', 'web-tests'), launcher: 'player',
    build: path.join(p.ROOT, 'build-bench'), seconds: 20, repeat: 2, loads: 5, idle: false, copyBaseline: false,
    together: false, phone: '', keys: false, throttle: 1, noPads: false, sizes: false, json: '',
  }, { phone: '390x844' });
  if (args.sizes) return printSizes(path.resolve(args.site));
  p.start(args);
  console.log(`start: ${loadLine()}`);
  const touch = !!args.phone && !args.keys;
  const fit = args.phone ? 'fit=1&' : '';
  const pages = [['web', ''], ['baseline', `baseline/?${fit}`]];
  if (args.copyBaseline) pages.push(['baseline-copy', `baseline/?${fit}copy=1`]);
  const jobs = { native: () => measureNative(args) };
  if (args.throttle !== 1) jobs.floor = () => measureFloor(args);
  for (const [label, where] of pages) {
    // The baseline has no buttons: it is touched at spots along the bottom.
    const spots = touch && label !== 'web' ? p.phoneSpots(p.device(args.phone)) : null;
    jobs[label] = () => measurePage(label, where, args, touch, spots);
  }
  const runs = [];
  for (let n = 0; n < args.repeat; n++) {
    let run = {};
    if (args.together) run = await cost.together(jobs);
    else for (const [label, job] of Object.entries(jobs)) run[label] = await job();
    run.first_frame_ms = await firstFrames(args);
    runs.push(run);
    console.log(`  run ${n + 1}: native ${(run.native.period_mean_ms || 0).toFixed(2)} ms, web ` +
      `${(run.web.period_mean_ms || 0).toFixed(2)} ms; browser CPU ${run.web.cpu_pct.toFixed(1)} % / baseline ` +
      `${run.baseline.cpu_pct.toFixed(1)} %`);
  }
  printRuns(runs, pages.map(([label]) => label), args, touch);
  const site = printSizes(path.resolve(args.site));
  console.log(`end: ${loadLine()}`);
  if (args.json) fs.writeFileSync(args.json, JSON.stringify({ runs, sizes: site, affinity: cpuAffinity() }, null, 2));
}

main().then(() => process.exit(0), (e) => {
  console.error(e instanceof p.Failure ? e.message : e.stack);
  process.exit(1);
});
