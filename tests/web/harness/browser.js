/*
A headless Chromium of a case's own, with a fresh profile in the case's scratch folder,
driven by puppeteer-core. Chromium is the one named in KROMBLAX_CHROMIUM, or chromium on
PATH.

  const browser = await startBrowser(profileDir, ['--js-flags=--jitless']);
  const browser = await startBrowser(profileDir, [], { window: { width: 1280, height: 1024 } });
  const browser = await startBrowser(profileDir, [], { window, player: true });
  ...
  await stopBrowser(browser);

window: a headless window of that size, its pages unemulated (Chromium composites an
emulated viewport differently, and measurements compare with pages of a plain window).

player: Chromium as a player starts it, for measurements: none of puppeteer's default
flags (automation, no backgrounding, a fixed colour profile...) and none of the suite's
(no GPU, no background networking); only headless, the window, the profile, the pipe
and, as root, no sandbox. The suite keeps its own, which make its cases steady.

DEVICES are screens to open a page on (c.openPage({ device: DEVICES.phone })), in CSS
pixels, portrait unless landscape; c.rotate() turns one.
*/
'use strict';

const fs = require('fs');
const path = require('path');
const { Failure, withTimeout, need, started, stopped, START_TIMEOUT_S, STATE_TIMEOUT_S } = require('./run');

const DEVICES = {
  desktop: { width: 800, height: 600, deviceScaleFactor: 1, isMobile: false, hasTouch: false, landscape: true },
  phone: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true, landscape: false },
  small_phone: { width: 320, height: 568, deviceScaleFactor: 2, isMobile: true, hasTouch: true, landscape: false },
  tablet: { width: 820, height: 1180, deviceScaleFactor: 2, isMobile: true, hasTouch: true, landscape: false },
};

function findChromium() {
  const named = process.env.KROMBLAX_CHROMIUM;
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch (e) {
        // not here
      }
    }
  }
  throw new Failure('no chromium on PATH; install it or name it in KROMBLAX_CHROMIUM');
}

async function startBrowser(profileDir, extraArgs = [], { window, player = false } = {}) {
  const args = player ? ['--headless', `--user-data-dir=${profileDir}`, ...extraArgs]
    : ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs];
  if (window) args.push(`--window-size=${window.width},${window.height}`);
  // Chromium's sandbox will not start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Headless, it needs no display, yet given one it talks to it, and DISPLAY=:N with no
  // socket of that number falls back to TCP port 6000 + N, where anything may listen
  // (:2000 is 8000, a web server's): the page then hangs.
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const browser = await need('puppeteer-core').launch({
    executablePath: findChromium(),
    env,
    headless: true,
    // The protocol over a pipe, not a port: nothing to collide with, and Chromium quits
    // when the suite is gone, however it ends.
    pipe: true,
    userDataDir: profileDir,
    // puppeteer then passes args alone, and adds only the pipe.
    ignoreDefaultArgs: player,
    args: player ? [...args, 'about:blank'] : args,
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    timeout: START_TIMEOUT_S * 1000,
    protocolTimeout: STATE_TIMEOUT_S * 1000,
    defaultViewport: window ? null : { width: 800, height: 600 },
  });
  started(browser.process().pid, 'chromium');
  return browser;
}

async function stopBrowser(browser) {
  const pid = browser.process().pid;
  try {
    await withTimeout(browser.close(), 5, 'the browser to close');
  } catch (e) {
    // killed below
  }
  stopped(pid);
}

module.exports = { DEVICES, startBrowser, stopBrowser };
