/*
What the suite puts into the page before any of the page's own scripts (never part of
the game or the page): functions whose source is sent in with evaluateOnNewDocument, so
each must stand alone, and none may compile code at run time (a page whose policy
forbids eval must run them too). Case.openPage installs them (pageScript() makes the
source); cases read what they note through the case (c.update(), c.keys(), c.pauses(),
c.pixels(n), c.pad).

frameHook counts flips, reads each frame, notes where things are, keeps a few frames
whole, watches the game's long waits and notes every key event and touch that reaches
the page, the page's own synthetic keys included, all in window.__kromblaxTest. With
config.pixels false it reads no frame back: the ship and the shots are then noted from
the draw calls themselves, so the hook costs the page next to nothing (measurements).
A page that draws straight onto its canvas calls __kromblaxTest.flip() at each frame.
watchHook reports each Content-Security-Policy violation through the case's binding.
padStub stands in for the browser's gamepads (headless Chromium has none).
*/
'use strict';

function frameHook(config, makeFinders) {
  const { width, height } = config;
  const finders = makeFinders(config.cells, width, height, config.match);
  const state = { frames: [], kept: {}, keys: [], touches: [], pauses: [], keptCount: 0, inFlip: false };
  let last = null;
  let previousHit = false;
  // What the draw calls since the last flip put on screen, when no frame is read back.
  let drawn = { cells: 0, ship: [], shotCells: 0 };
  // Every cell drawn since the last flip, in the game's order: [sx, sy, dx, dy]. Kept with
  // a kept frame, so a case can build the picture from what the game drew, not from what
  // still shows of it.
  let cellsNow = [];
  state.keptCells = {};
  Object.defineProperty(window, '__kromblaxTest', { value: state });
  // Frames handed over and dropped (forget): a long run keeps the page's memory its own.
  state.dropped = 0;
  state.count = () => state.dropped + state.frames.length;
  state.forget = (upTo) => {
    const gone = Math.max(0, Math.min(upTo - state.dropped, state.frames.length));
    state.frames.splice(0, gone);
    state.dropped += gone;
    state.keys.splice(0);
    state.touches.splice(0);
  };

  function keep(n, data, cells) {
    if (state.keptCount >= config.keepMax) return;
    state.keptCount++;
    state.kept[n] = data;
    state.keptCells[n] = cells;
  }

  // Until the game next yields to the browser: what the page does in the flip comes
  // before the game takes its events, as if it came while the frame before was up.
  function inFlip() {
    if (state.inFlip) return;
    state.inFlip = true;
    queueMicrotask(() => { state.inFlip = false; });
  }

  function counted() {
    state.frames.push({ n: state.count() + 1, t: performance.now(), ...drawn });
    drawn = { cells: 0, ship: [], shotCells: 0 };
    inFlip();
  }
  state.flip = counted;

  function noted(sx, sy, dx, dy) {
    drawn.cells++;
    const { ship, shot } = config.cells;
    if (sx === ship.sx && sy === ship.sy && dy === config.shipY) drawn.ship.push(dx);
    else if (sx === ship.sx && sy === ship.sy) drawn.offRow = [...(drawn.offRow || []), [dx, dy]];
    else if (sx === shot.sx && sy === shot.sy) drawn.shotCells++;
  }

  function flipped(context) {
    if (config.pixels === false) return counted();
    const data = context.getImageData(0, 0, width, height).data;
    const px = new Uint32Array(data.buffer);
    const n = state.count() + 1;
    const frame = { n, t: performance.now() };
    const cells = cellsNow;
    cellsNow = [];
    const found = finders.find(px, 'ship');
    const ships = found.filter(([, y]) => y === config.shipY).map(([x]) => x);
    frame.ship = ships;
    // Only ships on the ship's row count; one elsewhere tells a failing case why.
    const offRow = found.filter(([, y]) => y !== config.shipY);
    if (offRow.length) frame.offRow = offRow;
    if (config.probes.includes('shot')) frame.shots = finders.find(px, 'shot');
    if (config.probes.includes('invaders')) frame.invaders = finders.find(px, 'invader');
    // Hit: the game drew the explosion. Where, and how it shows, the cases check.
    const { explosion } = config.cells;
    frame.hit = cells.some(([sx, sy]) => sx === explosion.sx && sy === explosion.sy);
    state.frames.push(frame);
    inFlip();
    if (config.keep.includes(n) || frame.hit || previousHit) keep(n, data, cells);
    previousHit = frame.hit;
    last = data;
  }

  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    const result = drawImage.call(this, source, ...rest);
    // A part of the sheet: one cell.
    if (rest.length === 8 && config.pixels === false) noted(rest[0], rest[1], rest[4], rest[5]);
    else if (rest.length === 8) cellsNow.push([rest[0], rest[1], rest[4], rest[5]]);
    // A whole frame copied onto the page's canvas: the flip.
    if (rest.length === 2 && this.canvas.id === 'canvas' && source instanceof HTMLCanvasElement &&
        source !== this.canvas && source.width === width && source.height === height)
      flipped(this);
    return result;
  };

  // During each of the game's one-second waits: is the last flipped frame still up?
  const setTimeout = window.setTimeout;
  window.setTimeout = function (callback, ms, ...rest) {
    if (ms >= config.longWaitMs) {
      const frame = state.count();
      setTimeout(() => {
        const canvas = document.getElementById('canvas');
        const now = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        let same = last !== null && now.length === last.length;
        for (let i = 0; same && i < now.length; i++) same = now[i] === last[i];
        state.pauses.push({ ms, frame, framesThen: state.count(), same });
      }, ms / 2);
    }
    return setTimeout.call(this, callback, ms, ...rest);
  };

  // The frame on screen when each key went down or up, before the page's own listeners
  // (installed later) can stop it; isTrusted is false for those the page's scripts made.
  for (const type of ['keydown', 'keyup']) {
    window.addEventListener(type, (e) => {
      state.keys.push({ type, key: e.key, keyCode: e.keyCode, repeat: e.repeat, isTrusted: e.isTrusted,
        target: e.target.id || e.target.nodeName, frame: state.count(), t: performance.now() });
    }, true);
  }

  // The frame on screen when each finger went down or up, and the button it was on.
  for (const type of ['touchstart', 'touchend', 'touchcancel']) {
    window.addEventListener(type, (e) => {
      for (const t of e.changedTouches) {
        const button = t.target.closest ? t.target.closest('button') : null;
        state.touches.push({ type, id: t.identifier,
          button: button ? (button.getAttribute('aria-label') || button.textContent).trim() : '',
          frame: state.count(), t: performance.now() });
      }
    }, { capture: true, passive: true });
  }

  state.cells = (n) => state.keptCells[n] || null;
  state.pixels = (n) => {
    const data = n === 'last' ? last : n === 'canvas'
      ? document.getElementById('canvas').getContext('2d').getImageData(0, 0, width, height).data
      : state.kept[n];
    if (!data) return null;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000)
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(text);
  };
}

function watchHook(binding) {
  const report = window[binding];
  document.addEventListener('securitypolicyviolation', (e) => {
    report(`Content-Security-Policy: ${e.effectiveDirective} refused ${e.blockedURI || '(inline)'}` +
      ` at ${e.sourceFile || e.documentURI}:${e.lineNumber} (${e.disposition})`);
  }, true);
}

/** navigator.getGamepads as Chromium's: four slots, a snapshot of each connected pad in
 * the standard mapping. window.__kromblaxPads changes them as a player would. */
function padStub(config) {
  const pads = [null, null, null, null];
  const polls = { count: 0 };
  // Every change made, with the frame on screen and the time then.
  const log = [];
  const snapshot = (p) => p && {
    id: p.id, index: p.index, connected: true, mapping: p.mapping, timestamp: p.timestamp,
    axes: p.axes.slice(), buttons: p.buttons.map((b) => ({ ...b })), vibrationActuator: null,
  };
  Object.defineProperty(Navigator.prototype, 'getGamepads', {
    configurable: true,
    value: function getGamepads() {
      polls.count++;
      return pads.map(snapshot);
    },
  });
  const announce = (type, pad) => {
    const e = new Event(type);
    Object.defineProperty(e, 'gamepad', { value: pad });
    window.dispatchEvent(e);
  };
  const frame = () => (window.__kromblaxTest ? window.__kromblaxTest.count() : null);
  const changed = (p, what, down) => {
    p.timestamp = performance.now();
    log.push({ index: p.index, what, down, frame: frame(), t: p.timestamp });
    return frame();
  };
  const pad = (index) => {
    if (!pads[index]) throw new Error(`no gamepad connected at ${index}`);
    return pads[index];
  };
  Object.defineProperty(window, '__kromblaxPads', {
    value: {
      polls,
      log,
      connect(index, id, mapping) {
        if (pads[index]) throw new Error(`a gamepad is already connected at ${index}`);
        pads[index] = {
          id, index, mapping, timestamp: performance.now(), axes: new Array(config.axes).fill(0),
          buttons: Array.from({ length: config.buttons }, () => ({ pressed: false, touched: false, value: 0 })),
        };
        announce('gamepadconnected', snapshot(pads[index]));
        return frame();
      },
      press(index, button, down, value) {
        const b = pad(index).buttons[button];
        if (!b) throw new Error(`a standard gamepad has no button ${button}`);
        b.pressed = down;
        b.touched = down;
        b.value = value === undefined ? (down ? 1 : 0) : value;
        return changed(pads[index], `button ${button}`, down);
      },
      axis(index, n, value) {
        if (n < 0 || n >= config.axes) throw new Error(`a standard gamepad has no axis ${n}`);
        pad(index).axes[n] = value;
        return changed(pads[index], `axis ${n}`, value !== 0);
      },
      disconnect(index) {
        const gone = { ...snapshot(pad(index)), connected: false };
        pads[index] = null;
        announce('gamepaddisconnected', gone);
        return frame();
      },
    },
  });
}

/** The source that calls fn with these arguments; functions among them go in as code. */
function pageScript(fn, ...args) {
  const text = args.map((a) => (typeof a === 'function' ? a.toString() : JSON.stringify(a)));
  return `(${fn.toString()})(${text.join(', ')});`;
}

// The standard mapping's buttons and axes, by the names the cases use.
const PAD = {
  buttons: 17, axes: 4,
  A: 0, B: 1, X: 2, Y: 3, LB: 4, RB: 5, LT: 6, RT: 7, SELECT: 8, START: 9, L3: 10, R3: 11,
  UP: 12, DOWN: 13, LEFT: 14, RIGHT: 15, HOME: 16,
  LEFT_X: 0, LEFT_Y: 1, RIGHT_X: 2, RIGHT_Y: 3,
};

module.exports = { frameHook, watchHook, padStub, pageScript, PAD };
