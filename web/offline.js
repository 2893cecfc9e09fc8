// After one visit the game starts without a network: sw.js keeps this build's files.
//
// The worker is registered under a URL of the build the host holds now, which the page
// asks the host for itself: a browser checks the worker it has for a newer one by date,
// so a build put back after a newer one (a rollback, its files dated earlier) would count
// as no change. A URL it has never fetched is always fetched whole.
"use strict";
if ("serviceWorker" in navigator) {
  const CHECK_EVERY_MS = 60 * 60 * 1000;  // for a tab left open
  const own = document.documentElement.dataset.build;

  const buildOf = (worker) => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = (e) => resolve(e.data);
    worker.postMessage("build", [channel.port2]);
  });

  async function check() {
    if (!navigator.onLine) return;  // the worker there is kept
    try {
      let build = own;
      try {
        const text = await (await fetch("sw.js", { cache: "no-store" })).text();
        build = (/^const BUILD = "([0-9a-f]+)";$/m.exec(text) || [])[1] || own;
      } catch (e) {
        return;  // the host is out of reach
      }
      const registration = await navigator.serviceWorker.getRegistration();
      const newest = registration && (registration.installing || registration.waiting || registration.active);
      // That build's worker is here already, or on its way.
      if (newest && await buildOf(newest) === build) return;
      await navigator.serviceWorker.register(`sw.js?build=${build}&at=${Date.now()}`, { updateViaCache: "none" });
    } catch (e) {
      console.warn("The game will need the network next time too: " + e.message);
    }
  }

  // Once the page has its own files, so that the worker's copies do not slow the start.
  window.addEventListener("load", check);
  setInterval(check, CHECK_EVERY_MS);
  document.addEventListener("visibilitychange", () => { if (!document.hidden) check(); });
}
