#!/usr/bin/env node
/*
A long session of FRAMES frames on an emulated touch phone, with fingers on Right, Left
and Fire held and released every few seconds, in turn alone and two at a time. Every
minute, after a garbage collection: the JS heap, the WebAssembly memory, the page's DOM
nodes and listeners, the resident size of all of Chromium's processes. After every phase
the ship must have moved as the fingers said (still once all are up), and once all are
up the game's key state must be empty. --snapshots also takes a heap snapshot after the
first minute and at the end, and says what kind of memory grew between them.

  node bench/perf/session.js --site DIR --modules DIR [--frames 100000] [--phone WxH]
       [--input touch|page-keys|keys] [--sample-s 60] [--snapshots] [--launcher player|tests]
       [--json FILE]
*/
'use strict';

const fs = require('fs');
const path = require('path');
const p = require('./page');
const cost = require('../../tests/web/harness/cost');
const { loadLine, RESTART_GAP_MS } = require('./stats');
const { SHIP_SPEED, SHIP_MIN_X, SHIP_MAX_X } = require('../../tests/web/harness/game');

// The web SDL's key-state array, read by the game each frame: Space, Right, Left.
const KEY_STATE = '[32, 39, 37].map((k) => HEAP8[SDL.keyboardState + (SDL.keyCodes[k] || k)])';
// Phases of fingers, each held this many seconds: one finger, then two, released in
// either order (Right and Left together hold the ship; lifting one must leave the other).
const PATTERNS = [
  [[['Right'], 3.0]],
  [[['Left'], 2.5]],
  [[['Fire'], 3.0]],
  [[['Fire'], 0.7], [['Fire', 'Right'], 2.0], [['Fire'], 0.7]],
  [[['Left'], 1.0], [['Left', 'Fire'], 1.5], [['Fire'], 1.0]],
  [[['Left'], 1.0], [['Left', 'Right'], 1.0], [['Right'], 1.5]],
  [[['Right'], 1.0], [['Right', 'Left'], 1.0], [['Left'], 1.5]],
];
const RELEASED_S = [1.0, 2.0];  // all fingers up between two patterns, this long
// A key or touch arriving while frame n is on screen shows in frame n + 2: from the frame
// after the arrival on, the ship must follow the fingers.
const SETTLE_FRAMES = 1;
const STILL_FRAMES = 60;        // at the end, all fingers up: the ship still this long

const shipAt = (f) => (f.ship.length ? f.ship[f.ship.length - 1] : -1);
const restarted = (frames, i) => i === 0 || frames[i].t - frames[i - 1].t >= RESTART_GAP_MS;

function expectedStep(held) {
  const right = held.includes('Right');
  const left = held.includes('Left');
  return right && !left ? SHIP_SPEED : left && !right ? -SHIP_SPEED : 0;
}

/** Frames start..end (after the settling ones) move the ship as `held` says: null if
 * they do, else the first wrong frame. */
function checkPhase(frames, start, end, held) {
  const want = expectedStep(held);
  for (let i = start + SETTLE_FRAMES; i < end; i++) {
    const x = shipAt(frames[i]);
    const was = shipAt(frames[i - 1]);
    if (x < 0 || was < 0 || restarted(frames, i)) continue;
    const step = x - was;
    const atWall = (want > 0 && was === SHIP_MAX_X) || (want < 0 && was === SHIP_MIN_X);
    // The last step to a wall may be shorter.
    if (step === want || (atWall && step === 0) ||
        (want && step && (step > 0) === (want > 0) && (x === SHIP_MIN_X || x === SHIP_MAX_X))) continue;
    return i;
  }
  return null;
}

/** Checks each phase that has ended since the last call; keeps the one still running. */
function checkPhases(frames, phases, faults, checked) {
  while (phases.length >= 2) {
    const [[start, held], [end]] = phases;
    const wrong = checkPhase(frames, start, end, held);
    const n = Math.max(0, end - start - SETTLE_FRAMES);
    checked.phases++;
    checked.frames += n;
    if (expectedStep(held)) checked.moving_frames += n;
    if (wrong !== null) faults.push({ frame: wrong, held, ship: [shipAt(frames[wrong - 1]), shipAt(frames[wrong])] });
    phases.shift();
  }
}

/** The frame count when the first input since the mark reached the page: a phase starts
 * there, and the one before ends there. */
async function arrival(c, input, mark) {
  const seen = (input === 'touch' ? await c.touches() : await c.keys()).slice(mark);
  const count = (await c.update()).length;
  return seen.length ? Math.min(...seen.map((e) => e.frame)) : count;
}

const inputCount = async (c, input) => (input === 'touch' ? await c.touches() : await c.keys()).length;

function snapshotGrowth(first, last) {
  const kinds = [...new Set([...Object.keys(first.by_kind), ...Object.keys(last.by_kind)])];
  const grew = (k) => (last.by_kind[k] || 0) - (first.by_kind[k] || 0);
  kinds.sort((a, b) => grew(b) - grew(a));
  const names = [...new Set([...Object.keys(first.by_name), ...Object.keys(last.by_name)])]
    .map((k) => [k, (last.by_name[k] || 0) - (first.by_name[k] || 0)])
    .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1])).slice(0, 12);
  return { by_kind: Object.fromEntries(kinds.map((k) => [k, [first.by_kind[k] || 0, last.by_kind[k] || 0]])), most_moved: names };
}

async function main() {
  const args = p.parseArgs(process.argv.slice(2), {
    site: path.join(p.ROOT, 'build-web', 'site'), modules: path.join(p.ROOT, 'build-web', 'web-tests'), launcher: 'player',
    frames: 100000, phone: '390x844', input: 'touch', sampleS: 60, snapshots: false, json: '',
  });
  p.start(args);
  const startLoad = loadLine();
  console.log(`start: ${startLoad}`);
  const phases = [];
  const faults = [];
  const stuck = [];
  const samples = [];
  const snapshots = [];
  const checked = { phases: 0, frames: 0, moving_frames: 0 };
  let pattern = 0;
  const c = await p.openGame('session', '', { device: p.device(args.phone) });
  let still;
  let endKeys;
  let restarts;
  let wallS;
  try {
    await c.waitFrames('the frames after the first', (f) => f.length > 6);
    if (args.input === 'touch' && !await p.hasButton(c, 'Fire')) {
      console.log('the page shows no touch buttons: played by keys');
      args.input = 'keys';
    }
    const control = await p.controls(c, args.input);
    const t0 = Date.now();
    const sample = async (at) => ({ s: Math.round((Date.now() - t0) / 100) / 10, frames: (await c.update()).length,
      ...(await cost.memory(c)), ...(at ? { at } : {}) });
    let nextSample = t0 + args.sampleS * 1000;
    samples.push(await sample('start'));
    let held = [];
    while (c.frames.length < args.frames) {
      for (const [fingers, holdS] of PATTERNS[pattern % PATTERNS.length]) {
        const mark = await inputCount(c, args.input);
        for (const name of held.filter((h) => !fingers.includes(h))) await control.release(name);
        for (const name of fingers.filter((f) => !held.includes(f))) await control.press(name);
        held = [...fingers];
        phases.push([await arrival(c, args.input, mark), held]);
        await p.sleep(holdS * 1000);
      }
      pattern++;
      const mark = await inputCount(c, args.input);
      for (const name of held) await control.release(name);
      held = [];
      phases.push([await arrival(c, args.input, mark), []]);
      await p.sleep((RELEASED_S[0] + Math.random() * (RELEASED_S[1] - RELEASED_S[0])) * 1000);
      const keys = await c.page.evaluate(KEY_STATE);
      if (keys.some((k) => k)) stuck.push({ frame: c.frames.length, space_right_left: keys });
      checkPhases(await c.update(), phases, faults, checked);
      // The hook's logs handed over and emptied, so that measuring does not grow the heap.
      await c.forget();
      if (Date.now() >= nextSample) {
        if (args.snapshots && !snapshots.length) snapshots.push(await cost.heapSnapshot(c));
        samples.push(await sample());
        nextSample += args.sampleS * 1000;
        const s = samples[samples.length - 1];
        console.log(`  ${s.s.toFixed(0).padStart(7)} s  frame ${String(s.frames).padStart(6)}  JS heap ${String(s.js_heap_used).padStart(9)}` +
          `  wasm ${s.wasm_bytes}  nodes ${s.nodes}  listeners ${s.listeners}  anonymous ${s.anon_kb} kB  faults ${faults.length}  stuck ${stuck.length}`);
      }
      if (c.problems.length) break;
    }
    // All fingers up: the ship still from a few frames on.
    const endAt = c.frames.length;
    await c.waitFrames('the last frames', (f) => f.length >= endAt + SETTLE_FRAMES + STILL_FRAMES, { seconds: 60 });
    phases.push([c.frames.length, null]);
    checkPhases(c.frames, phases, faults, checked);
    still = checkPhase(c.frames, endAt, c.frames.length, []);
    endKeys = await c.page.evaluate(KEY_STATE);
    if (args.snapshots && snapshots.length) snapshots.push(await cost.heapSnapshot(c));
    samples.push(await sample('end'));
    restarts = c.frames.filter((_, i) => i > 0 && restarted(c.frames, i)).length;
    wallS = (Date.now() - t0) / 1000;
  } finally {
    await p.close(c);
  }
  const firstMinute = samples.find((s) => s.s >= args.sampleS) || samples[0];
  const last = samples[samples.length - 1];
  console.log(`\nsession: start ${startLoad}; end ${loadLine()}`);
  console.log(`${c.frames.length} frames in ${wallS.toFixed(0)} s (${restarts} restarts), input ${args.input} on a ${args.phone} phone; ` +
    `${checked.phases} phases checked, ${checked.frames} frames in them (${checked.moving_frames} with the ship to move), ${pattern} patterns`);
  console.log('      s  frames JS heap used     total      wasm  nodes listeners   RSS kB  anon kB  anonymous by process');
  for (const s of samples) {
    console.log(`${s.s.toFixed(0).padStart(7)} ${String(s.frames).padStart(7)} ${String(s.js_heap_used).padStart(12)} ` +
      `${String(s.js_heap_total).padStart(9)} ${String(s.wasm_bytes).padStart(9)} ${String(s.nodes).padStart(6)} ` +
      `${String(s.listeners).padStart(9)} ${String(s.rss_kb).padStart(8)} ${String(s.anon_kb).padStart(8)}  ` +
      Object.entries(s.anon_kb_by_kind).sort().map(([k, v]) => `${k} ${v}`).join(', '));
  }
  for (const key of ['js_heap_used', 'wasm_bytes', 'nodes', 'listeners', 'rss_kb', 'anon_kb']) {
    const d = last[key] - firstMinute[key];
    const goal = ['js_heap_used', 'wasm_bytes'].includes(key) ? `; goal the same: ${d <= 0 ? 'met' : 'MISSED'}` : '';
    console.log(`${key}: after the first minute ${firstMinute[key]}, at the end ${last[key]} (${d >= 0 ? '+' : ''}${d}${goal})`);
  }
  console.log(`phases where the ship did not follow the fingers: ${faults.length}${faults.length ? ` (first: ${JSON.stringify(faults.slice(0, 3))})` : ''}`);
  console.log(`key state not empty with all fingers up: ${stuck.length} times${stuck.length ? ` (first: ${JSON.stringify(stuck.slice(0, 3))})` : ''}`);
  console.log(`at the end: key state ${JSON.stringify(endKeys)}, ship ${still === null ? 'still' : `moving at frame ${still}`} for ${STILL_FRAMES} frames`);
  const growth = snapshots.length === 2 ? snapshotGrowth(...snapshots) : null;
  if (growth) {
    console.log('heap snapshots, self sizes after the first minute and at the end (bytes):');
    for (const [kind, [a, b]] of Object.entries(growth.by_kind))
      console.log(`  ${kind.padEnd(20)} ${String(a).padStart(9)} ${String(b).padStart(9)} ${b - a >= 0 ? '+' : ''}${b - a}`);
    console.log(`  most moved: ${growth.most_moved.map(([k, v]) => `${k} ${v >= 0 ? '+' : ''}${v}`).join('; ')}`);
  }
  for (const problem of c.problems) console.log(`browser: ${problem}`);
  if (args.json) {
    fs.writeFileSync(args.json, JSON.stringify({ frames: c.frames.length, seconds: wallS, restarts, input: args.input,
      phone: args.phone, samples, checked, faults, stuck, end_keys: endKeys, end_still: still === null,
      snapshot_growth: growth, problems: c.problems }, null, 2));
  }
}

main().then(() => process.exit(0), (e) => {
  console.error(e instanceof p.Failure ? e.message : e.stack);
  process.exit(1);
});
