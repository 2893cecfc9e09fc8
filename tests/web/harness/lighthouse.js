/*
Lighthouse (the suite's pinned one) on the site, in a page of a browser the harness
started: the browser suite asserts its scores, bench/perf/lighthouse.js records the
performance score.

  const { lighthouse } = require('../harness/lighthouse');
  const { lhr, report, seconds } = await lighthouse(c.browser, c.url, 'mobile', ['seo']);
  lhr.categories.seo.score     // 0..1, null when not scored

profile: 'mobile' (Lighthouse's default: a mid-range phone, the network and CPU throttled
by simulation) or 'desktop'. report: the whole result as JSON text.
*/
'use strict';

const { Failure, withTimeout, needModule } = require('./run');

const PROFILES = ['mobile', 'desktop'];
const RUN_TIMEOUT_S = 180;

async function lighthouse(browser, url, profile, categories) {
  if (!PROFILES.includes(profile)) throw new Failure(`no Lighthouse profile ${profile}; there are ${PROFILES.join(' ')}`);
  const { default: run } = await needModule('lighthouse');
  const config = profile === 'desktop'
    ? (await needModule('lighthouse/core/config/desktop-config.js')).default : undefined;
  const page = await browser.newPage();
  const started = Date.now();
  try {
    const result = await withTimeout(run(url, { output: 'json', logLevel: 'error', onlyCategories: categories },
      config, page), RUN_TIMEOUT_S, `Lighthouse's ${profile} run`);
    if (!result) throw new Failure(`Lighthouse's ${profile} run gave no result`);
    return { lhr: result.lhr, report: result.report, seconds: (Date.now() - started) / 1000 };
  } finally {
    await page.close().catch(() => {});
  }
}

/** A category's score as Lighthouse shows it, 0 to 100, or 'none'. */
function shown(score) {
  return score === null || score === undefined ? 'none' : String(Math.round(score * 100));
}

module.exports = { lighthouse, shown, PROFILES };
