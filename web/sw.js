// The service worker: one build of the game in a cache of its own, so that it starts
// without a network and never runs one build's index.js with another's index.wasm.
//
// The build writes in each file's SHA-256 and the build's name (web/worker.cmake), so a
// new build is a new worker. It copies its own files while the old worker goes on
// serving the old ones, and takes over only once no page of the old build is open: a
// page is answered by one worker, from one cache, all its life.
"use strict";

const BUILD = "@KROMBLAX_BUILD@";
const FILES = new Map(Object.entries(@KROMBLAX_FILES@));
const SCOPE = new URL(self.registration.scope);
// Named for the scope too: another copy of the game elsewhere on the host keeps its own.
const PREFIX = "kromblax " + SCOPE.pathname + " ";
const CACHE = PREFIX + BUILD;

async function sha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

// A file exactly as this build made it, or an error: the host may be halfway through
// putting up another build, or a cache on the way may hold an older one.
async function fetchOwn(name) {
  // Revalidated first, which mostly costs a 304; if the answer is still another
  // build's (a Last-Modified in the same second), fetched whole.
  for (const cache of ["no-cache", "reload"]) {
    const response = await fetch(new URL(name, SCOPE), { cache });
    if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
    const bytes = await response.arrayBuffer();
    if (await sha256(bytes) === FILES.get(name)) {
      // A fresh response: the host's may have been redirected, which a page load refuses.
      const type = response.headers.get("Content-Type");
      return new Response(bytes, { headers: type ? { "Content-Type": type } : {} });
    }
  }
  throw new Error(`${name} on the host is not build ${BUILD}`);
}

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    try {
      await Promise.all([...FILES.keys()].map(async (name) =>
        cache.put(new URL(name, SCOPE), await fetchOwn(name))));
    } catch (e) {
      // This worker is dropped; the next visit tries again from an empty cache.
      await caches.delete(CACHE);
      throw e;
    }
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
    }
  })());
});

async function answer(name) {
  const cache = await caches.open(CACHE);
  const kept = await cache.match(new URL(name, SCOPE));
  if (kept) return kept;
  // Only if the browser has dropped a file from storage: fetched again, this build's alone.
  const response = await fetchOwn(name);
  await cache.put(new URL(name, SCOPE), response.clone());
  return response;
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== SCOPE.origin ||
      !url.pathname.startsWith(SCOPE.pathname)) return;
  let name = url.pathname.slice(SCOPE.pathname.length);
  if (name === "" && event.request.mode === "navigate") name = "index.html";
  // Anything else goes to the network, as it would without a worker.
  if (FILES.has(name)) event.respondWith(answer(name));
});
