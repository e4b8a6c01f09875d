#!/usr/bin/env node
/* bench.js --modules DIR --page DIR [--before DIR] --capture moxu-capture
 *          --data moxu_data.dat --work DIR [--seconds N]
 *
 * Figures of the page (prints them; not a test), through the browser
 * tests' drivers (tests/web/browser/drivers.js):
 *   - sizes: the wasm, everything index.html loads, moxu.html;
 *   - in Chromium (headless, software rendering), at 1280x960, 1920x1080
 *     and 960x720 at devicePixelRatio 2, in turns side by side: the page,
 *     the page of --before (another build's output folder, such as main's)
 *     where given, the floor (a 640x480 canvas that gets one putImageData
 *     an animation frame and is scaled by the compositor at the same whole
 *     factor) and a minimal animation page (requestAnimationFrame only):
 *     main-thread time a frame (Chromium's TaskDuration), the whole
 *     browser's CPU a frame (every process of it, from /proc), frames a
 *     second and the frame period's p99, the sound's underruns, the time
 *     from the click to the first frame;
 *   - the click to the first frame in Chromium, Firefox and WebKitGTK;
 *   - WebKitGTK under Xvfb, N seconds (60 unless set) of the page: when
 *     each frame showed against its time since the first, screenshots
 *     matched against the capture's frames, and the sound a tap heard
 *     against the capture's mix.
 * The machine is shared: every figure of a table is taken in one run,
 * in turns.
 */
'use strict';
const fs = require('fs');
const path = require('path');
const drivers = require('../../tests/web/browser/drivers');
const frames = require('../../tests/web/browser/frames');

const { args, work } = require('./bench_args')('web-bench');
const FRAMES = Number(args.frames || 600); /* ten seconds of the demo a turn */
const TURNS = 2;
const SECONDS = Number(args.seconds || 60);
const VIEWPORTS = [[1280, 960, 1], [1920, 1080, 1], [960, 720, 2]];

/* The floor: what any page that shows a 640x480 picture a frame must do,
 * the compositor scaling it as the page's does. */
const floorPage = '<!DOCTYPE html><html><head><link rel="icon" href="data:,"></head>' +
  '<body style="margin:0;background:#000;overflow:hidden">' +
  '<canvas id="c" width="640" height="480" style="position:fixed;image-rendering:pixelated"></canvas><script>' +
  'var c = document.getElementById("c"), g = c.getContext("2d", { alpha: false });' +
  'var image = g.createImageData(640, 480), words = new Uint32Array(image.data.buffer), n = 0;' +
  'function place() { var d = devicePixelRatio, w = Math.round(innerWidth * d), h = Math.round(innerHeight * d);' +
  '  var k = Math.max(1, Math.min(Math.floor(w / 640), Math.floor(h / 480)));' +
  '  c.style.left = Math.floor((w - 640 * k) / 2) / d + "px"; c.style.top = Math.floor((h - 480 * k) / 2) / d + "px";' +
  '  c.style.width = 640 * k / d + "px"; c.style.height = 480 * k / d + "px"; }' +
  'place(); window.times = [];' +
  '(function tick(t) { window.times.push(performance.now()); n++;' +
  '  for (var i = 0; i < words.length; i += 97) words[i] = 0xff000000 | (n * 2654435761 + i);' +
  '  g.putImageData(image, 0, 0); requestAnimationFrame(tick); })();' +
  '</script></body></html>';
const minimalPage = '<!DOCTYPE html><html><head><link rel="icon" href="data:,"></head>' +
  '<body style="margin:0;background:#000"><script>' +
  'window.times = []; (function tick(t) { window.times.push(performance.now());' +
  ' requestAnimationFrame(tick); })();</script></body></html>';

/* ---- CPU of a process tree, from /proc ---- */

function treeCpuMs(root) {
  const parent = {}, ticks = {};
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name))
      continue;
    try {
      const stat = fs.readFileSync('/proc/' + name + '/stat', 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent[name] = f[1];
      ticks[name] = Number(f[11]) + Number(f[12]);
    } catch (e) { /* gone */ }
  }
  let total = 0;
  for (const pid in ticks) {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parent[p])
      if (p === String(root)) {
        total += ticks[pid];
        break;
      }
  }
  return total * 10;          /* USER_HZ is 100 on Linux */
}

/* ---- figures ---- */

function quantile(values, q) {
  const sorted = values.slice().sort(function (a, b) { return a - b; });
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
}
function periods(times) {
  const out = [];
  for (let i = 1; i < times.length; i++)
    out.push(times[i] - times[i - 1]);
  return out;
}
function f2(x) { return isFinite(x) ? x.toFixed(2) : '-'; }
function kb(x) { return (x / 1024).toFixed(0) + ' KB'; }

/* One turn of a demo page: FRAMES shown frames at a viewport. */
async function demoTurn(browser, url, v) {
  const page = await browser.open(url + 'index.html?before=bench', { viewport: [v[0], v[1]], dpr: v[2] });
  /* A visitor reads the invitation before the click: the page has
   * measured the display's rate by then. */
  await page.waitFor(function () { return window.moxuState.settled; }, null, 'the page to settle');
  await page.click(v[0] / 2, v[1] / 2);
  await page.waitFor(function () { return window.moxuState.shownFrames >= 30; }, null, 'frame 30');
  const task0 = (await page.metrics()).TaskDuration, cpu0 = treeCpuMs(browser.pid);
  const s0 = await page.evaluate(function () { return window.moxuState; });
  const t0 = Date.now();
  await page.waitFor(function (n) { return window.moxuState.shownFrames >= n; }, s0.shownFrames + FRAMES);
  const task1 = (await page.metrics()).TaskDuration, cpu1 = treeCpuMs(browser.pid);
  const s = await page.evaluate(function () { return window.moxuState; });
  const wall = Date.now() - t0;
  await page.press('Escape');
  await page.close();
  const painted = [];
  for (let f = s0.frame + 1; f <= s.frame; f++)
    if (s.paintTimes[f])
      painted.push(s.paintTimes[f]);
  const n = s.shownFrames - s0.shownFrames;
  return {
    main: (task1 - task0) * 1000 / n, cpu: (cpu1 - cpu0) / n, fps: n * 1000 / wall,
    p99: quantile(periods(painted), 0.99), underruns: s.underruns - s0.underruns,
    first: s.firstFrameAt - s.startedAt, program: (s.busy - s0.busy) / (s.wakes - s0.wakes),
    rows: s.paintedRows === undefined ? NaN : (s.paintedRows - s0.paintedRows) / n
  };
}

async function plainTurn(browser, url, v) {
  const page = await browser.open(url, { viewport: [v[0], v[1]], dpr: v[2] });
  await page.waitFor(function () { return window.times.length >= 30; }, null, '30 animation frames');
  const task0 = (await page.metrics()).TaskDuration, cpu0 = treeCpuMs(browser.pid);
  const n0 = await page.evaluate(function () { return window.times.length; });
  const t0 = Date.now();
  await page.waitFor(function (n) { return window.times.length >= n; }, n0 + FRAMES);
  const task1 = (await page.metrics()).TaskDuration, cpu1 = treeCpuMs(browser.pid);
  const times = await page.evaluate(function () { return window.times; });
  const wall = Date.now() - t0;
  await page.close();
  const n = times.length - n0;
  return { main: (task1 - task0) * 1000 / n, cpu: (cpu1 - cpu0) / n, fps: n * 1000 / wall,
           p99: quantile(periods(times.slice(n0 - 1)), 0.99), underruns: NaN, first: NaN, program: NaN, rows: NaN };
}

drivers.before('bench', function () { window.MOXU_BENCH = true; });

async function chromiumTable(sites) {
  const browser = await drivers.launch('chromium', { work: work });
  const rows = [];
  try {
    for (const v of VIEWPORTS) {
      const runs = {};
      for (let t = 0; t < TURNS; t++)
        for (const site of sites) {
          const r = site.demo ? await demoTurn(browser, site.url, v) : await plainTurn(browser, site.url, v);
          (runs[site.name] = runs[site.name] || []).push(r);
        }
      rows.push({ viewport: v, runs: runs });
    }
  } finally {
    await browser.close();
  }
  return rows;
}

function mean(list, key) {
  return list.reduce(function (a, x) { return a + x[key]; }, 0) / list.length;
}
function range(list, key) {
  const values = list.map(function (x) { return x[key]; });
  const lo = Math.min.apply(null, values), hi = Math.max.apply(null, values);
  return lo === hi || !isFinite(lo) ? f2(lo) : f2(lo) + '-' + f2(hi);
}

function printTable(rows, sites) {
  console.log('Chromium, headless, software rendering; ' + TURNS + ' turns of ' + FRAMES + ' frames each, in turns');
  console.log('  ' + 'viewport'.padEnd(22) + 'page'.padEnd(10) + 'main ms/frame'.padEnd(15) +
              'CPU ms/frame'.padEnd(14) + 'x floor'.padEnd(9) + 'fps'.padEnd(13) + 'p99 ms'.padEnd(13) +
              'underruns'.padEnd(11) + 'click->frame ms'.padEnd(17) + 'program ms'.padEnd(12) + 'rows painted');
  for (const row of rows) {
    const v = row.viewport;
    const floor = mean(row.runs.floor, 'cpu');
    for (const site of sites) {
      const r = row.runs[site.name];
      console.log('  ' + (v[0] + 'x' + v[1] + ' dpr ' + v[2]).padEnd(22) + site.name.padEnd(10).slice(0, 10) +
                  range(r, 'main').padEnd(15) + range(r, 'cpu').padEnd(14) +
                  f2(mean(r, 'cpu') / floor).padEnd(9) + range(r, 'fps').padEnd(13) + range(r, 'p99').padEnd(13) +
                  (site.demo ? r.map(function (x) { return x.underruns; }).join(', ') : '-').padEnd(11) +
                  (site.demo ? range(r, 'first') : '-').padEnd(17) + range(r, 'program').padEnd(12) +
                  f2(mean(r, 'rows')));
    }
  }
}

/* Click to the first frame, fresh loads, in each engine (the page's own
 * clock: from its handler of the gesture to the frame's paint). */
async function firstFrames() {
  console.log('click to first frame, 3 fresh loads each at 1280x960 (goal: at most 300 ms)');
  for (const engine of drivers.ENGINES) {
    const browser = await drivers.launch(engine, { work: work });
    const url = await drivers.serve(args.page);
    const times = [];
    try {
      for (let i = 0; i < 3; i++) {
        const page = await browser.open(url + 'index.html', { viewport: [1280, 960] });
        await page.waitFor(function () { return window.moxuState.settled; }, null, 'the page to settle');
        await page.click(640, 480);
        await page.waitFor(function () { return window.moxuState.shownFrames > 0; }, null, 'the first frame');
        times.push(await page.evaluate(function () {
          return window.moxuState.firstFrameAt - window.moxuState.startedAt;
        }));
        await page.press('Escape');
        await page.close();
      }
    } finally {
      await browser.close();
    }
    console.log('  ' + engine.padEnd(10) + times.map(function (t) { return f2(t) + ' ms'; }).join(', '));
  }
}

/* WebKitGTK: does it keep time?  When each frame showed (the page's own
 * paint times) against its time since the first, a few screenshots
 * matched against the capture's frames (a screenshot stalls WebKit a
 * little, so they come after the timed stretch), and the sound against
 * the mix. */
drivers.before('benchTap', function () { window.MOXU_TAP = true; });
async function webkitRun(floorUrl) {
  const total = SECONDS * 60 + 1500;
  const capture = await frames.runCapture(args.capture, args.data, work, total);
  const browser = await drivers.launch('webkit', { work: work });
  const url = await drivers.serve(args.page);
  const v = [1280, 960];
  const rect = frames.expectedRect(v[0], v[1]);
  const shots = [];
  let s, tap;
  let floorRate = NaN;
  try {
    /* The engine's own pace: the floor's animation frames a second. */
    const floor = await browser.open(floorUrl, { viewport: v });
    await drivers.sleep(20000);
    const times = await floor.evaluate(function () { return window.times; });
    floorRate = (times.length - 1) * 1000 / (times[times.length - 1] - times[0]);
    await floor.close();
    const page = await browser.open(url + 'index.html?before=bench,benchTap', { viewport: v });
    await page.waitFor(function () { return window.moxuState.phase === 'ready'; }, null, 'ready');
    await page.click(640, 480);
    await page.waitFor(function () { return window.moxuState.shownFrames > 0; }, null, 'the first frame');
    /* The timing first, untouched; the screenshots after it. */
    await page.waitFor(function (n) { return window.moxuState.shown >= n; }, SECONDS * 60);
    s = await page.evaluate(function () { return window.moxuState; });
    for (let at = SECONDS + 5; at <= SECONDS + 20; at += 5) {
      await page.waitFor(function (n) { return window.moxuState.shown >= n; }, at * 60);
      const before = (await page.evaluate(function () { return window.moxuState.shown; }));
      const shot = frames.decodePng(await page.screenshot());
      const after = (await page.evaluate(function () { return window.moxuState.shown; }));
      const list = capture.hashes.get(frames.pictureOf(shot, rect).hash) || [];
      shots.push(list.some(function (n) { return n >= before - 15 && n <= after; }));
    }
    const end = await page.evaluate(function () { return window.moxuState; });
    s.underruns = end.underruns;
    await page.press('Escape');
    await page.waitFor(function () { return window.moxuState.phase !== 'running'; }, null, 'the end');
    tap = await frames.tapped(page);
    await page.close();
  } finally {
    await browser.close();
  }
  const first = s.paintTimes[1];
  const lags = [];
  let gap = 0;
  for (let n = 1; n <= SECONDS * 60; n++)
    if (s.paintTimes[n]) {
      lags.push((s.paintTimes[n] - first) / 1000 - (n - 1) / 60);
      if (s.paintTimes[n - 1])
        gap = Math.max(gap, s.paintTimes[n] - s.paintTimes[n - 1]);
    }
  const late = lags.filter(function (x) { return Math.abs(x) > 0.2; }).length;
  const walk = frames.walkTap(tap, capture.audio);
  console.log('WebKitGTK under Xvfb, ' + SECONDS + ' s at 1280x960 (2x), sound by ' + s.transport +
              '; the floor page gets ' + f2(floorRate) + ' animation frames a second here');
  console.log('  frame n shown at (n - 1) / 60 s after the first, off by: largest ' +
              f2(Math.max.apply(null, lags.map(Math.abs))) + ' s, at the end ' + f2(lags[lags.length - 1]) +
              ' s; ' + late + ' of ' + lags.length + ' frames off by more than 0.2 s  (goal: none); ' +
              'the longest between two frames ' + f2(gap) + ' ms');
  console.log('  screenshots after that, every 5 s: ' + shots.filter(Boolean).length + ' of ' + shots.length +
              ' the capture\'s frame for their moment');
  console.log('  frames ' + s.frame + ' composed, ' + s.shownFrames + ' shown, ' + s.painted + ' painted, ' +
              f2(s.wakes ? s.busy / s.wakes : NaN) + ' ms of the program a frame');
  console.log('  sound: ' + walk.matched + ' sample frames heard are the capture\'s mix (' +
              f2(walk.matched / 44100) + ' s), ' + walk.unmatched + ' not, ' + walk.starts.length +
              ' stretch(es), in order: ' + walk.inOrder + ', ' + s.underruns + ' output blocks short');
}

(async function () {
  const sizes = function (dir) {
    let served = 0;
    for (const name of ['index.html', 'moxu.js', 'moxu.wasm', 'moxu_output.js', 'moxu_page.js', 'moxu_data.dat'])
      if (fs.existsSync(path.join(dir, name)))
        served += fs.statSync(path.join(dir, name)).size;
    return { wasm: fs.statSync(path.join(dir, 'moxu.wasm')).size, served: served,
             single: fs.statSync(path.join(dir, 'moxu.html')).size };
  };
  /* --before DIR, or NAME=DIR,NAME=DIR: other builds' pages beside this one. */
  const dirs = [['page', args.page]].concat((args.before || '').split(',').filter(Boolean).map(function (b) {
    const at = b.indexOf('=');
    return at > 0 ? [b.slice(0, at), path.resolve(b.slice(at + 1))] : ['before', path.resolve(b)];
  }));
  console.log('sizes              moxu.wasm   index.html loads   moxu.html');
  for (const d of dirs) {
    const z = sizes(d[1]);
    console.log('  ' + d[0].padEnd(17) + kb(z.wasm).padEnd(12) + ((z.served / 1048576).toFixed(2) + ' MB').padEnd(19) +
                (z.single / 1048576).toFixed(2) + ' MB');
  }
  const own = path.join(work, 'site');
  fs.mkdirSync(own);
  fs.writeFileSync(path.join(own, 'floor.html'), floorPage);
  fs.writeFileSync(path.join(own, 'minimal.html'), minimalPage);
  const ownUrl = await drivers.serve(own);
  const sites = [];
  for (const d of dirs)
    sites.push({ name: d[0], demo: true, url: await drivers.serve(d[1]) });
  sites.push({ name: 'floor', url: ownUrl + 'floor.html' }, { name: 'minimal', url: ownUrl + 'minimal.html' });
  if (!args['skip-table'])
    printTable(await chromiumTable(sites), sites);
  await firstFrames();
  if (SECONDS > 0)
    await webkitRun(ownUrl + 'floor.html');
  process.exit(0);
})().catch(function (e) {
  console.error(e);
  process.exit(1);
});
