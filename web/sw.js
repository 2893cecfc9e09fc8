// The service worker: one build of the game in a cache of its own, so that it starts
// without a network and never runs one build's index.js with another's index.wasm.
//
// The build writes in its id and each file's SHA-256 (web/site.cmake). Every file of the
// page and the game has the id in its name, so two builds never share a name: a new
// worker takes over as soon as it holds its own files, while a page of the build before
// goes on with its own, which it still finds here by their names. The next page, a
// reload or Play again, is the new build.
"use strict";

const BUILD = "@KROMBLAX_BUILD@";
const VERSION = "@KROMBLAX_VERSION@";
const FILES = new Map(Object.entries(@KROMBLAX_FILES@));
const SCOPE = new URL(self.registration.scope);
// Named for the scope too: another copy of the game elsewhere on the host keeps its own.
const PREFIX = "kromblax " + SCOPE.pathname + " ";
const CACHE = PREFIX + BUILD;
// A network that takes longer than this for a page of 2 KB is as good as none.
const HOST_WAIT_MS = 3000;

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
      await Promise.all([...FILES.keys()].map(async (name) => {
        // A build put up again after a rollback may still have its files here.
        if (await cache.match(new URL(name, SCOPE))) return;
        await cache.put(new URL(name, SCOPE), await fetchOwn(name));
      }));
    } catch (e) {
      // This worker is dropped; the next visit tries again from an empty cache.
      await caches.delete(CACHE);
      throw e;
    }
    // Safe at once: no page of another build asks for a file of this one.
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    // The build before stays for the pages still running it (one may be loading yet);
    // older ones go. Caches are listed in the order they were made.
    const others = (await caches.keys()).filter((name) => name.startsWith(PREFIX) && name !== CACHE);
    for (const name of others.slice(0, -1)) await caches.delete(name);
    // Every open page learns which build the next one will be.
    for (const client of await self.clients.matchAll({ type: "window", includeUncontrolled: true }))
      client.postMessage({ kromblax: "active", build: BUILD, version: VERSION });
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

// The page: the host's, when the host holds another build now (a deploy, a rollback),
// so that the next page is that build, its files coming by their own names; this
// build's own otherwise, with no network, and when the host is slow to answer.
async function answerPage() {
  try {
    const response = await fetch(new URL("index.html", SCOPE),
      { cache: "no-store", signal: AbortSignal.timeout(HOST_WAIT_MS) });
    const text = response.ok ? await response.text() : "";
    const build = (/<html [^>]*data-build="([0-9a-f]+)"/.exec(text) || [])[1];
    if (build && build !== BUILD) {
      const type = response.headers.get("Content-Type");
      return new Response(text, { headers: type ? { "Content-Type": type } : {} });
    }
  } catch (e) {
    // No network: this build.
  }
  return answer("index.html");
}

// A file of the build before, for its pages still open; the host's otherwise.
async function answerOlder(request) {
  for (const name of await caches.keys()) {
    if (!name.startsWith(PREFIX) || name === CACHE) continue;
    const kept = await (await caches.open(name)).match(request);
    if (kept) return kept;
  }
  return fetch(request);
}

// offline.js asks which build a worker is: its URL says which build the host had when
// it was registered, and the browser may have checked that URL and found a later one.
self.addEventListener("message", (event) => {
  if (event.data === "build" && event.ports[0]) event.ports[0].postMessage(BUILD);
});

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== SCOPE.origin ||
      !url.pathname.startsWith(SCOPE.pathname)) return;
  const name = url.pathname.slice(SCOPE.pathname.length);
  if (event.request.mode === "navigate" && (name === "" || name === "index.html"))
    event.respondWith(answerPage());
  else if (FILES.has(name)) event.respondWith(answer(name));
  // Only a page's own files carry a build in their name; anything else goes to the
  // network, as it would without a worker.
  else if (/^[a-z]+\.[0-9a-f]{12}\.[a-z]+$/.test(name)) event.respondWith(answerOlder(event.request));
});
