/*
Builds of the site and a host to put them up on, for the cases on deploys: a second build
made by the build's own script with another version, a host folder that files are copied
onto one at a time, dated as a release's zip dates them, and what a page got from it.

  const b = require('../harness/builds');
  const first = b.builtSite(c.args.site);                 // {dir, id, version, files}
  const next = b.makeBuild(c, 'next', '1.0.1');
  const host = b.host(c, first);                          // c serves it from now on
  host.put(next, ['index.html']); host.finish(next);      // a deploy, one file, then all
  await b.expectBuild(c, next, 'after the deploy', got);  // got: b.recordResponses(c)
*/
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { SHIP_START_X } = require('./game');
const { withTimeout, STATE_TIMEOUT_S } = require('./run');

const WORKER = 'sw.js';
const WEB_DIR = path.join(__dirname, '..', '..', '..', 'web');
const DAY_S = 24 * 60 * 60;
// The first frame, the one-second hold, then the loop running on.
const RUNNING_FRAMES = 3;

function siteFiles(dir) {
  return fs.readdirSync(dir).filter((f) => fs.statSync(path.join(dir, f)).isFile()).sort();
}

/** The files the worker keeps, from the digests written into it. */
function workerFiles(dir) {
  const text = fs.readFileSync(path.join(dir, WORKER), 'utf8');
  return [...text.matchAll(/"([^"]+)": "[0-9a-f]{64}"/g)].map((m) => m[1]).sort();
}

/** The build in dir, as its worker names it. */
function builtSite(dir) {
  const text = fs.readFileSync(path.join(dir, WORKER), 'utf8');
  const [, id] = /^const BUILD = "([0-9a-f]+)";$/m.exec(text);
  const [, version] = /^const VERSION = "([^"]+)";$/m.exec(text);
  return { dir, id, version, files: siteFiles(dir) };
}

/** The name a file of the page or the game has in a build: index.js is index.ID.js. */
function builtName(build, name) {
  if (['index.html', WORKER].includes(name)) return name;
  return name.replace(/^([a-z]+)\./, `$1.${build.id}.`);
}

/** The site built again from the web build's own output by its own script (web/site.cmake),
 * with another version. */
function makeBuild(c, label, version) {
  const dir = path.join(c.scratch, label);
  fs.cpSync(c.args.site, dir, { recursive: true });
  const build = c.args.build;
  if (!build) throw new Error('--build DIR (the web build) is needed to make a second build');
  childProcess.execFileSync('cmake', ['-D', `site=${dir}`, '-D', `game=${path.join(build, 'game')}`,
    '-D', `pages=${WEB_DIR}`, '-D', `version=${version}`, '-D', `list=${path.join(build, 'site-files.txt')}`,
    '-P', path.join(WEB_DIR, 'site.cmake')], { stdio: ['ignore', 'ignore', 'pipe'] });
  return builtSite(dir);
}

/** A host folder, served by c from now on, holding `first`. Each build's files are dated
 * as its zip dates them, a day apart in the order the builds were made, in the past: the
 * browser's HTTP cache may then hold any of them fresh, as it would a host's. */
function host(c, first, builds = [first]) {
  const dir = path.join(c.scratch, 'host');
  fs.mkdirSync(dir);
  const now = Date.now() / 1000;
  const dated = new Map(builds.map((b, n) => [b.id, now - (builds.length + 1 - n) * DAY_S]));
  const h = {
    dir,
    /** Copies these files of the build onto the host (all of them unless named). */
    put(build, names = build.files) {
      const time = dated.get(build.id);
      for (const name of names) {
        fs.copyFileSync(path.join(build.dir, name), path.join(dir, name));
        fs.utimesSync(path.join(dir, name), time, time);
      }
    },
    /** The deploy's end: every file of the build there, and only those. */
    finish(build) {
      h.put(build);
      for (const name of siteFiles(dir)) if (!build.files.includes(name)) fs.rmSync(path.join(dir, name));
    },
  };
  h.put(first);
  c.serve(dir);
  return h;
}

/** The file of the site a URL of the page's origin names (the page itself for '/'), or
 * null for any other URL. */
function siteName(c, url) {
  if (!url.startsWith(c.url)) return null;  // elsewhere, or a blob: of the page's
  return new URL(url).pathname.slice(1) || 'index.html';
}

/** Every response the page gets for a file of the site, with its body, from now on;
 * the function returned stops listening and gives them. */
function recordResponses(c, page = c.page) {
  const got = [];
  const listen = (r) => {
    const name = siteName(c, r.url());
    if (name === null || r.status() >= 300) return;
    // A page gone since takes its bodies with it.
    got.push(r.buffer().then((body) => ({ name, body, fromWorker: r.fromServiceWorker() }),
      () => ({ name, body: null, fromWorker: r.fromServiceWorker() })));
  };
  page.on('response', listen);
  return async () => {
    page.off('response', listen);
    return Promise.all(got);
  };
}

/** The game running in c.page: frames flipped (past the first's hold unless told
 * fewer), the ship where a wave starts. */
async function gameRuns(c, what, frames = RUNNING_FRAMES) {
  c.frames = [];
  await c.waitFrames(`${what}: ${frames} frames`, (f) => f.length >= frames);
  c.expect(c.frames.every((f) => f.ship.includes(SHIP_START_X)),
    `${what}: the ship is not at ship.start_x ${SHIP_START_X}`);
  const status = await c.page.$eval('#status', (e) => e.textContent);
  c.expect(status === '', `${what}: the page says ${JSON.stringify(status)}`);
}

/** The page runs this build, whole: its page names it, the game plays, and every file the
 * page got since `responses` began is that build's, byte for byte. */
async function expectBuild(c, build, what, responses, frames) {
  await gameRuns(c, what, frames);
  const id = await c.page.evaluate(() => document.documentElement.dataset.build);
  c.expect(id === build.id, `${what}: the page is build ${id}, not ${build.id}`);
  // The page reads the host's worker script to tell which build the host holds, and runs
  // nothing of it.
  const got = (await responses()).filter((r) => r.name !== WORKER);
  const wrong = got.filter((r) => !build.files.includes(r.name) || !r.body ||
    !r.body.equals(fs.readFileSync(path.join(build.dir, r.name)))).map((r) => r.name + (r.body ? '' : ' (no body)'));
  c.expect(wrong.length === 0, `${what}: files not of build ${build.id}: ${wrong.join(' ')}`);
  return got;
}

/** The build of the worker a page of c.page's origin would get now, once it is this one. */
async function workerBecomes(c, build, seconds) {
  return withTimeout(c.page.evaluate(async (want) => {
    const ask = (worker) => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = (e) => resolve(e.data);
      worker.postMessage('build', [channel.port2]);
    });
    for (;;) {
      const r = await navigator.serviceWorker.getRegistration();
      if (r && r.active && !r.installing && !r.waiting && await ask(r.active) === want) return;
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
  }, build.id), seconds || STATE_TIMEOUT_S, `the worker of build ${build.id} to be active`);
}

module.exports = {
  WORKER, siteFiles, workerFiles, builtSite, builtName, makeBuild, host, siteName, recordResponses, gameRuns,
  expectBuild, workerBecomes,
};
