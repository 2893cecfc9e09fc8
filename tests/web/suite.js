#!/usr/bin/env node
/*
The built page in headless Chromium, driven by real input, checked frame by frame.

usage: node suite.js --site DIR --modules DIR --sheet PNG --out DIR [--build DIR] CASE...
       node suite.js --list

Every file in cases/ exports a table of cases, {name: async (c) => ...}; --list prints
their names, one a line (web/CMakeLists.txt makes a test of each). A case gets a Case
(harness/case.js) of its own: its server of the site (the web build's folder) on
127.0.0.1, its Chromium with a fresh profile, its page, and a hook in the page that counts
the game's frames, so waits count frames; each is also bounded in time, and everything
started is stopped by its process id, also when the suite itself is stopped. The sheet's
own pixels tell what was drawn where. A failed case keeps what it checked in DIR/CASE.
--build is the web build the site came from, where the deploy cases put together a
second build (harness/builds.js).
*/
'use strict';

const fs = require('fs');
const path = require('path');
const { Failure, setModules, stopAll } = require('./harness/run');
const { loadCells } = require('./harness/sheet');
const { runCase } = require('./harness/case');

const CASES_DIR = path.join(__dirname, 'cases');
const NAME = /^[a-z][a-z0-9_]*$/;

function loadCases() {
  const cases = {};
  for (const file of fs.readdirSync(CASES_DIR).filter((f) => f.endsWith('.js')).sort()) {
    for (const [name, fn] of Object.entries(require(path.join(CASES_DIR, file)))) {
      if (!NAME.test(name)) throw new Failure(`cases/${file}: ${JSON.stringify(name)} is not a case name`);
      if (cases[name]) throw new Failure(`cases/${file}: ${name} is also in cases/${cases[name].file}`);
      if (typeof fn !== 'function') throw new Failure(`cases/${file}: ${name} is not a function`);
      cases[name] = { fn, file };
    }
  }
  return cases;
}

function parseArgs(argv, cases) {
  const args = { cases: [] };
  for (let i = 0; i < argv.length; i++) {
    const m = /^--(site|build|modules|sheet|out)$/.exec(argv[i]);
    if (m) args[m[1]] = path.resolve(argv[++i]);
    else if (argv[i] === '--list') args.list = true;
    else if (cases[argv[i]]) args.cases.push(argv[i]);
    else throw new Failure(`unknown argument ${argv[i]}; cases: ${Object.keys(cases).join(' ')}`);
  }
  if (args.list) return args;
  for (const k of ['site', 'modules', 'sheet', 'out'])
    if (!args[k]) throw new Failure(`--${k} is required`);
  if (args.cases.length === 0) throw new Failure('name at least one case');
  return args;
}

async function main() {
  const cases = loadCases();
  const args = parseArgs(process.argv.slice(2), cases);
  if (args.list) {
    process.stdout.write(Object.keys(cases).map((name) => `${name}\n`).join(''));
    return 0;
  }
  setModules(args.modules);
  // So that a runner giving up on us, or Ctrl-C, still stops the browser and the server.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      console.error(`stopped by ${signal}`);
      stopAll();
      process.exit(1);
    });
  }
  process.on('exit', stopAll);
  const cells = loadCells(args.sheet);
  let failed = 0;
  for (const name of args.cases) {
    const ok = await runCase(name, cases[name].fn, args, cells);
    console.log(`${name}: ${ok ? 'ok' : 'FAILED'}`);
    failed += !ok;
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e instanceof Failure ? e.message : e.stack);
  stopAll();
  process.exit(2);
});
