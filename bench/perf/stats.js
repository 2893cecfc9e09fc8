/*
The browser measurements' figures, counted as bench/perf/stats.py counts the window's:
frame periods leave out each restart pause and the frame after it, which by design does
not wait.
*/
'use strict';

const os = require('os');

const RESTART_GAP_MS = 500;  // a flip interval this long holds a one-second restart pause

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1) + 0.5))];
}

function histogram(values, width) {
  const bins = new Map();
  for (const v of values) {
    const b = Math.floor(v / width) * width;
    bins.set(b, (bins.get(b) || 0) + 1);
  }
  return Object.fromEntries([...bins].sort((a, b) => a[0] - b[0])
    .map(([b, n]) => [b.toFixed(2), Math.round(n / values.length * 1e4) / 1e4]));
}

function framePeriods(times) {
  const periods = [];
  let restarts = 0;
  let skipNext = false;
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1];
    if (gap >= RESTART_GAP_MS) {
      restarts++;
      skipNext = true;
    } else if (skipNext) {
      skipNext = false;
    } else {
      periods.push(gap);
    }
  }
  return { periods, restarts };
}

/** The frame period from flip times in ms. */
function periodStats(times) {
  const { periods, restarts } = framePeriods(times);
  periods.sort((a, b) => a - b);
  const out = { flips: times.length, restarts };
  if (periods.length) {
    Object.assign(out, {
      period_median_ms: median(periods), period_mean_ms: mean(periods),
      period_p99_ms: percentile(periods, 0.99), period_max_ms: periods[periods.length - 1],
      period_bins_ms: histogram(periods, 0.25),
    });
  }
  return out;
}

function loadLine() {
  const t = new Date().toISOString().slice(11, 19);
  return `${t} UTC, load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`;
}

function cpuAffinity() {
  return `${os.availableParallelism()} of ${os.cpus().length} cores`;
}

/** A number as format(v, '8.2f') gives it, or '-' right-aligned. */
function fmt(v, width, digits = 2) {
  return (typeof v === 'number' ? v.toFixed(digits) : '-').padStart(width);
}

module.exports = { RESTART_GAP_MS, median, mean, periodStats, loadLine, cpuAffinity, fmt };
