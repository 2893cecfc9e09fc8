/*
What the suite puts into the page before any of the page's own scripts (never part of
the game or the page): functions whose source is sent in with evaluateOnNewDocument, so
each must stand alone. Case.openPage installs them; cases read what they note through
the case (c.update(), c.keys(), c.pauses(), c.pixels(n)).

frameHook counts flips, reads each frame, notes where things are, keeps a few frames
whole and watches the game's long waits, all in window.__kromblaxTest.
*/
'use strict';

function frameHook(config, findersSource) {
  const { width, height } = config;
  const finders = new Function(`return (${findersSource})`)()(config.cells, width, height, config.match,
    config.shipY);
  const state = { frames: [], kept: {}, keys: [], pauses: [], keptCount: 0 };
  let last = null;
  let previousHit = false;
  Object.defineProperty(window, '__kromblaxTest', { value: state });

  function keep(n, data) {
    if (state.keptCount >= config.keepMax) return;
    state.keptCount++;
    state.kept[n] = data;
  }

  function flipped(context) {
    const data = context.getImageData(0, 0, width, height).data;
    const px = new Uint32Array(data.buffer);
    const n = state.frames.length + 1;
    const frame = { n, t: performance.now() };
    const ships = finders.find(px, 'ship').filter(([, y]) => y === config.shipY).map(([x]) => x);
    frame.ship = ships;
    if (config.probes.includes('shot')) frame.shots = finders.find(px, 'shot');
    if (config.probes.includes('invaders')) frame.invaders = finders.find(px, 'invader');
    frame.hit = ships.some((x) => finders.explosionAt(px, x));
    state.frames.push(frame);
    if (config.keep.includes(n) || frame.hit || previousHit) keep(n, data);
    previousHit = frame.hit;
    last = data;
  }

  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    const result = drawImage.call(this, source, ...rest);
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
      const frame = state.frames.length;
      setTimeout(() => {
        const canvas = document.getElementById('canvas');
        const now = canvas.getContext('2d').getImageData(0, 0, width, height).data;
        let same = last !== null && now.length === last.length;
        for (let i = 0; same && i < now.length; i++) same = now[i] === last[i];
        state.pauses.push({ ms, frame, framesThen: state.frames.length, same });
      }, ms / 2);
    }
    return setTimeout.call(this, callback, ms, ...rest);
  };

  // The frame on screen when each key went down or up.
  for (const type of ['keydown', 'keyup']) {
    window.addEventListener(type, (e) => {
      state.keys.push({ type, key: e.key, frame: state.frames.length });
    }, true);
  }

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

module.exports = { frameHook };
