// After one visit the game starts without a network: sw.js keeps this build's files.
"use strict";
if ("serviceWorker" in navigator) {
  // Once the page has its own files, so that the worker's copies do not slow the start.
  window.addEventListener("load", () => {
    navigator.serviceWorker.register("sw.js").catch((e) => {
      console.warn("The game will need the network next time too: " + e.message);
    });
  });
}
