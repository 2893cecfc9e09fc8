/*
What every part of the suite shares: the failure a check throws, bounded waits, the node
packages (from the folder npm ci filled, never from here) and every process and folder a
run starts, so that all of them go when the suite ends, however it ends.

  const { Failure, withTimeout, sleep } = require('../harness/run');
  throw new Failure('what is wrong, in words');   // fails the case, without a stack
  await withTimeout(promise, 30, 'the page to load');
*/
'use strict';

const fs = require('fs');

// Bounds on waits, never what a wait proves: a page loads, a state comes.
const START_TIMEOUT_S = 30;
const STATE_TIMEOUT_S = 60;
const POLL_MS = 40;

class Failure extends Error {}

function withTimeout(promise, seconds, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Failure(`gave up after ${seconds} s waiting for ${what}`)), seconds * 1000);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Only where time itself is what a step needs (a key held for a while), never as proof.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- packages -------------------------------------------------------------------------

let modulesDir = null;

function setModules(dir) {
  modulesDir = dir;
}

/** Where a package's file is in the suite's own node_modules (npm ci --prefix DIR). */
function resolve(name) {
  if (!modulesDir) throw new Failure(`no --modules folder to load ${name} from`);
  return require.resolve(name, { paths: [modulesDir] });
}

/** A package from the suite's own node_modules. */
function need(name) {
  return require(resolve(name));
}

/** A package that is an ES module only (lighthouse), or a file of one. */
async function needModule(name) {
  return import(require('url').pathToFileURL(resolve(name)).href);
}

// --- processes and folders --------------------------------------------------------------

const live = new Map();      // pid -> what it is
const scratches = new Set();  // each case's own folder, browser profile included

/** Spawned with detached: true, so the pid is also the group of all it starts. */
function killGroup(pid) {
  for (const target of [-pid, pid]) {
    try {
      process.kill(target, 'SIGKILL');
    } catch (e) {
      // already gone
    }
  }
}

function started(pid, what) {
  live.set(pid, what);
}

function stopped(pid) {
  killGroup(pid);
  live.delete(pid);
}

function removeScratch(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  scratches.delete(dir);
}

function stopAll() {
  for (const pid of live.keys()) killGroup(pid);
  live.clear();
  for (const dir of scratches) fs.rmSync(dir, { recursive: true, force: true });
  scratches.clear();
}

module.exports = {
  START_TIMEOUT_S, STATE_TIMEOUT_S, POLL_MS, Failure, withTimeout, sleep,
  setModules, resolve, need, needModule, started, stopped, scratches, removeScratch, stopAll,
};
