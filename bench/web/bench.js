#!/usr/bin/env node
/* bench.js --modules DIR --page DIR --capture moxu-capture --data moxu_data.dat --work DIR
 *
 * Figures of the page (prints them; not a test), in Debian's Chromium,
 * headless, through puppeteer-core, on localhost:
 *   - the wasm's size, the size of everything index.html loads, moxu.html's;
 *   - the time from the click to the first frame painted (fresh loads);
 *   - the period between painted frames, p50/p99/max, beside a minimal
 *     requestAnimationFrame page in the same browser, in turns;
 *   - main-thread time per frame in the page (Chromium's TaskDuration, and
 *     the program's own time from its wake-ups to its sleeps) against the
 *     native compose (moxu-capture, no outputs, same frames);
 *   - when each frame's sound reaches the output, after the frame is
 *     painted (AudioContext.getOutputTimestamp; headless Chromium's output
 *     is a fake device, so the device's own latency is what it reports).
 * The machine is shared: every figure is taken side by side in one run.
 */
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const args = {};
for (let i = 2; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const puppeteer = require(path.join(args.modules, 'node_modules', 'puppeteer-core'));
const work = fs.mkdtempSync(path.join(args.work, 'web-bench-'));
const FRAMES = 600;            /* ten seconds of the demo a turn */
const TURNS = 2;

const minimalPage = '<!DOCTYPE html><html><head><link rel="icon" href="data:,"></head>' +
  '<body style="margin:0;background:#000"><script>' +
  'window.times = []; (function tick(t) { window.times.push(performance.now());' +
  ' requestAnimationFrame(tick); })();</script></body></html>';

function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  return new Promise(function (resolve) {
    const server = http.createServer(function (request, response) {
      const name = request.url.split('?')[0].replace(/^\/+/, '') || 'index.html';
      if (name === 'minimal.html') {
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(minimalPage);
        return;
      }
      fs.readFile(path.join(dir, path.normalize(name)), function (err, body) {
        if (err) { response.writeHead(404); response.end(); return; }
        response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
        response.end(body);
      });
    });
    server.listen(0, '127.0.0.1', function () {
      resolve({ server: server, url: 'http://127.0.0.1:' + server.address().port + '/' });
    });
  });
}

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
function ms(x) { return x.toFixed(2) + ' ms'; }
function kb(x) { return (x / 1024).toFixed(0) + ' KB'; }

async function taskSeconds(page) {
  const m = await page.metrics();
  return m.TaskDuration;
}

/* One turn of the demo: FRAMES painted frames, with the figures of them. */
async function demoTurn(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 960 });
  await page.evaluateOnNewDocument(function () { window.MOXU_BENCH = true; });
  await page.goto(url + 'index.html');
  /* A visitor reads the invitation before the click: the page has
   * measured the display's rate by then (else the program times twelve
   * animation frames itself before its first frame, 200 ms at 60 Hz). */
  await page.waitForFunction(function () { return window.moxuState.settled; }, { timeout: 120000 });
  await page.mouse.click(640, 480);
  await page.waitForFunction(function () { return window.moxuState.shownFrames >= 30; }, { timeout: 120000 });
  const task0 = await taskSeconds(page);
  const s0 = await page.evaluate(function () { return window.moxuState; });
  await page.waitForFunction(function (n) { return window.moxuState.shownFrames >= n; },
                             { timeout: 300000, polling: 200 }, s0.shownFrames + FRAMES);
  const task1 = await taskSeconds(page);
  const s = await page.evaluate(function () { return window.moxuState; });
  await page.keyboard.press('Escape');
  await page.close();
  const painted = [];
  for (let f = s0.frame + 1; f <= s.frame; f++)
    if (s.paintTimes[f] !== undefined && s.paintTimes[f] !== null)
      painted.push(s.paintTimes[f]);
  const latency = [];
  for (let f = s0.frame + 1; f <= s.frame; f++)
    if (s.paintTimes[f] && s.heardTimes[f])
      latency.push(s.heardTimes[f] - s.paintTimes[f]);
  const frames = s.frame - s0.frame;
  return {
    clickToFirst: s.firstFrameAt - s.startedAt,
    clickToSound: s.soundOpenedAt - s.startedAt,
    periods: periods(painted),
    taskPerFrame: (task1 - task0) * 1000 / frames,
    programPerFrame: (s.busy - s0.busy) / (s.wakes - s0.wakes),
    latency: latency,
    underruns: s.underruns - s0.underruns,
    deviceLatency: s.deviceLatency,
    sound: s.sound
  };
}

async function minimalTurn(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 960 });
  await page.goto(url + 'minimal.html');
  await page.waitForFunction(function () { return window.times.length >= 30; }, { timeout: 120000 });
  const task0 = await taskSeconds(page);
  const n0 = await page.evaluate(function () { return window.times.length; });
  await page.waitForFunction(function (n) { return window.times.length >= n; },
                             { timeout: 300000, polling: 200 }, n0 + FRAMES);
  const task1 = await taskSeconds(page);
  const times = await page.evaluate(function () { return window.times; });
  await page.close();
  return { periods: periods(times.slice(n0 - 1)), taskPerFrame: (task1 - task0) * 1000 / (times.length - n0) };
}

/* The native compose: moxu-capture without outputs, the same number of
 * frames, its CPU time (user + system) per frame. */
function nativeCompose(frames) {
  let best = Infinity;
  for (let i = 0; i < 3; i++) {
    const r = childProcess.spawnSync('sh', ['-c', 'time -p "$0" > /dev/null', args.capture], {
      cwd: path.dirname(args.data), encoding: 'utf8',
      env: Object.assign({}, process.env, { MOXU_CAPTURE_ESCAPE_AT: String(frames + 1) })
    });
    const user = /user\s+([\d.]+)/.exec(r.stderr), sys = /sys\s+([\d.]+)/.exec(r.stderr);
    if (user && sys)
      best = Math.min(best, (Number(user[1]) + Number(sys[1])) * 1000 / frames);
  }
  return best;
}

(async function () {
  const sizes = {};
  let served = 0;
  for (const name of ['index.html', 'moxu.js', 'moxu.wasm', 'moxu_page.js', 'moxu_data.dat']) {
    sizes[name] = fs.statSync(path.join(args.page, name)).size;
    served += sizes[name];
  }
  const single = fs.statSync(path.join(args.page, 'moxu.html')).size;

  const site = await serve(args.page);
  /* The browser's temporary files in a private folder (short: a socket's
   * path must be). */
  const temp = fs.mkdtempSync(path.join(require('os').tmpdir(), 'moxu-chromium-'));
  const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--no-first-run', '--disable-quic', '--mute-audio'];
  if (process.getuid && process.getuid() === 0)
    flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true,
    userDataDir: path.join(work, 'profile'), args: flags, protocolTimeout: 300000,
    env: Object.assign({}, process.env, { TMPDIR: temp }) });
  const demo = [], minimal = [];
  try {
    for (let t = 0; t < TURNS; t++) {
      demo.push(await demoTurn(browser, site.url));
      minimal.push(await minimalTurn(browser, site.url));
    }
  } finally {
    await browser.close();
    site.server.close();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(temp, { recursive: true, force: true });
  }
  const native = nativeCompose(FRAMES);
  const all = function (list, key) { return [].concat.apply([], list.map(function (x) { return x[key]; })); };
  const mean = function (list, key) {
    return list.reduce(function (a, x) { return a + x[key]; }, 0) / list.length;
  };
  const demoPeriods = all(demo, 'periods'), minimalPeriods = all(minimal, 'periods');
  const latency = all(demo, 'latency');

  console.log('MOXU vs WORLD in Chromium (headless, localhost), ' + TURNS + ' turns of ' + FRAMES + ' frames');
  console.log('sizes');
  console.log('  moxu.wasm                      ' + kb(sizes['moxu.wasm']) + '  (goal: at most 500 KB)');
  console.log('  everything index.html loads    ' + (served / 1048576).toFixed(2) + ' MB  (moxu.js ' +
              kb(sizes['moxu.js']) + ', page ' + kb(sizes['index.html'] + sizes['moxu_page.js']) +
              ', datafile ' + kb(sizes['moxu_data.dat']) + '; at most 10 MB)');
  console.log('  moxu.html, the single file     ' + (single / 1048576).toFixed(2) + ' MB');
  console.log('click to first frame             ' + demo.map(function (d) { return ms(d.clickToFirst); }).join(', ') +
              '  (at most 1 s; of which opening WebAudio ' +
              demo.map(function (d) { return ms(d.clickToSound); }).join(', ') + ')');
  console.log('frame period                     p50        p99        max');
  console.log('  the page                       ' + [0.5, 0.99, 1].map(function (q) {
    return ms(quantile(demoPeriods, q)).padEnd(11); }).join(''));
  console.log('  minimal rAF page               ' + [0.5, 0.99, 1].map(function (q) {
    return ms(quantile(minimalPeriods, q)).padEnd(11); }).join(''));
  console.log('main-thread time per frame');
  console.log('  the page (Chromium TaskDuration) ' + ms(mean(demo, 'taskPerFrame')) +
              '  (minimal rAF page: ' + ms(mean(minimal, 'taskPerFrame')) + ')');
  console.log('  the program, wake-up to sleep    ' + ms(mean(demo, 'programPerFrame')));
  console.log('  native compose (moxu-capture)    ' + ms(native) + ' CPU');
  console.log('sound at the output after its frame (' + demo[0].sound + '): p50 ' + ms(quantile(latency, 0.5)) +
              ', p99 ' + ms(quantile(latency, 0.99)) + ', max ' + ms(quantile(latency, 1)) +
              '  (' + latency.length + ' frames, ' + all(demo, 'underruns').length + ' turns, ' +
              demo.reduce(function (a, d) { return a + d.underruns; }, 0) + ' blocks short; at most 40 ms)');
  console.log('  of which WebAudio\'s graph and device (baseLatency + outputLatency) ' +
              ms(mean(demo, 'deviceLatency')) + ', the page\'s queue the rest');
})().catch(function (e) {
  console.error(e);
  process.exit(1);
});
