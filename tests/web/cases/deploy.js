// A new build put up on the host, as a returning player and a new one meet it: the next
// page is the new build whole, whatever tabs are open; a tab left open plays on and says
// that a new version is ready; a deploy half done is one whole build or the plain word
// that the site is being updated; a build put back over a newer one is the next page
// too; and after an update the game starts with no network. The second build is the
// web build's own output put together again by its script with the next version.
'use strict';

const { Failure, withTimeout, START_TIMEOUT_S, STATE_TIMEOUT_S } = require('../harness/run');
const { waitEnded } = require('../harness/game');
const b = require('../harness/builds');

const UPDATING = 'The site is being updated. Reload the page in a moment to play.';
const READY = /^Version (\S+) is ready: Reload or Play again starts it\.$/;
// A worker that finds half a build gives up, and the browser says so.
const HALF_BUILD = /is not build|HTTP 404|failed to install|Failed to load resource|\.[0-9a-f]{12}\.[a-z]+ net::ERR_ABORTED/;
const LOAD = { waitUntil: 'load', timeout: START_TIMEOUT_S * 1000 };

function twoBuilds(c) {
  const first = b.builtSite(c.args.site);
  const [major, minor, patch] = first.version.split('.').map(Number);
  const next = b.makeBuild(c, 'next', `${major}.${minor}.${patch + 1}`);
  c.expect(next.id !== first.id, `the next version built as the same build ${next.id}`);
  const shared = next.files.filter((f) => first.files.includes(f) && /\.[0-9a-f]{12}\./.test(f));
  c.expect(shared.length === 0, `the two builds share the names ${shared.join(' ')}`);
  return [first, next];
}

/** Server, browser and a page of the first build, its worker active; the host, to put up
 * the next one on. */
async function firstVisit(c) {
  const [first, next] = twoBuilds(c);
  const host = b.host(c, first, [first, next]);
  await c.startServer();
  await c.startBrowser();
  await c.openPage();
  const got = b.recordResponses(c);
  await c.page.goto(c.url, LOAD);
  await b.expectBuild(c, first, 'the first visit', got);
  await b.workerBecomes(c, first);
  return { first, next, host };
}

async function reloadRuns(c, build, what, { fromWorker = false } = {}) {
  const got = b.recordResponses(c);
  await c.page.reload(LOAD);
  const files = await b.expectBuild(c, build, what, got);
  const notWorker = files.filter((r) => !r.fromWorker).map((r) => r.name);
  c.expect(!fromWorker || notWorker.length === 0, `${what}: not from the worker: ${notWorker.join(' ')}`);
}

async function caseDeployReload(c) {
  // One tab: the reload after the deploy is the new build, and from then on its worker's.
  const { next, host } = await firstVisit(c);
  host.finish(next);
  await reloadRuns(c, next, 'the reload after the deploy');
  await b.workerBecomes(c, next);
  await reloadRuns(c, next, 'the reload after that', { fromWorker: true });
  c.expectNoProblems();
}

async function caseDeployTwoTabs(c) {
  // Two tabs of the first build; the deploy; one reloads and is the new build. The other
  // plays on, loading nothing, and says that a new version is ready, a line Tab reaches
  // from the game; Play again there is the new build.
  const { first, next, host } = await firstVisit(c);
  const open = c.page;
  const openGot = b.recordResponses(c, open);
  await c.openPage();
  const got2 = b.recordResponses(c);
  await c.page.goto(c.url, LOAD);
  await b.expectBuild(c, first, 'the other tab', got2);
  host.finish(next);
  await reloadRuns(c, next, 'the other tab\'s reload after the deploy');
  await b.workerBecomes(c, next);

  // The open tab in front again, as the player comes back to it.
  c.page = open;
  c.session = null;
  await open.bringToFront();
  const line = await withTimeout(open.waitForFunction(() => document.getElementById('update').textContent,
    { polling: 50, timeout: 0 }), STATE_TIMEOUT_S, 'the open tab to say a new version is ready').then((h) => h.jsonValue());
  const m = READY.exec(line);
  c.expect(m && m[1] === next.version, `the open tab says ${JSON.stringify(line)}`);
  c.note(`the open tab says: ${line}`);
  c.expect(await open.$eval('#update', (e) => e.getAttribute('role')) === 'status', 'the line is no status a screen reader hears');
  await b.expectBuild(c, first, 'the open tab after the line came', openGot);
  await open.focus('#canvas');
  let reached = false;
  for (let n = 0; n < 4 && !reached; n++) {
    await open.keyboard.press('Tab');
    reached = await open.evaluate(() => document.activeElement === document.querySelector('#update button'));
  }
  c.expect(reached, 'Tab from the game never reaches the line\'s button');
  await open.focus('#canvas');

  await c.keyDown('Escape');
  await c.keyUp('Escape');
  await waitEnded(c);
  const got = b.recordResponses(c);
  await Promise.all([open.waitForNavigation(LOAD), open.keyboard.press('Enter')]);
  await b.expectBuild(c, next, 'Play again in the open tab', got);
  c.expectNoProblems();
}

/** The states a host passes through while the next build's files are copied onto the
 * first's one at a time, in the orders a copy may take, each once: the files there. */
function halfStates(first, next) {
  const byName = [...next.files];
  const pageFirst = ['index.html', b.WORKER, ...byName.filter((f) => !['index.html', b.WORKER].includes(f))];
  const pageLast = [...pageFirst.slice(2), b.WORKER, 'index.html'];
  const seen = new Map();
  for (const order of [byName, pageFirst, pageLast]) {
    for (let n = 1; n < order.length; n++) {
      const copied = order.slice(0, n);
      // Files the same in both builds (the icons) change nothing.
      if (first.files.includes(order[n - 1]) && order[n - 1] !== 'index.html' && order[n - 1] !== b.WORKER) continue;
      const key = [...copied].sort().join(' ');
      if (!seen.has(key)) seen.set(key, copied);
    }
  }
  return [...seen.values()].map((copied) => {
    // Whole where the page there names only files there.
    const named = next.files.filter((f) => /\.[0-9a-f]{12}\./.test(f));
    const expect = !copied.includes('index.html') ? 'first' : named.every((f) => copied.includes(f)) ? 'next' : 'updating';
    return { copied, expect };
  });
}

/** The page now: the build it plays whole, or the word that the site is being updated. */
async function outcome(c, builds, what) {
  const page = c.page;
  const said = await withTimeout(page.waitForFunction((updating) => {
    const status = document.getElementById('status').textContent;
    if (document.body.innerText.includes(updating)) return 'updating';
    return (window.__kromblaxTest.frames.length > 0 || (status && status !== 'Loading\u2026')) && (status || 'runs');
  }, { polling: 20, timeout: 0 }, UPDATING), STATE_TIMEOUT_S, `${what}: the game or a word`).then((h) => h.jsonValue());
  if (said === UPDATING || said === 'updating') return 'updating';
  if (said !== 'runs') throw new Failure(`${what}: the page says ${JSON.stringify(said)}`);
  const id = await page.evaluate(() => document.documentElement.dataset.build);
  const build = Object.entries(builds).find(([, bd]) => bd.id === id);
  if (!build) throw new Failure(`${what}: the page is build ${id}`);
  return build[0];
}

function halfDeploy({ returning }) {
  return async (c) => {
    let first, next, host;
    if (returning) {
      ({ first, next, host } = await firstVisit(c));
    } else {
      [first, next] = twoBuilds(c);
      host = b.host(c, first, [first, next]);
      await c.startServer();
      await c.startBrowser();
    }
    const states = halfStates(first, next);
    const wrong = [];
    let updating = null;
    for (const { copied, expect } of states) {
      host.finish(first);
      host.put(next, copied);
      const what = `${returning ? 'a returning player' : 'a first visit'} with ${copied.join(' ')} of the next build up`;
      let context = null;
      const got = b.recordResponses(c, await (async () => {
        if (returning) return c.page;
        context = await c.browser.createBrowserContext();
        return c.openPage({ context, pixels: false });
      })());
      if (returning) await c.page.reload(LOAD);
      else await c.page.goto(c.url, LOAD);
      const seen = await outcome(c, { first, next }, what);
      // A returning player's browser may hold the files still missing on the host from
      // a try before: by their names, the next build's own.
      const fine = returning && expect === 'updating' ? ['updating', 'next'] : [expect];
      if (!fine.includes(seen)) wrong.push(`${what}: ${seen}, not ${expect}`);
      if (seen !== 'updating') {
        const files = await got();
        const build = seen === 'first' ? first : next;
        const others = files.filter((r) => !build.files.includes(r.name)).map((r) => r.name);
        if (others.length) wrong.push(`${what}: the page of the ${seen} build got ${others.join(' ')}`);
      } else if (!updating) {
        updating = context;
      }
      // The next visit finds no worker of half a build on its way.
      await withTimeout(c.page.evaluate(async () => {
        for (;;) {
          const r = await navigator.serviceWorker.getRegistration();
          if (!r || !r.installing) return;
          await new Promise((resolve) => setTimeout(resolve, 40));
        }
      }), STATE_TIMEOUT_S, `${what}: the worker to settle`);
      if (context && context !== updating) await context.close();
      c.takeProblems(HALF_BUILD);
    }
    c.note(`${states.length} states of the host, ${states.filter((s) => s.expect === 'updating').length} of them the word`);
    c.expect(wrong.length === 0, wrong.join('\n  '));
    if (!returning && updating) {
      // The first visitor who was told to reload, once the deploy is done: the new build.
      host.finish(next);
      c.page = (await updating.pages()).find((p) => p.url().startsWith(c.url));
      c.session = null;
      c.frames = [];
      await reloadRuns(c, next, 'the reload after the word, with the deploy done');
    }
    if (returning) {
      host.finish(next);
      await reloadRuns(c, next, 'the reload with the deploy done');
    }
    c.takeProblems(HALF_BUILD);
    c.expectNoProblems();
  };
}

async function caseRollback(c) {
  // The next build, then the first put back with its own earlier dates: the reload after
  // is the first build, and its worker takes over again.
  const { first, next, host } = await firstVisit(c);
  host.finish(next);
  await reloadRuns(c, next, 'the reload after the deploy');
  await b.workerBecomes(c, next);
  host.finish(first);
  await reloadRuns(c, first, 'the reload after the rollback');
  await b.workerBecomes(c, first);
  await reloadRuns(c, first, 'the reload after that', { fromWorker: true });
  c.expectNoProblems();
}

async function caseOfflineAfterUpdate(c) {
  // Updated once, then no network and no host at all: the new build, from its worker.
  const { next, host } = await firstVisit(c);
  host.finish(next);
  await reloadRuns(c, next, 'the reload after the deploy');
  await b.workerBecomes(c, next);
  await c.offline(true);
  await c.stopServer();
  await reloadRuns(c, next, 'offline after the update', { fromWorker: true });
  c.expectNoProblems();
}

module.exports = {
  deploy_reload: caseDeployReload,
  deploy_two_tabs: caseDeployTwoTabs,
  deploy_half_first_visit: halfDeploy({ returning: false }),
  deploy_half_returning: halfDeploy({ returning: true }),
  rollback: caseRollback,
  offline_after_update: caseOfflineAfterUpdate,
};
