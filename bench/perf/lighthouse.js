#!/usr/bin/env node
/*
Lighthouse's performance score of the web build, on its phone and its desktop profile:
recorded, never asserted (the browser suite asserts the other categories). Lighthouse
throttles the phone's network and CPU by simulation, from one unthrottled load, so a
busy machine moves the score less than a real slowdown would; each profile still runs
several times and the median is what counts.

  node bench/perf/lighthouse.js --site build-web/site --modules build-web/web-tests [--runs 3]
*/
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { median } = require('./stats');

const HARNESS = path.join(__dirname, '..', '..', 'tests', 'web', 'harness');
const { Failure, setModules, stopAll, scratches, removeScratch } = require(path.join(HARNESS, 'run'));
const { startServer } = require(path.join(HARNESS, 'server'));
const { startBrowser, stopBrowser } = require(path.join(HARNESS, 'browser'));
const { lighthouse, shown, PROFILES } = require(path.join(HARNESS, 'lighthouse'));

// The metrics the performance score is made of, as Lighthouse names its audits.
const METRICS = ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time', 'cumulative-layout-shift',
  'speed-index'];

function parseArgs(argv) {
  const args = { runs: 3 };
  for (let i = 0; i < argv.length; i++) {
    const m = /^--(site|modules|runs)$/.exec(argv[i]);
    if (!m || i + 1 === argv.length) throw new Failure(`unknown argument ${argv[i]}; see the comment at the top`);
    args[m[1]] = m[1] === 'runs' ? Number(argv[++i]) : path.resolve(argv[++i]);
  }
  if (!args.site || !args.modules) throw new Failure('--site DIR and --modules DIR are required');
  if (!(Number.isInteger(args.runs) && args.runs > 0)) throw new Failure('--runs takes a whole number above 0');
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  setModules(args.modules);
  process.on('exit', stopAll);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kromblax-perf-lighthouse-'));
  scratches.add(scratch);
  const server = await startServer(args.site);
  for (const profile of PROFILES) {
    const scores = [];
    const metrics = Object.fromEntries(METRICS.map((m) => [m, []]));
    for (let run = 0; run < args.runs; run++) {
      // A fresh profile each run: nothing kept from the last (the worker, its cache).
      const browser = await startBrowser(path.join(scratch, `${profile}-${run}`));
      try {
        const { lhr } = await lighthouse(browser, server.url, profile, ['performance']);
        scores.push(lhr.categories.performance.score * 100);
        for (const m of METRICS) metrics[m].push(lhr.audits[m].numericValue);
        if (run === 0) console.log(`Lighthouse ${lhr.lighthouseVersion}, ${lhr.environment.hostUserAgent}`);
      } finally {
        await stopBrowser(browser);
      }
    }
    const parts = METRICS.map((m) => `${m} ${median(metrics[m]).toFixed(m === 'cumulative-layout-shift' ? 3 : 0)}`);
    console.log(`lighthouse ${profile}: performance ${shown(median(scores) / 100)} (median of ${args.runs}: ` +
      `${scores.map((s) => Math.round(s)).join(' ')}); ${parts.join(', ')} (ms but the layout shift)`);
  }
  await server.stop();
  removeScratch(scratch);
}

main().then(() => process.exit(0), (e) => {
  console.error(e instanceof Failure ? e.message : e.stack);
  stopAll();
  process.exit(2);
});
