#!/usr/bin/env node
/*
Frames from an input to the ship's move, on an emulated touch phone in headless Chromium:
in one page, presses from four sources taken in turn, a key (the protocol's key events),
a finger on the page's Right or Left button, the d-pad of the suite's stub gamepad and
its left stick. For each press, the frames from the frame on screen when the input
reached the page to the first frame that shows the ship moved, and for each release, to
the first that shows it stopped; min, median and max per source.

  node bench/perf/latency.js --site DIR --modules DIR [--presses 20] [--phone WxH]
       [--throttle RATE] [--sources key,touch,pad,stick] [--launcher player|tests] [--json FILE]
*/
'use strict';

const fs = require('fs');
const path = require('path');
const p = require('./page');
const { loadLine, median } = require('./stats');
const { SHIP_SPEED } = require('../../tests/web/harness/game');
const { RESTART_GAP_MS } = require('./stats');

// Presses go towards the middle, where the ship starts.
const SHIP_MIDDLE_X = p.FACTS.ship.start_x;
const PRESS_HOLD_FRAMES = 8;  // long enough to see the move, short enough to stay mid-screen
const WAIT_FRAMES = 40;       // a press or release that shows nothing by then did not arrive
const FRAME_MS = p.FACTS.timing.frame_period_ms;
const KEY_CODES = { Right: 39, Left: 37 };
const PAD_WHAT = { pad: { Right: 'button 15', Left: 'button 14' }, stick: { Right: 'axis 0', Left: 'axis 0' } };

const shipAt = (f) => (f.ship.length ? f.ship[f.ship.length - 1] : -1);
const restarted = (frames, i) => i === 0 || frames[i].t - frames[i - 1].t >= RESTART_GAP_MS;

/** How each source's press and release showed in the page: [{down, frame, t}], frame the
 * number of frames flipped when it arrived. */
async function arrivals(c, source, name) {
  if (source === 'key' || source === 'page-key') {
    return (await c.keys()).filter((k) => k.keyCode === KEY_CODES[name] && !k.repeat && k.isTrusted === (source === 'key'))
      .map((k) => ({ down: k.type === 'keydown', frame: k.frame, t: k.t }));
  }
  if (source === 'touch') {
    return (await c.touches()).filter((t) => t.button === name).map((t) => ({ down: t.type === 'touchstart', frame: t.frame, t: t.t }));
  }
  return (await c.pad.log()).filter((e) => e.what === PAD_WHAT[source][name]);
}

/** The first frame after onScreen where the ship has moved (moving) or stood still
 * against the frame before; null if the ship is not drawn or the wave restarts first. */
function firstChange(frames, onScreen, moving) {
  for (let i = onScreen + 1; i < Math.min(frames.length, onScreen + 1 + WAIT_FRAMES); i++) {
    if (shipAt(frames[i]) < 0 || shipAt(frames[i - 1]) < 0 || restarted(frames, i)) return null;
    if ((shipAt(frames[i]) !== shipAt(frames[i - 1])) === moving) return i;
  }
  return null;
}

async function framesFrom(c, n) {
  await c.waitFrames(`${n} frames`, (f) => f.length >= n, { frames: n + 600 });
}

/** Until the ship has stood still (or not been drawn) for `still` frames, and a few more
 * have passed, so that any gap after them is random. */
async function untilStill(c, still = 3) {
  await c.waitFrames('the ship to stop', (f) => f.length > still &&
    new Set(f.slice(-still - 1).map(shipAt)).size === 1);
  await framesFrom(c, c.frames.length + 2 + Math.floor(Math.random() * 4));
}

async function onePress(c, control, source, out) {
  const frames = await c.update();
  const here = shipAt(frames[frames.length - 1]);
  const name = here < 0 || here <= SHIP_MIDDLE_X ? 'Right' : 'Left';
  // Inputs at any moment within a frame.
  await p.sleep(Math.random() * FRAME_MS);
  const since = await c.page.evaluate(() => performance.now());
  await control.press(name);
  await framesFrom(c, c.frames.length + PRESS_HOLD_FRAMES);
  await control.release(name);
  await framesFrom(c, c.frames.length + 3);
  await untilStill(c);
  const seen = (await arrivals(c, source, name)).filter((e) => e.t >= since);
  const pressed = seen.find((e) => e.down);
  const released = seen.find((e) => !e.down);
  if (!pressed || !released) throw new p.Failure(`${source}: the page saw no ${name} press and release`);
  const f = c.frames;
  const moved = firstChange(f, pressed.frame - 1, true);
  const stopped = firstChange(f, released.frame - 1, false);
  if (moved === null || stopped === null) {
    // A frame without the ship or a restart on the way says nothing of the press; a ship
    // there all along that never moved means the press was lost.
    const window = f.slice(pressed.frame - 1);
    if (window.every((fr) => shipAt(fr) >= 0) && !window.some((_, i) => i > 0 && restarted(f, pressed.frame - 1 + i)) &&
        new Set(window.map(shipAt)).size === 1) out.lost++;
    else out.discarded++;
    return;
  }
  if (shipAt(f[moved]) - shipAt(f[moved - 1]) !== (name === 'Right' ? SHIP_SPEED : -SHIP_SPEED)) {
    out.discarded++;
    return;
  }
  out.press.push(moved - (pressed.frame - 1));
  out.release.push(stopped - (released.frame - 1));
  out.press_ms.push(Math.round((f[moved].t - pressed.t) * 10) / 10);
  if (source !== 'key') {
    const page = (await arrivals(c, 'page-key', name)).find((e) => e.down && e.t >= pressed.t);
    if (page) out.page_key.push(page.frame - pressed.frame);
  }
}

const fmt3 = (v) => (v.length ? `${Math.min(...v)} / ${median(v)} / ${Math.max(...v)}` : '-');

async function main() {
  const args = p.parseArgs(process.argv.slice(2), {
    site: path.join(p.ROOT, 'build-web', 'site'), modules: path.join(p.ROOT, 'build-web', 'web-tests'), launcher: 'player',
    presses: 20, phone: '390x844', throttle: 1, sources: 'key,touch,pad,stick', json: '',
  });
  p.start(args);
  console.log(`start: ${loadLine()}`);
  const sources = args.sources.split(',');
  const samples = Object.fromEntries(sources.map((s) => [s, { press: [], release: [], press_ms: [], page_key: [], lost: 0, discarded: 0 }]));
  const c = await p.openGame('latency', '', { device: p.device(args.phone), throttle: args.throttle, gamepads: true });
  try {
    await framesFrom(c, c.frames.length + 6);
    const controls = {};
    for (const s of sources) controls[s] = await p.controls(c, s === 'key' ? 'keys' : s);
    await c.pad.connect(0);
    if (sources.includes('touch') && !await p.hasButton(c, 'Right')) {
      console.log('the page shows no touch buttons: no touch presses');
      sources.splice(sources.indexOf('touch'), 1);
      delete samples.touch;
    }
    // A source whose first presses all came to nothing is given up.
    const wanted = (s) => samples[s].press.length < args.presses && !(samples[s].lost >= 3 && !samples[s].press.length);
    for (let round = 1; sources.some(wanted); round++) {
      if (round > 3 * args.presses) throw new p.Failure('too many presses lost or discarded');
      // Each source in turn, one further each round, so that none always follows the same.
      const k = round % sources.length;
      for (const s of [...sources.slice(k), ...sources.slice(0, k)]) if (wanted(s)) await onePress(c, controls[s], s, samples[s]);
    }
  } finally {
    await p.close(c);
  }
  console.log(`latency: ${loadLine()}; ${args.phone} touch phone${args.throttle !== 1 ? `, CPU throttled ${args.throttle}x` : ''}`);
  console.log('frames from the frame on screen at the input to the first frame showing the ship moved (press) or stopped (release)');
  console.log('source  presses  press min/median/max  release min/median/max press ms median page key frames  lost discarded  press distribution');
  for (const s of sources) {
    const r = samples[s];
    const dist = [...new Set(r.press)].sort((a, b) => a - b).map((v) => `${v}: ${r.press.filter((x) => x === v).length}`).join(', ');
    const ms = r.press_ms.length ? `${median(r.press_ms).toFixed(1).padStart(12)} ms` : '-'.padStart(15);
    console.log(`${s.padEnd(7)} ${String(r.press.length).padStart(7)} ${fmt3(r.press).padStart(21)} ${fmt3(r.release).padStart(23)} ` +
      `${ms} ${fmt3(r.page_key).padStart(15)} ${String(r.lost).padStart(5)} ${String(r.discarded).padStart(9)}  ${dist}`);
  }
  // A source whose every press was discarded (a restart on the way) has no median: n/a.
  const medians = Object.fromEntries(sources.map((s) => [s, samples[s].press.length ? median(samples[s].press) : 'n/a']));
  const judged = Object.values(medians).filter((m) => m !== 'n/a');
  let goal = 'goal: the same for all: ';
  if (judged.length < sources.length) goal += 'n/a, a source has no press left to judge';
  else goal += new Set(judged).size === 1 ? 'met' : 'MISSED';
  console.log(`median press latency in frames: ${Object.entries(medians).map(([s, m]) => `${s} ${m}`).join(', ')} (${goal})`);
  console.log(`end: ${loadLine()}`);
  if (args.json) fs.writeFileSync(args.json, JSON.stringify({ phone: args.phone, throttle: args.throttle, samples }, null, 2));
}

main().then(() => process.exit(0), (e) => {
  console.error(e instanceof p.Failure ? e.message : e.stack);
  process.exit(1);
});
