#!/usr/bin/env node
/* seek.js --modules DIR --page DIR --work DIR [--seeks N] [--turns N]
 *
 * How long the page takes to seek (prints the figures; not a test), in
 * Chromium (headless, software rendering) at 1280x960, through the
 * browser tests' drivers (tests/web/browser/drivers.js):
 *   - N seeks (40 unless set) by a click on the timeline, from where the
 *     last one landed to a place drawn at random (a fixed seed) anywhere
 *     in the demo, each from the page's seek to the frame shown (the
 *     page's own figure): forward (the program runs on, unseen) and
 *     backward (it runs again from its start, unseen), median, 90th
 *     percentile and most;
 *   - the whole demo unseen, from its first frame to its last but one (a
 *     seek to the last ends it, as its end does), the ways the
 *     frames a seek passes can be kept from drawing, in turns side by side:
 *     an empty clip rectangle (the page's), drawn all the same, drawn into a
 *     1x1 bitmap; milliseconds and microseconds a frame.
 * The machine is shared: every figure of a table is taken in one run.
 */
'use strict';
const fs = require('fs');
const path = require('path');
const drivers = require('../../tests/web/browser/drivers');

const { args, work } = require('./bench_args')('seek-bench');
const SEEKS = Number(args.seeks || 40);
const TURNS = Number(args.turns || 3);
const VIEW = [1280, 960];
const MODES = [['empty clip rectangle (the page\'s)', 0], ['drawn all the same', 1], ['drawn into a 1x1 bitmap', 2]];
for (const m of MODES)
  drivers.before('mode' + m[1], new Function('window.MOXU_BENCH_SEEK_MODE = ' + m[1] + ';'));

function quantile(values, q) {
  const sorted = values.slice().sort(function (a, b) { return a - b; });
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
}

/* A seeded draw, so every run seeks to the same places. */
let seed = 20231;
function draw() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}

async function open(browser, url, mode) {
  const page = await browser.open(url + 'index.html' + (mode ? '?before=mode' + mode : ''), { viewport: VIEW });
  await page.waitFor(function () { return !!window.moxuState && window.moxuState.phase === 'ready'; }, null, 'ready');
  await page.click(VIEW[0] / 2, VIEW[1] / 2);
  await page.waitFor(function () { return window.moxuState.shown >= 30; }, null, 'playing');
  return page;
}

/* A click on the timeline at frame n (where its pixels allow); the seek
 * the page made of it. */
async function seekBy(page, n) {
  await page.click(20, 20);
  await page.waitFor(function () { return !document.getElementById('player').inert; }, null, 'the player');
  const at = await page.evaluate(function (frame) {
    const r = document.getElementById('track').getBoundingClientRect();
    const frames = JSON.parse(document.getElementById('moxu-facts').textContent).frames;
    const x = Math.min(r.right - 1, Math.max(r.left + 1, r.left + r.width * (frame - 1) / (frames - 1)));
    return [x, r.top + r.height / 2, window.moxuState.seeks.length];
  }, n);
  await page.click(at[0], at[1]);
  await page.waitFor(function (count) {
    return window.moxuState.seeks.length > count && !window.moxuState.seeking;
  }, at[2], 'the seek');
  return page.evaluate(function () { return window.moxuState.seeks[window.moxuState.seeks.length - 1]; });
}

function row(label, list) {
  return '| ' + label + ' | ' + list.length + ' | ' + quantile(list, 0.5).toFixed(0) + ' ms | ' +
    quantile(list, 0.9).toFixed(0) + ' ms | ' + Math.max.apply(null, list).toFixed(0) + ' ms |';
}

(async function () {
  const browser = await drivers.launch('chromium', { work: work });
  const url = await drivers.serve(args.page);
  const frames = JSON.parse(/<script id="moxu-facts" type="application\/json">([^<]*)</.exec(
    fs.readFileSync(path.join(args.page, 'index.html'), 'utf8'))[1]).frames;

  /* Seeks to places anywhere, by the timeline. */
  let page = await open(browser, url, 0);
  await page.press('k');
  const forward = [], backward = [];
  for (let i = 0; i < SEEKS; i++) {
    const done = await seekBy(page, 1 + Math.floor(draw() * (frames - 2)));
    (done.to > done.from ? forward : backward).push(done.ms);
  }
  await page.press('Escape');
  await page.close();
  console.log('Seeks in Chromium at ' + VIEW.join('x') + ', paused, by a click on the timeline (from the seek to ' +
              'the frame shown):\n');
  console.log('| seek | seeks | median | 90th percentile | most |');
  console.log('| --- | --- | --- | --- | --- |');
  console.log(row('forward (on, unseen)', forward));
  console.log(row('backward (from the start, unseen)', backward));
  console.log(row('all', forward.concat(backward)));

  /* The whole demo unseen, each way, in turns. */
  const whole = MODES.map(function () { return []; });
  for (let turn = 0; turn < TURNS; turn++)
    for (let m = 0; m < MODES.length; m++) {
      page = await open(browser, url, MODES[m][1]);
      await page.press('k');
      await seekBy(page, 1);
      const done = await seekBy(page, frames - 1);
      whole[m].push([done.ms, done.to - done.from]);
      await page.close();
    }
  console.log('\nThe whole demo unseen (a seek from its first frame to its last but one), ' + TURNS +
              ' turns side by side:\n');
  console.log('| frames a seek passes | median | per frame |');
  console.log('| --- | --- | --- |');
  MODES.forEach(function (m, i) {
    const ms = quantile(whole[i].map(function (w) { return w[0]; }), 0.5);
    const passed = whole[i][0][1];
    console.log('| ' + m[0] + ' | ' + ms.toFixed(0) + ' ms | ' + (1000 * ms / passed).toFixed(1) + ' us |');
  });
  await browser.close();
  process.exit(0);
})().catch(function (e) {
  console.error(e);
  process.exit(1);
});
