/*
What a page costs the machine, for measurements (and any case that wants a figure): the
CPU of the browser's whole process tree from the kernel's accounting, the page's main-
thread time as Chromium counts it, its memory, heap snapshots, a slowed CPU, and pages
run at the same moment.

  const cost = require('../harness/cost');
  const a = cost.treeTicks(c.browser.process().pid);   // ... the page plays ...
  const cpu = cost.treeCpu(a, cost.treeTicks(pid), wallS);  // {cpu_pct, cpu_by_kind_pct, ...}
  await cost.throttle(c, 4);                           // the renderer's CPU slowed 4 times
  const t = await cost.taskTimes(c);                   // {TaskDuration: s, ScriptDuration: s, ...}
  const m = await cost.memory(c);                      // JS heap, wasm, nodes, listeners, RSS
  const s = await cost.heapSnapshot(c);                // self sizes by kind and by name
  const { web, baseline } = await cost.together({ web: () => ..., baseline: () => ... });
*/
'use strict';

const childProcess = require('child_process');
const fs = require('fs');

const CLK_TCK = Number(childProcess.execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function readOr(file, fallback) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (e) {
    return fallback;
  }
}

/** utime + stime (fields 14 and 15) of a process or one of its threads. */
function ticks(statFile) {
  const text = readOr(statFile, null);
  if (text === null) return null;
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/** Every live process descended from root, root included, with its kind. */
function processTree(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const text = readOr(`/proc/${entry}/stat`, null);
    if (text !== null) parents.set(Number(entry), Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]));
  }
  const tree = new Set([root]);
  const frontier = [root];
  while (frontier.length) {
    const p = frontier.pop();
    for (const [child, parent] of parents) {
      if (parent === p && !tree.has(child)) {
        tree.add(child);
        frontier.push(child);
      }
    }
  }
  const kinds = new Map();
  for (const pid of tree) {
    const cmdline = readOr(`/proc/${pid}/cmdline`, null);
    if (cmdline === null) continue;
    // Chromium rewrites its children's command lines into one string.
    let kind = pid === root ? 'browser' : 'other';
    for (const a of cmdline.replace(/\0/g, ' ').split(/\s+/)) {
      if (a.startsWith('--type=')) kind = a.slice('--type='.length);
      if (a.startsWith('--utility-sub-type=')) kind = `utility ${a.split('=')[1].split('.').pop()}`;
    }
    kinds.set(pid, kind);
  }
  return kinds;
}

/** Each live process's ticks, and a renderer's main thread's apart: {pid: [kind, ticks, main]}. */
function treeTicks(root) {
  const out = {};
  for (const [pid, kind] of processTree(root)) {
    const all = ticks(`/proc/${pid}/stat`);
    const main = kind === 'renderer' ? ticks(`/proc/${pid}/task/${pid}/stat`) : 0;
    if (all !== null && main !== null) out[pid] = [kind, all, main];
  }
  return out;
}

/** Percent of one core over the window, in all and by kind of process, and the renderers'
 * main threads apart. A process that appeared in the window counts from zero; one that
 * ended in it is lost, and counted in `ended`. */
function treeCpu(before, after, wallS) {
  let total = 0;
  let main = 0;
  const byKind = {};
  for (const [pid, [kind, t, m]] of Object.entries(after)) {
    const was = before[pid] || [kind, 0, 0];
    total += t - was[1];
    main += m - was[2];
    byKind[kind] = (byKind[kind] || 0) + t - was[1];
  }
  const pct = (t) => 100 * t / CLK_TCK / wallS;
  const byKindPct = {};
  for (const k of Object.keys(byKind).sort()) byKindPct[k] = Math.round(pct(byKind[k]) * 100) / 100;
  return {
    cpu_pct: pct(total), cpu_by_kind_pct: byKindPct, renderer_main_pct: pct(main),
    processes: Object.keys(after).length,
    ended: Object.keys(before).filter((pid) => !(pid in after)).length,
  };
}

/** The page's CPU slowed `rate` times (the renderer's main thread only; 4 is a mid-range
 * phone): Chromium busy-waits for all but 1/rate of the time, idle or not. */
async function throttle(c, rate) {
  await (await c.cdp()).send('Emulation.setCPUThrottlingRate', { rate });
}

// The page's main-thread time as Chromium itself counts it, in seconds: its tasks, and
// the scripts, layouts and style recalculations inside them.
const TASK_METRICS = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'];

async function metrics(c) {
  const session = await c.cdp();
  await session.send('Performance.enable');
  const got = {};
  for (const m of (await session.send('Performance.getMetrics')).metrics) got[m.name] = m.value;
  return got;
}

async function taskTimes(c) {
  const all = await metrics(c);
  return Object.fromEntries(TASK_METRICS.map((name) => [name, all[name] || 0]));
}

/** Resident size and its anonymous part in kB (heaps, stacks: not the code and files that
 * other Chromiums on the machine share), or null once the process is gone. */
function residentKb(pid) {
  const text = readOr(`/proc/${pid}/smaps_rollup`, null);
  const rss = text && /^Rss:\s+(\d+)/m.exec(text);
  const anon = text && /^Anonymous:\s+(\d+)/m.exec(text);
  return rss && anon ? [Number(rss[1]), Number(anon[1])] : null;
}

/** After a garbage collection: the JS heap, the WebAssembly memory (as emscripten's glue
 * holds it), the page's DOM nodes and listeners, the browser tree's resident size. */
async function memory(c) {
  const session = await c.cdp();
  await session.send('HeapProfiler.collectGarbage');
  const heap = await session.send('Runtime.getHeapUsage');
  const m = await metrics(c);
  const wasm = await c.page.evaluate('typeof wasmMemory === "undefined" ? -1 : wasmMemory.buffer.byteLength');
  let rss = 0;
  const anon = {};
  for (const [pid, kind] of processTree(c.browser.process().pid)) {
    const got = residentKb(pid);
    if (!got) continue;
    rss += got[0];
    anon[kind] = (anon[kind] || 0) + got[1];
  }
  return {
    js_heap_used: heap.usedSize, js_heap_total: heap.totalSize, wasm_bytes: wasm,
    nodes: m.Nodes ?? -1, listeners: m.JSEventListeners ?? -1,
    rss_kb: rss, anon_kb: Object.values(anon).reduce((a, b) => a + b, 0), anon_kb_by_kind: anon,
  };
}

/** A heap snapshot after a garbage collection, as self sizes by kind of node and by kind
 * and name. */
async function heapSnapshot(c) {
  const session = await c.cdp();
  await session.send('HeapProfiler.enable');
  await session.send('HeapProfiler.collectGarbage');
  const chunks = [];
  const take = (e) => chunks.push(e.chunk);
  session.on('HeapProfiler.addHeapSnapshotChunk', take);
  try {
    await session.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    session.off('HeapProfiler.addHeapSnapshotChunk', take);
  }
  const snap = JSON.parse(chunks.join(''));
  const meta = snap.snapshot.meta;
  const fields = meta.node_fields;
  const kinds = meta.node_types[0];
  const [kindAt, nameAt, sizeAt] = ['type', 'name', 'self_size'].map((f) => fields.indexOf(f));
  const byKind = {};
  const byName = {};
  for (let i = 0; i < snap.nodes.length; i += fields.length) {
    const kind = kinds[snap.nodes[i + kindAt]];
    const size = snap.nodes[i + sizeAt];
    byKind[kind] = (byKind[kind] || 0) + size;
    const key = `${kind}: ${snap.strings[snap.nodes[i + nameAt]].slice(0, 60)}`;
    byName[key] = (byName[key] || 0) + size;
  }
  return { by_kind: byKind, by_name: byName };
}

/** Every job at the same moment: the same load on the machine for all, at the price of
 * their sharing it. {label: async () => result} gives {label: result}. */
async function together(jobs) {
  const labels = Object.keys(jobs);
  const results = await Promise.all(labels.map((label) => jobs[label]()));
  return Object.fromEntries(labels.map((label, i) => [label, results[i]]));
}

module.exports = {
  CLK_TCK, TASK_METRICS, processTree, treeTicks, treeCpu, throttle, taskTimes, residentKb, memory,
  heapSnapshot, together,
};
