// The page around the game: fits it to the screen, gives it the keyboard, touch buttons
// and gamepads, loads it when the browser can run it, says when it ends and starts it again.
"use strict";
(function () {
  // Without its own build's style on the host the page only says that the site is being
  // updated (index.html does, unstyled).
  if (getComputedStyle(document.getElementById("stale")).position !== "fixed") return;
  const root = document.documentElement;
  const game = document.getElementById("game");
  const stage = document.getElementById("screen");
  const canvas = document.getElementById("canvas");
  const controls = document.getElementById("controls");
  const status = document.getElementById("status");
  const fullscreen = document.getElementById("fullscreen");
  const again = document.getElementById("again");
  const move = document.getElementById("move");
  const shoot = document.getElementById("shoot");
  const update = document.getElementById("update");
  // This page's build: the game's files carry it in their names.
  const BUILD = root.dataset.build;
  let running = false;
  let ended = false;

  // --- the keys the game reads ---------------------------------------------------------
  //
  // The game sees keys only as the web SDL's key-state array, which SDL fills from keydown
  // and keyup events on the document, by keyCode. Keyboard, fingers and pads each hold
  // keys; a key goes down for SDL with its first holder and up with its last, so letting
  // go of a button never releases an arrow that is still held, and the reverse.
  const KEYS = {
    left: { key: "ArrowLeft", code: "ArrowLeft", keyCode: 37 },
    right: { key: "ArrowRight", code: "ArrowRight", keyCode: 39 },
    fire: { key: " ", code: "Space", keyCode: 32 },
  };
  const byKeyCode = new Map(Object.entries(KEYS).map(([name, k]) => [k.keyCode, name]));
  const holders = { left: new Set(), right: new Set(), fire: new Set() };
  const ours = new WeakSet();  // the events this page sends SDL

  function send(type, name) {
    const k = KEYS[name];
    const event = new KeyboardEvent(type, {
      key: k.key, code: k.code, keyCode: k.keyCode, which: k.keyCode, bubbles: true, cancelable: true,
    });
    ours.add(event);
    canvas.dispatchEvent(event);
  }

  function hold(name, who) {
    const set = holders[name];
    if (ended || set.has(who)) return;
    set.add(who);
    if (set.size === 1) send("keydown", name);
    for (const b of document.querySelectorAll(`[data-key="${name}"]`)) b.classList.add("held");
  }

  function letGo(name, who) {
    const set = holders[name];
    if (!set.delete(who) || set.size > 0) return;
    if (!ended) send("keyup", name);
    for (const b of document.querySelectorAll(`[data-key="${name}"]`)) b.classList.remove("held");
  }

  function letGoAll() {
    for (const name of Object.keys(holders))
      for (const who of [...holders[name]]) letGo(name, who);
    // A finger still down presses again only once it moves; a pad, at its next reading.
    fingers.clear();
    padsHolding.clear();
  }

  // A page that is hidden or has lost the focus hears no more of the keys and fingers
  // that are down now: nothing may stay held.
  window.addEventListener("blur", letGoAll);
  window.addEventListener("pagehide", letGoAll);
  document.addEventListener("visibilitychange", () => { if (document.hidden) letGoAll(); });

  // --- the keyboard --------------------------------------------------------------------

  // These keys would scroll the page.
  const scrolling = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", " ", "Spacebar"]);
  // Tab moves the focus, Enter presses the button that has it.
  const PAGE_KEYS = new Set(["Tab", "Enter"]);
  for (const type of ["keydown", "keyup", "keypress"]) {
    window.addEventListener(type, (e) => {
      if (ours.has(e)) return;
      // Once the game is over, Space on a button presses it, and scrolls nothing. In play
      // it fires, wherever the focus is.
      const presses = ended && e.target instanceof HTMLButtonElement && e.key === " ";
      if (type === "keydown" && scrolling.has(e.key) && !presses) e.preventDefault();
      // Keys of the page, which SDL would stop (it cancels every key): the game has no
      // use for them.
      if (PAGE_KEYS.has(e.key)) {
        e.stopPropagation();
        return;
      }
      // Once the game is over its SDL still listens and would swallow every key, reload too.
      if (ended) {
        e.stopPropagation();
        return;
      }
      const name = byKeyCode.get(e.keyCode);
      if (!name) return;  // Escape and the rest go to SDL as they are
      e.stopPropagation();
      e.preventDefault();
      if (type === "keydown") hold(name, "keyboard");
      else if (type === "keyup") letGo(name, "keyboard");
    }, true);
  }

  // SDL cancels mouse presses on the canvas, which would keep a click from focusing it.
  // Taking the focus must not scroll the page either.
  canvas.addEventListener("mousedown", () => canvas.focus({ preventScroll: true }));

  // --- touch -------------------------------------------------------------------------------

  // Each finger holds the key of the button it is on now: sliding from Left onto Right
  // switches, sliding off lets go.
  const fingers = new Map();  // touch identifier -> key name

  function fingerOn(id, name) {
    const was = fingers.get(id);
    if (was === name) return;
    if (was) letGo(was, "touch " + id);
    if (name) {
      fingers.set(id, name);
      hold(name, "touch " + id);
    } else {
      fingers.delete(id);
    }
  }

  function keyUnder(touch) {
    const at = document.elementFromPoint(touch.clientX, touch.clientY);
    const button = at && at.closest(".pad button");
    return button ? button.dataset.key : null;
  }

  function touched(e) {
    // On the buttons: no click, focus, zoom or selection.
    if (e.cancelable && e.target instanceof Element && e.target.closest(".pad")) e.preventDefault();
    if (e.type === "touchstart") touchSeen();
    const lifted = e.type === "touchend" || e.type === "touchcancel";
    for (const t of e.changedTouches) fingerOn(t.identifier, lifted ? null : keyUnder(t));
    // A finger the browser no longer lists is gone, whatever it said last.
    const down = new Set(Array.from(e.touches, (t) => t.identifier));
    for (const id of [...fingers.keys()]) if (!down.has(id)) fingerOn(id, null);
  }
  for (const type of ["touchstart", "touchmove", "touchend", "touchcancel"])
    document.addEventListener(type, touched, { passive: false });
  // A long press on a button opens no menu.
  for (const pad of [move, shoot]) pad.addEventListener("contextmenu", (e) => e.preventDefault());

  // --- gamepads ----------------------------------------------------------------------------

  // Standard mapping: d-pad left and right (14, 15), the bottom face button (0) fires; the
  // left stick moves once it is past the dead zone. Other pads: axis 0 and button 0.
  const DEAD_ZONE = 0.5;
  const PAD_LEFT = 14;
  const PAD_RIGHT = 15;
  const PAD_FIRE = 0;
  const padsHolding = new Set();  // indices of the pads that may hold keys
  let polling = false;

  function padHolds(index, want) {
    const who = "pad " + index;
    // Let go first: from d-pad left to right, SDL never sees both held.
    for (const name of Object.keys(KEYS)) if (!want[name]) letGo(name, who);
    for (const name of Object.keys(KEYS)) if (want[name]) hold(name, who);
    if (want.left || want.right || want.fire) padsHolding.add(index);
    else padsHolding.delete(index);
  }

  function readPads() {
    const pads = navigator.getGamepads ? Array.from(navigator.getGamepads()) : [];
    const seen = new Set();
    for (const pad of pads) {
      if (!pad || !pad.connected) continue;
      seen.add(pad.index);
      const pressed = (i) => i < pad.buttons.length && pad.buttons[i].pressed;
      const dpad = pad.mapping === "standard";
      const x = pad.axes.length > 0 ? pad.axes[0] : 0;
      padHolds(pad.index, {
        left: x < -DEAD_ZONE || (dpad && pressed(PAD_LEFT)),
        right: x > DEAD_ZONE || (dpad && pressed(PAD_RIGHT)),
        fire: pressed(PAD_FIRE),
      });
    }
    for (const index of [...padsHolding]) if (!seen.has(index)) padHolds(index, {});
    padSeen(seen.size > 0);
    polling = seen.size > 0 && !ended;
  }

  // The game's flip calls this just before the game takes its events: read there, a pad
  // counts in the same frame as a key pressed at the same moment.
  function flipped() {
    if (!polling) return;
    try {
      readPads();
    } catch (e) {
      // Inside the game's flip a throw would stop the game: a page that may not read its
      // pads (a frame's policy) plays on without them.
      polling = false;
    }
  }

  function startPolling() {
    if (!ended) polling = true;
  }
  window.addEventListener("gamepadconnected", startPolling);
  window.addEventListener("gamepaddisconnected", (e) => {
    padHolds(e.gamepad.index, {});
    startPolling();  // to see whether any pad is left
  });

  // --- the layout -------------------------------------------------------------------------

  const WIDTH = 640;
  const HEIGHT = 480;
  const touchScreen = matchMedia("(pointer: coarse)");
  const portrait = matchMedia("(orientation: portrait)");
  let touch = touchScreen.matches;
  let pad = false;

  function touchSeen() {
    if (touch) return;
    touch = true;
    describe();
  }

  function padSeen(now) {
    if (pad === now) return;
    pad = now;
    describe();
  }

  function describe() {
    const keys = touch
      ? "Hold Left or Right to move the ship and Fire to shoot."
      : "Left and Right arrows move the ship, Space fires, Escape ends the game.";
    const pads = pad ? " Gamepad: the d-pad or the left stick moves, the bottom button fires." : "";
    controls.textContent = keys + pads;
    fit();
  }

  function outerHeight(el) {
    const style = getComputedStyle(el);
    if (style.display === "none") return 0;
    return el.getBoundingClientRect().height + parseFloat(style.marginTop) + parseFloat(style.marginBottom);
  }

  // The largest 4:3 size that fits beside the controls: a whole multiple of 640x480 where
  // one fits, else the largest fraction, in whole device pixels.
  function fit() {
    const layout = touch ? (portrait.matches ? "portrait" : "landscape") : null;
    if (layout) root.dataset.layout = layout;
    else delete root.dataset.layout;
    const style = getComputedStyle(game);
    let roomWidth = root.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    let roomHeight = root.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    if (layout === "landscape") {
      roomWidth -= 2 * (move.getBoundingClientRect().width + parseFloat(style.columnGap));
    } else {
      roomHeight -= outerHeight(controls) + outerHeight(status) + outerHeight(again);
      if (layout === "portrait")
        roomHeight -= outerHeight(fullscreen) + Math.max(outerHeight(move), outerHeight(shoot));
    }
    const whole = Math.floor(Math.min(roomWidth / WIDTH, roomHeight / HEIGHT));
    let width, height;
    if (whole >= 1) {
      [width, height] = [WIDTH * whole, HEIGHT * whole];
    } else {
      const ratio = devicePixelRatio;
      const blocks = Math.max(1, Math.floor(Math.min(roomWidth * ratio / 4, roomHeight * ratio / 3)));
      [width, height] = [4 * blocks / ratio, 3 * blocks / ratio];
    }
    stage.style.setProperty("--screen-width", width + "px");
    stage.style.setProperty("--screen-height", height + "px");
    root.dataset.fitted = "";  // shown from now on
  }

  window.addEventListener("resize", fit);
  window.addEventListener("orientationchange", fit);
  if (window.visualViewport) visualViewport.addEventListener("resize", fit);
  touchScreen.addEventListener("change", () => {
    touch = touch || touchScreen.matches;
    describe();
  });
  portrait.addEventListener("change", fit);
  describe();
  // Once it shows: a hidden element takes no focus.
  canvas.focus({ preventScroll: true });

  // --- full screen ---------------------------------------------------------------------------

  if (document.fullscreenEnabled && game.requestFullscreen) {
    fullscreen.hidden = false;
    fit();
    // Clicked, it keeps the keyboard with the canvas: Space must not press it again.
    fullscreen.addEventListener("mousedown", (e) => e.preventDefault());
    fullscreen.addEventListener("click", () => {
      const done = document.fullscreenElement ? document.exitFullscreen() : game.requestFullscreen();
      done.catch(() => {});  // refused: the page stays as it is
      // Once the game is over the keys have nothing to give to it.
      if (!ended) canvas.focus({ preventScroll: true });
    });
    document.addEventListener("fullscreenchange", () => {
      fullscreen.setAttribute("aria-pressed", String(document.fullscreenElement === game));
      fit();
    });
  }

  // --- the screen kept awake while the game runs --------------------------------------------

  let wakeLock = null;
  let asking = false;
  let askAgain = false;  // after a refusal, once more with the player's next touch or key

  function stayAwake() {
    if (!("wakeLock" in navigator) || !running || ended || document.hidden || wakeLock || asking) return;
    asking = true;
    navigator.wakeLock.request("screen").then((lock) => {
      asking = false;
      if (!running || ended || document.hidden) {
        lock.release().catch(() => {});
        return;
      }
      wakeLock = lock;
      lock.addEventListener("release", () => { if (wakeLock === lock) wakeLock = null; });
    }, () => {
      asking = false;
      askAgain = true;
    });
  }

  function sleepAllowed() {
    if (wakeLock) wakeLock.release().catch(() => {});
    wakeLock = null;
  }

  function gesture() {
    if (!askAgain) return;
    askAgain = false;
    stayAwake();
  }
  window.addEventListener("keydown", gesture, true);
  document.addEventListener("touchend", gesture, true);
  // The browser lets the lock go when the page is hidden; it is asked for again on return.
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) sleepAllowed();
    else stayAwake();
  });

  // --- loading and the end ----------------------------------------------------------------------

  function end(text) {
    letGoAll();
    ended = true;
    running = false;
    sleepAllowed();
    status.textContent = text;
    // In place of the controls line, which says nothing any more.
    root.dataset.ended = "";
    again.hidden = false;
    fit();
    again.focus({ preventScroll: true });
  }

  const AGAIN_KEYS = "Enter, Space or a tap.";

  // A fresh page is a fresh game; the worker serves it at once, with or without a network.
  again.addEventListener("click", () => location.reload());

  if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
    status.textContent = "This game needs WebAssembly, which this browser does not offer.";
    return;
  }

  // SDL would hear the page's unload, which is over by then anyway, and a page with an
  // unload handler is never kept for Back and Forward: it starts again from nothing.
  const listen = window.addEventListener;
  window.addEventListener = function (type, ...rest) {
    if (type !== "unload") listen.call(this, type, ...rest);
  };

  status.textContent = "Loading\u2026";
  // The files this page names, of its own build alone: missing on the host, they are
  // a deploy half done (the build before is gone or this one not yet all there).
  const fileOf = (name) => name.replace(/^index\./, `index.${BUILD}.`);
  const UPDATING = "The site is being updated. Reload the page in a moment to play.";
  const fetched = (name) => fetch(fileOf(name)).then((r) => {
    if (!r.ok) throw new Error(UPDATING);
    return r.arrayBuffer();
  }, () => {
    throw new Error("The game could not be loaded. Reload the page to try again.");
  });
  Promise.all([fetched("index.wasm"), fetched("index.data"), fetched("index.js")]).then(([wasm, data]) => {
    window.Module = {
      canvas: canvas,
      wasmBinary: wasm,
      getPreloadedPackage: () => data,
      locateFile: (name, where) => where + fileOf(name),
      onRuntimeInitialized: () => {
        status.textContent = "";
        running = true;
        stayAwake();
        if (navigator.getGamepads && Array.from(navigator.getGamepads()).some((p) => p)) startPolling();
      },
      onFlip: flipped,
      onExit: (code) => end((code === 0 ? "The game has ended." : "The game has ended (status " + code + ").") +
        " Play again starts a new one: " + AGAIN_KEYS),
      onAbort: () => end("The game stopped on an error. Play again starts it again: " + AGAIN_KEYS),
    };
    const script = document.createElement("script");
    script.src = fileOf("index.js");
    script.onerror = () => {
      status.textContent = UPDATING;
    };
    document.body.appendChild(script);
  }, (e) => {
    status.textContent = e.message;
  });

  // --- a new version -------------------------------------------------------------------

  // Another build's worker has taken over: this game plays on, the next page is the new
  // build. Said once, where the keyboard and a screen reader find it.
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.addEventListener("message", (e) => {
      if (!e.data || e.data.kromblax !== "active" || e.data.build === BUILD || update.firstChild) return;
      const take = document.createElement("button");
      take.type = "button";
      take.textContent = "Reload";
      take.addEventListener("click", () => location.reload());
      update.append(`Version ${e.data.version} is ready: `, take, " or Play again starts it.");
    });
  }
})();
