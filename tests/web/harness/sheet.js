/*
Pixels: PNGs in and out (pngjs), the sheet's cells, finding them in a frame, and the
picture a list of cells should make. A pixel is one Uint32 as a canvas's RGBA bytes read
on x86, so frames from the page and pictures made here compare as numbers.

  const sheet = require('../harness/sheet');
  const cells = sheet.loadCells('assets/sample.png');
  const finders = sheet.makeFinders(cells, 640, 480, sheet.MATCH);
  finders.find(px, 'ship')                        // [[x, y], ...]
  sheet.render(cells, [['ship', 300, 440]])       // the whole expected screen
  const shot = sheet.readPng(buffer);             // { width, height, pixels }
*/
'use strict';

const fs = require('fs');
const { Failure, need } = require('./run');
const { WIDTH, HEIGHT } = require('./game');

// A drawn cell is recognised when this share of its opaque pixels is on screen: things
// drawn later (a bomb over an invader, a shot over the ship) cover a few of them.
const MATCH = 0.85;

function rgba(r, g, b, a) {
  return (r | (g << 8) | (b << 16) | (a << 24)) >>> 0;
}

const BLACK = rgba(0, 0, 0, 255);

/** Any PNG as RGBA pixels, one Uint32 each. */
function readPng(buffer) {
  const png = need('pngjs').PNG.sync.read(buffer);
  // A copy: pngjs's buffer may start off a four-byte boundary.
  const bytes = new Uint8Array(png.data);
  return { width: png.width, height: png.height, pixels: new Uint32Array(bytes.buffer) };
}

function writePng(pixels, width, height) {
  const data = Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength);
  return need('pngjs').PNG.sync.write({ width, height, data });
}

// Where each picture lies on the sheet, as the game draws it; anchor rows are those a
// later cell seldom covers (a shot covers the ship's top half, bombs an invader's edges).
const CELL_LAYOUT = {
  ship:      { sx: 0,  sy: 0,  w: 32, h: 32, anchorRows: [16, 32] },
  invader:   { sx: 32, sy: 0,  w: 32, h: 32, anchorRows: [4, 20] },
  shot:      { sx: 64, sy: 0,  w: 32, h: 32, anchorRows: [0, 32] },
  explosion: { sx: 0,  sy: 32, w: 96, h: 96, anchorRows: [0, 96] },
};

/** Each cell's opaque pixels [dx, dy, colour] and the one to look for first: the rarest
 * colour on the sheet among the anchor rows. */
function sheetCells(sheet) {
  const counts = new Map();
  for (const p of sheet.pixels) counts.set(p, (counts.get(p) || 0) + 1);
  const cells = {};
  for (const [name, c] of Object.entries(CELL_LAYOUT)) {
    const opaque = [];
    let anchor = -1;
    for (let dy = 0; dy < c.h; dy++) {
      for (let dx = 0; dx < c.w; dx++) {
        const p = sheet.pixels[(c.sy + dy) * sheet.width + c.sx + dx];
        const a = p >>> 24;
        if (a === 0) continue;
        if (a !== 255)
          throw new Failure(`the sheet's ${name} has partly transparent pixels; the suite compares exact pixels`);
        opaque.push([dx, dy, p]);
        const i = opaque.length - 1;
        if (dy >= c.anchorRows[0] && dy < c.anchorRows[1] &&
            (anchor < 0 || counts.get(p) < counts.get(opaque[anchor][2])))
          anchor = i;
      }
    }
    if (anchor < 0) throw new Failure(`the sheet's ${name} cell is empty`);
    cells[name] = { sx: c.sx, sy: c.sy, w: c.w, h: c.h, opaque, anchor };
  }
  return cells;
}

function loadCells(file) {
  let sheet;
  try {
    sheet = readPng(fs.readFileSync(file));
  } catch (e) {
    throw new Failure(`the sheet ${file} cannot be read as a PNG: ${e.message}`);
  }
  return sheetCells(sheet);
}

/** The finders, shared by the page (where they run on every frame) and the cases; they
 * must stand alone, as their source is sent into the page. */
function makeFinders(cells, width, height, match) {
  // The share of a cell's on-screen opaque pixels that are on screen at (x, y).
  function score(px, name, x, y, skip) {
    let seen = 0;
    let same = 0;
    for (const [dx, dy, colour] of cells[name].opaque) {
      const sx = x + dx;
      const sy = y + dy;
      if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
      if (skip && skip(sx, sy)) continue;
      seen++;
      if (px[sy * width + sx] === colour) same++;
    }
    return seen ? same / seen : 0;
  }
  // Every place the cell is drawn, as [x, y], top to bottom and left to right.
  function find(px, name) {
    const [ax, ay, colour] = cells[name].opaque[cells[name].anchor];
    const found = [];
    for (let i = px.indexOf(colour); i >= 0; i = px.indexOf(colour, i + 1)) {
      const x = (i % width) - ax;
      const y = Math.floor(i / width) - ay;
      if (score(px, name, x, y) >= match) found.push([x, y]);
    }
    return found;
  }
  return { score, find };
}

/** The screen drawn from these [cell, x, y], in order, on black. */
function render(cells, items) {
  const px = new Uint32Array(WIDTH * HEIGHT).fill(BLACK);
  for (const [name, x, y] of items) {
    for (const [dx, dy, colour] of cells[name].opaque) {
      const sx = x + dx;
      const sy = y + dy;
      if (sx >= 0 && sy >= 0 && sx < WIDTH && sy < HEIGHT) px[sy * WIDTH + sx] = colour;
    }
  }
  return px;
}

function hex(p) {
  return [p & 0xff, (p >>> 8) & 0xff, (p >>> 16) & 0xff, p >>> 24].map((v) => v.toString(16).padStart(2, '0')).join('');
}

/** How nearly a screenshot shows the 640x480 canvas sharp as w x h device pixels near
 * (x0, y0) (the box may lie between device pixels; the browser puts the picture on whole
 * ones): where each game pixel is a whole block of device pixels, exactly those; elsewhere
 * each device pixel a copy of a game pixel under it or next to those, never a blend.
 * Returns the best of the nine placements as { bad, x, y }: bad 0 is sharp. */
function sharpness(shot, canvas, x0, y0, w, h) {
  const whole = w % WIDTH === 0 && h % HEIGHT === 0;
  const opaque = (p) => (p | 0xff000000) >>> 0;
  const near = [-1, 0, 1];
  // Below half size a device pixel covers more than two game pixels: any of them is a copy.
  const reach = (side, of) => {
    const to = Math.max(1, Math.ceil(of / side) - 1);
    return Array.from({ length: to + 2 }, (_, i) => i - 1);
  };
  const [nearX, nearY] = [reach(w, WIDTH), reach(h, HEIGHT)];
  const faults = (ox, oy) => {
    if (ox < 0 || oy < 0 || ox + w > shot.width || oy + h > shot.height) return Infinity;
    let bad = 0;
    for (let y = 0; y < h; y++) {
      const sy = Math.floor(y * HEIGHT / h);
      for (let x = 0; x < w; x++) {
        const got = opaque(shot.pixels[(oy + y) * shot.width + ox + x]);
        const sx = Math.floor(x * WIDTH / w);
        if (whole) {
          bad += got !== opaque(canvas[sy * WIDTH + sx]);
          continue;
        }
        bad += !nearY.some((dy) => nearX.some((dx) => {
          const [ax, ay] = [sx + dx, sy + dy];
          return ax >= 0 && ay >= 0 && ax < WIDTH && ay < HEIGHT && got === opaque(canvas[ay * WIDTH + ax]);
        }));
      }
    }
    return bad;
  };
  let best = { bad: Infinity };
  for (const dy of near) {
    for (const dx of near) {
      const bad = faults(x0 + dx, y0 + dy);
      if (bad < best.bad) best = { bad, x: x0 + dx, y: y0 + dy };
    }
  }
  return best;
}

module.exports = { MATCH, BLACK, rgba, readPng, writePng, loadCells, makeFinders, render, hex, sharpness };
