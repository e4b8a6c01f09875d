#!/usr/bin/env node
/* browser_test.js GROUP --modules DIR --page DIR --capture moxu-capture
 *                 --data moxu_data.dat [--dat DAT --make-datafile F
 *                 --objects F --password PW] [--work DIR]
 *
 * The page in Debian's Chromium, headless, driven through the DevTools
 * protocol (puppeteer-core from DIR/node_modules, on /usr/bin/chromium),
 * against the desktop's moxu-capture.  Groups:
 *
 *   play    index.html from a local server, in 800x600 (1x), 1280x960 and
 *           1920x1080 (2x) viewports and at devicePixelRatio 2 (2x): the invitation until the click, then
 *           every screenshot is the capture's frame for that moment, pixel
 *           for pixel, at the whole factor that fits, centred on black;
 *           Escape ends it with the closing line and a play-again control,
 *           which plays again; no console errors
 *   sound   the sound that leaves WebAudio's graph (a tap after the output
 *           node) is the capture's mix, sample for sample, in order
 *   single  moxu.html from file:// plays, frames the capture's, and ends
 *   faults  missing, cut and wrong-password datafiles: the page says
 *           "Error loading moxu_data.dat", nothing crashes or loops; no
 *           WebAudio: it plays silently; no AudioWorklet: a
 *           ScriptProcessor plays the sound
 *   hold    the hold rules on a simulated animation-frame clock at 60, 120,
 *           144, 50 and 30 Hz, and a hidden page's pause: which frame each
 *           retrace shows, every frame composed, no burst; the whole demo
 *           at 60 and 30 Hz, to its own end
 *
 * Nothing here decides on wall time: a screenshot is matched against the
 * capture's frames between the page's frame counts just before (less a
 * quarter of a second's slack) and after it; the hold cases step a simulated clock.  Waits have generous limits
 * that only catch hangs, and a watchdog ends browser, server and capture
 * however they hang.
 */
'use strict';
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const CLOSING = 'Thank you for supporting MOXU!';
const ERROR_LINE = 'Error loading moxu_data.dat';
const FRAME_BYTES = 640 * 480 * 2;
const CHUNK_BYTES = 735 * 4;
const HANG_MS = 120000;          /* any one wait: only a hang takes this long */
const WATCHDOG_MS = 900000;      /* the whole group */

/* ---- arguments, checks ---- */

const args = { group: process.argv[2] };
for (let i = 3; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const puppeteer = require(path.join(args.modules, 'node_modules', 'puppeteer-core'));

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok)
    failures.push(what);
  return ok;
}

const work = fs.mkdtempSync(path.join(args.work || os.tmpdir(), 'browser-' + args.group + '-'));
const cleanups = [];
function cleanup() {
  while (cleanups.length) {
    try { cleanups.pop()(); } catch (e) { /* going anyway */ }
  }
  /* A browser just killed may still be writing its profile for a moment. */
  try {
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log('note: ' + work + ' not removed: ' + e.message);
  }
}
const watchdog = setTimeout(function () {
  console.log('FAIL the group hung: ended by the watchdog');
  cleanup();
  process.exit(1);
}, WATCHDOG_MS);

/* ---- the capture's frames and sound ---- */

/* Runs the desktop's moxu-capture for the first `frames` frames: a hash of
 * every frame (hash -> frame numbers, from 1) and the whole mix. */
function runCapture(frames) {
  return new Promise(function (resolve, reject) {
    const audioPath = path.join(work, 'capture.s16');
    const statusPath = path.join(work, 'capture.status');
    /* The video through a real pipe (node's own are sockets, which
     * /dev/fd/N cannot open), ending when the capture ends however it
     * ends. */
    const child = childProcess.spawn('sh', ['-c',
      '( "$0" 3>&1 >/dev/null; echo "$?" > "$1" ) | cat', args.capture, statusPath], {
      cwd: path.dirname(args.data),
      env: Object.assign({}, process.env, {
        MOXU_CAPTURE_VIDEO: '/dev/fd/3',
        MOXU_CAPTURE_AUDIO: audioPath,
        MOXU_CAPTURE_ESCAPE_AT: String(frames + 1)
      }),
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true
    });
    cleanups.push(function () { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } });
    const hashes = new Map();
    let pending = [], pendingSize = 0, count = 0;
    child.stdout.on('data', function (data) {
      pending.push(data);
      pendingSize += data.length;
      while (pendingSize >= FRAME_BYTES) {
        const all = Buffer.concat(pending);
        const frame = all.subarray(0, FRAME_BYTES);
        count++;
        const h = crypto.createHash('sha1').update(frame).digest('hex');
        if (!hashes.has(h))
          hashes.set(h, []);
        hashes.get(h).push(count);
        pending = [all.subarray(FRAME_BYTES)];
        pendingSize = pending[0].length;
      }
    });
    child.on('error', reject);
    child.on('close', function () {
      const status = fs.existsSync(statusPath) ? Number(fs.readFileSync(statusPath, 'utf8')) : -1;
      if (status !== 0 || count !== frames)
        return reject(new Error('moxu-capture: status ' + status + ', ' + count + ' frames'));
      resolve({ hashes: hashes, audio: fs.readFileSync(audioPath), frames: count });
    });
  });
}

/* ---- PNG screenshots ---- */

function decodePng(png) {
  let pos = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const kind = png.toString('ascii', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || (type !== 2 && type !== 6) || body[12] !== 0)
        throw new Error('unexpected PNG format');
    }
    else if (kind === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + length;
  }
  const channels = type === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; x++)
      line.copy(out, (y * width + x) * 3, x * channels, x * channels + 3);
    previous = line;
  }
  return { width: width, height: height, rgb: out };
}

/* The picture in a screenshot: the k x k blocks of the rectangle, each one
 * colour, and black everywhere else; the frame as the capture writes it
 * (RGB565 little-endian; the page widens 565 by replicating bits, so
 * dropping the low bits is exact). */
function pictureOf(shot, rect) {
  const k = rect.w / 640;
  let outside = 0, ragged = 0;
  for (let y = 0; y < shot.height; y++)
    for (let x = 0; x < shot.width; x++) {
      const inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
      if (inside)
        continue;
      const o = (y * shot.width + x) * 3;
      if (shot.rgb[o] | shot.rgb[o + 1] | shot.rgb[o + 2])
        outside++;
    }
  const frame = Buffer.alloc(FRAME_BYTES);
  for (let y = 0; y < 480; y++)
    for (let x = 0; x < 640; x++) {
      const o = ((rect.y + y * k) * shot.width + rect.x + x * k) * 3;
      for (let dy = 0; dy < k; dy++)
        for (let dx = 0; dx < k; dx++) {
          const q = o + (dy * shot.width + dx) * 3;
          if (shot.rgb[q] !== shot.rgb[o] || shot.rgb[q + 1] !== shot.rgb[o + 1] ||
              shot.rgb[q + 2] !== shot.rgb[o + 2])
            ragged++;
        }
      const v = ((shot.rgb[o] >> 3) << 11) | ((shot.rgb[o + 1] >> 2) << 5) | (shot.rgb[o + 2] >> 3);
      frame.writeUInt16LE(v, (y * 640 + x) * 2);
    }
  return { outside: outside, ragged: ragged,
           hash: crypto.createHash('sha1').update(frame).digest('hex') };
}

/* fit_frame()'s rule, for a viewport: the largest whole factor, centred. */
function expectedRect(w, h) {
  const k = Math.min(Math.floor(w / 640), Math.floor(h / 480));
  return { x: Math.floor((w - 640 * k) / 2), y: Math.floor((h - 480 * k) / 2), w: 640 * k, h: 480 * k };
}

/* ---- the browser, the server ---- */

async function launch() {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  const flags = ['--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic', '--force-color-profile=srgb',
    '--autoplay-policy=user-gesture-required', '--mute-audio'];
  if (process.getuid && process.getuid() === 0)
    flags.push('--no-sandbox');
  /* The browser's own temporary files (its profile's singleton socket) go
   * in a private folder, removed however the browser ends; a short one, as
   * a socket's path must be. */
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'moxu-chromium-'));
  cleanups.push(function () { fs.rmSync(temp, { recursive: true, force: true }); });
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile,
    args: flags, protocolTimeout: HANG_MS,
    env: Object.assign({}, process.env, { TMPDIR: temp })
  });
  const proc = browser.process();
  cleanups.push(function () { if (proc) proc.kill('SIGKILL'); });
  return browser;
}

/* A page, with every console error, uncaught error and failed load noted. */
async function openPage(browser, viewport, before, scale) {
  const page = await browser.newPage();
  page.setDefaultTimeout(HANG_MS);
  await page.setViewport({ width: viewport[0], height: viewport[1], deviceScaleFactor: scale || 1 });
  page.errors = [];
  page.on('console', function (m) {
    if (m.type() === 'error')
      page.errors.push('console: ' + m.text());
  });
  page.on('pageerror', function (e) { page.errors.push('page: ' + e.message); });
  page.on('requestfailed', function (r) { page.errors.push('request: ' + r.url()); });
  if (before)
    await page.evaluateOnNewDocument(before);
  return page;
}

const mimeTypes = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                    '.dat': 'application/octet-stream' };

/* A static server of `dir` on 127.0.0.1, as any would serve the page. */
function serve(dir) {
  return new Promise(function (resolve) {
    const server = http.createServer(function (request, response) {
      const name = path.normalize(decodeURIComponent(request.url.split('?')[0])).replace(/^\/+/, '');
      const file = path.join(dir, name || 'index.html');
      fs.readFile(file, function (err, body) {
        if (err) {
          response.writeHead(404);
          response.end();
          return;
        }
        response.writeHead(200, { 'Content-Type': mimeTypes[path.extname(file)] || 'application/octet-stream' });
        response.end(body);
      });
    });
    server.listen(0, '127.0.0.1', function () {
      cleanups.push(function () { server.close(); });
      resolve('http://127.0.0.1:' + server.address().port + '/');
    });
  });
}

/* The served folder with another datafile (or none). */
function pageWith(data) {
  const dir = fs.mkdtempSync(path.join(work, 'site-'));
  for (const name of fs.readdirSync(args.page))
    if (name !== 'moxu_data.dat' && name !== 'moxu.html')
      fs.copyFileSync(path.join(args.page, name), path.join(dir, name));
  if (data)
    fs.writeFileSync(path.join(dir, 'moxu_data.dat'), data);
  return dir;
}

function state(page) {
  return page.evaluate(function () { return window.moxuState; });
}

async function waitPhase(page, phases) {
  await page.waitForFunction(function (p) {
    return window.moxuState && p.indexOf(window.moxuState.phase) >= 0;
  }, { polling: 50 }, phases);
  return state(page);
}

/* Screenshots while the demo plays: each one must be the capture's frame
 * for its moment, the frames the page counted just before and after it
 * (a screenshot shows what was composited, which may trail the count). */
async function checkFrames(page, capture, viewport, label, atFrames) {
  const rect = expectedRect(viewport[0], viewport[1]);
  /* The page's own controls fade in over the picture when the pointer moves;
   * the picture is what is compared. */
  const hidden = await page.addStyleTag({ content: '#controls { display: none !important; }' });
  let matched = 0;
  for (const target of atFrames) {
    await page.waitForFunction(function (n) { return window.moxuState.shown >= n; },
                               { polling: 'raf' }, target);
    const before = (await state(page)).shown;
    const png = await page.screenshot({ type: 'png' });
    const after = (await state(page)).shown;
    const shot = decodePng(png);
    if (!check(shot.width === viewport[0] && shot.height === viewport[1],
               label + ': screenshot is ' + shot.width + 'x' + shot.height))
      continue;
    const picture = pictureOf(shot, rect);
    const frames = capture.hashes.get(picture.hash) || [];
    /* A busy machine's compositor may show a frame painted a little
     * before the count: a quarter of a second of slack below it. */
    const near = frames.filter(function (n) { return n >= before - 15 && n <= after; })
      .sort(function (a, b) { return Math.abs(a - before) - Math.abs(b - before); });
    check(picture.outside === 0 && picture.ragged === 0,
          label + ': ' + rect.w + 'x' + rect.h + ' at ' + rect.x + ',' + rect.y +
          ' in whole blocks, black around (' + picture.outside + ' stray, ' + picture.ragged + ' ragged)');
    if (check(near.length > 0, label + ': screenshot between frames ' + before + ' and ' + after +
              ' is the capture\'s frame ' + (near[0] || ('none of them' +
              (frames.length ? ' (it is frame ' + frames[0] + ')' : '')))))
      matched++;
  }
  await hidden.evaluate(function (tag) { tag.remove(); });
  return matched;
}

/* ---- the groups ---- */

async function groupPlay() {
  const capture = await runCapture(1500);
  const url = await serve(args.page);
  const browser = await launch();
  /* [CSS width, height, device pixels a CSS pixel]: the last one a HiDPI
   * screen, whose 800x600 page is 1600x1200 device pixels, so 2x. */
  const viewports = [[800, 600, 1], [1280, 960, 1], [1920, 1080, 1], [800, 600, 2]];
  for (const v of viewports) {
    const viewport = [v[0] * v[2], v[1] * v[2]];
    const label = viewport.join('x') + (v[2] > 1 ? ' (800x600 at devicePixelRatio 2)' : '');
    const page = await openPage(browser, [v[0], v[1]], null, v[2]);
    await page.goto(url + 'index.html');
    let s = await waitPhase(page, ['ready', 'failed']);
    check(s.phase === 'ready', label + ': the page is ready to start (' + s.phase + ')');
    /* The invitation stands still until the click: no frame is drawn. */
    const invite = await page.evaluate(function () {
      return document.getElementById('invite').innerText;
    });
    await page.evaluate(function () {
      return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
    });
    s = await state(page);
    check(s.frame === 0 && /click/i.test(invite), label + ': an invitation to click, and no frame before it ("' +
          invite.replace(/\s+/g, ' ') + '")');
    await page.mouse.click(v[0] / 2, v[1] / 2);
    s = await waitPhase(page, ['running', 'failed']);
    check(s.phase === 'running', label + ': the click starts the demo');
    await checkFrames(page, capture, viewport, label, [2, 40, 90, 150, 240]);
    s = await state(page);
    check(s.sound === 'worklet' && s.chunks >= s.frame - 1,
          label + ': sound through an AudioWorklet, one chunk a frame (' + s.sound + ', ' +
          s.chunks + ' chunks, ' + s.frame + ' frames)');
    if (viewport[0] === 1280) {
      /* F switches to the browser's fullscreen; there Escape is the
       * browser's (it leaves fullscreen) and the demo plays on. */
      await page.keyboard.press('f');
      await page.waitForFunction(function () { return !!document.fullscreenElement; });
      const at = (await state(page)).frame;
      await page.keyboard.press('Escape');
      await page.waitForFunction(function (n) { return window.moxuState.frame > n + 30; }, {}, at);
      s = await state(page);
      check(s.phase === 'running', label + ': F goes fullscreen, and Escape there does not end the demo');
      if (await page.evaluate(function () { return !!document.fullscreenElement; }))
        await page.keyboard.press('f');
      await page.waitForFunction(function () { return !document.fullscreenElement; });
      /* A double click switches it too, both ways. */
      await page.mouse.click(v[0] / 2, v[1] / 2, { clickCount: 2 });
      await page.waitForFunction(function () { return !!document.fullscreenElement; });
      await page.mouse.click(v[0] / 2, v[1] / 2, { clickCount: 2 });
      await page.waitForFunction(function () { return !document.fullscreenElement; });
      s = await state(page);
      check(s.phase === 'running', label + ': a double click goes fullscreen and back, the demo playing on');
    }
    if (viewport[0] === 1920) {
      /* The close control, for touch screens, ends it as Escape does. */
      await page.mouse.move(v[0] - 100, 40);
      await page.click('#close');
    }
    else {
      await page.keyboard.press('Escape');
    }
    s = await waitPhase(page, ['ended', 'failed']);
    const closing = await page.evaluate(function () {
      return document.getElementById('end').style.display !== 'none' ?
        document.getElementById('closing').textContent : '';
    });
    check(s.phase === 'ended' && closing === CLOSING,
          label + ': ' + (viewport[0] === 1920 ? 'the close control' : 'Escape') +
          ' ends it with the closing line ("' + closing + '")');
    if (viewport[0] === 1280) {
      /* Play again: a fresh run from the title, with sound. */
      await page.click('#again');
      s = await waitPhase(page, ['running', 'failed']);
      check(s.phase === 'running', label + ': the play-again control starts it again');
      await checkFrames(page, capture, viewport, label + ' again', [2, 30]);
      await page.keyboard.press('Escape');
      s = await waitPhase(page, ['ended', 'failed']);
      check(s.phase === 'ended', label + ': and Escape ends it again');
    }
    check(page.errors.length === 0, label + ': no errors in the console' +
          (page.errors.length ? ': ' + page.errors.join('; ') : ''));
    await page.close();
  }
  await browser.close();
}

/* The tap's stream, cut where the output played silence for want of
 * sound, each stretch found in the capture's mix, in order. */
async function groupSound() {
  const capture = await runCapture(1200);
  const url = await serve(args.page);
  const browser = await launch();
  const page = await openPage(browser, [800, 600], function () { window.MOXU_TAP = true; });
  await page.goto(url + 'index.html');
  await waitPhase(page, ['ready']);
  await page.mouse.click(400, 300);
  await waitPhase(page, ['running', 'failed']);
  /* Enough played: five seconds of the demo's frames (the title's swing
   * and the first card's cue). */
  await page.waitForFunction(function () {
    return window.moxuState.frame >= 300 && window.moxuTap && window.moxuTap.length > 0;
  }, { polling: 100 });
  /* Another tab in front hides the page: picture and sound stop together,
   * and come back together. */
  const other = await browser.newPage();
  await other.bringToFront();
  await page.waitForFunction(function () {
    return document.hidden && window.moxuState.hidden && window.moxuState.hidden.suspended;
  }, { polling: 100 });
  await page.bringToFront();
  await page.waitForFunction(function () {
    const h = window.moxuState.hidden;
    return !document.hidden && h.to && window.moxuState.frame > h.to.frame + 30;
  }, { polling: 100 });
  await other.close();
  const hidden = (await state(page)).hidden;
  const sound = await page.evaluate(function () { return window.moxuState.sound; });
  check(hidden.suspended.sound === 'suspended' && hidden.to.frame - hidden.from.frame <= 1 &&
        hidden.to.chunks - hidden.from.chunks <= 1,
        'hidden, the page composed ' + (hidden.to.frame - hidden.from.frame) +
        ' frame(s) and its sound was ' + hidden.suspended.sound + ' (' + sound + ')');
  await page.waitForFunction(function () { return window.moxuState.frame >= 480; }, { polling: 100 });
  await page.keyboard.press('Escape');
  await waitPhase(page, ['ended', 'failed']);
  const tapped = Buffer.from(await page.evaluate(function () {
    let n = 0;
    for (const b of window.moxuTap) n += b.length;
    const all = new Int16Array(n);
    let o = 0;
    for (const b of window.moxuTap) { all.set(b, o); o += b.length; }
    let s = '';
    const bytes = new Uint8Array(all.buffer);
    for (let i = 0; i < bytes.length; i += 8192)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(s);
  }), 'base64');
  const s = await state(page);
  check(page.errors.length === 0, 'no errors in the console' +
        (page.errors.length ? ': ' + page.errors.join('; ') : ''));
  await browser.close();

  /* Walk the tap: skip silence; a stretch of sound is found in the mix at
   * or after the last one's end and followed byte for byte as far as it
   * goes. */
  const mix = capture.audio;
  const PROBE = 1024;              /* bytes: 256 sample frames */
  let at = 0, from = 0, matched = 0, unmatched = 0, stretches = 0, inOrder = true, last = -1;
  const isSilent = function (i) { return tapped.readUInt32LE(i) === 0; };
  while (at + PROBE <= tapped.length) {
    if (isSilent(at)) { at += 4; continue; }
    const probe = tapped.subarray(at, at + PROBE);
    const found = mix.indexOf(probe, from);
    if (found < 0 || found % 4 !== 0) {
      unmatched += 4;
      at += 4;
      continue;
    }
    let n = 0;
    while (at + n < tapped.length && found + n < mix.length && tapped[at + n] === mix[found + n])
      n++;
    n -= n % 4;
    if (found < last)
      inOrder = false;
    last = found + n;
    from = found + n;
    stretches++;
    matched += n;
    at += n;
  }
  const sounding = matched + unmatched;
  check(tapped.length > 0, 'the tap after the output node heard ' + (tapped.length / 4) + ' sample frames');
  check(sounding > 0 && matched >= 2 * 44100 * 4,
        'at least two seconds of it are the capture\'s mix (' + (matched / 4) + ' sample frames)');
  check(unmatched <= 0.01 * sounding,
        'the rest of what sounded, at most 1% of it, is not the capture\'s (' + (unmatched / 4) +
        ' sample frames)');
  check(inOrder, 'in the capture\'s order, ' + stretches + ' stretch(es) (' + s.underruns +
        ' output blocks short of sound)');
}

async function groupSingle() {
  const capture = await runCapture(600);
  const browser = await launch();
  const viewport = [1280, 960];
  const page = await openPage(browser, viewport);
  await page.goto('file://' + path.resolve(args.page, 'moxu.html'));
  let s = await waitPhase(page, ['ready', 'failed']);
  check(s.phase === 'ready', 'moxu.html from file:// is ready to start (' + s.phase + ')');
  await page.mouse.click(640, 480);
  s = await waitPhase(page, ['running', 'failed']);
  check(s.phase === 'running', 'the click starts it');
  await checkFrames(page, capture, viewport, 'moxu.html', [2, 60, 150]);
  s = await state(page);
  check(s.sound === 'worklet' && s.chunks > 0, 'with sound (' + s.sound + ', ' + s.chunks + ' chunks)');
  await page.keyboard.press('Escape');
  s = await waitPhase(page, ['ended', 'failed']);
  const closing = await page.evaluate(function () { return document.getElementById('closing').textContent; });
  check(s.phase === 'ended' && closing === CLOSING, 'Escape ends it with the closing line');
  check(page.errors.length === 0, 'no errors in the console' +
        (page.errors.length ? ': ' + page.errors.join('; ') : ''));
  await browser.close();
}

function wrongPasswordDatafile() {
  const out = path.join(work, 'wrong.dat');
  childProcess.execFileSync('cmake', ['-DDAT=' + args.dat, '-DPASSWORD=' + args.password + 'x',
    '-DLIST=' + args.objects, '-DDATADIR=' + path.dirname(args.objects), '-DOUT=' + out,
    '-P', args['make-datafile']], { stdio: ['ignore', 'ignore', 'inherit'] });
  return fs.readFileSync(out);
}

/* Without WebAudio the demo plays silently; without AudioWorklet a
 * ScriptProcessor plays it.  Either way the frames are the capture's. */
async function soundlessCases(browser, capture, url) {
  const cases = [
    ['no WebAudio', 'none', function () {
      delete window.AudioContext;
      delete window.webkitAudioContext;
    }],
    ['no AudioWorklet', 'script', function () { delete window.AudioWorkletNode; }],
    ['an output at 48000 Hz', 'worklet', function () {
      const Context = window.AudioContext;
      window.AudioContext = function (options) {
        return new Context({ latencyHint: options && options.latencyHint, sampleRate: 48000 });
      };
      window.MOXU_TAP = true;
    }]
  ];
  for (const c of cases) {
    const page = await openPage(browser, [800, 600], c[2]);
    await page.goto(url + 'index.html');
    let s = await waitPhase(page, ['ready', 'failed']);
    /* A key press starts it as a click does. */
    if (c[1] === 'script')
      await page.keyboard.press('Space');
    else
      await page.mouse.click(400, 300);
    s = await waitPhase(page, ['running', 'failed']);
    await checkFrames(page, capture, [800, 600], c[0], [2, 60]);
    s = await state(page);
    check(s.sound === c[1] && (c[1] === 'none' ? s.chunks === 0 : s.chunks >= s.frame - 1),
          c[0] + ': it plays, sound ' + s.sound + ' (' + s.chunks + ' chunks, ' + s.frame + ' frames)');
    if (s.rate === 48000) {
      /* Resampled, not played fast: the output carries each chunk as
       * 735 x 48000 / 44100 sample frames of sound. */
      const heard = await page.evaluate(function () {
        let sounding = 0;
        for (const b of window.moxuTap)
          for (let i = 0; i < b.length; i += 2)
            if (b[i] || b[i + 1]) sounding++;
        return sounding;
      });
      const expected = s.chunks * 735 * 48000 / 44100;
      check(heard > 0.8 * expected && heard < 1.05 * expected,
            c[0] + ': ' + heard + ' sample frames of sound for ' + s.chunks + ' chunks (' +
            Math.round(expected) + ' when resampled)');
    }
    await page.keyboard.press('Escape');
    s = await waitPhase(page, ['ended', 'failed']);
    const closing = await page.evaluate(function () { return document.getElementById('closing').textContent; });
    check(s.phase === 'ended' && closing === CLOSING, c[0] + ': Escape ends it with the closing line');
    check(page.errors.length === 0, c[0] + ': no errors in the console' +
          (page.errors.length ? ': ' + page.errors.join('; ') : ''));
    await page.close();
  }
}

async function groupFaults() {
  const good = fs.readFileSync(args.data);
  const cases = [
    ['missing', null],
    ['cut in half', good.subarray(0, good.length >> 1)],
    ['cut to its header', good.subarray(0, 16)],
    ['empty', Buffer.alloc(0)],
    ['wrong password', wrongPasswordDatafile()]
  ];
  const browser = await launch();
  for (const c of cases) {
    const url = await serve(pageWith(c[1]));
    const page = await openPage(browser, [800, 600]);
    await page.goto(url + 'index.html');
    let s = await waitPhase(page, ['ready', 'failed']);
    if (s.phase === 'ready') {
      await page.mouse.click(400, 300);
      s = await waitPhase(page, ['failed', 'ended']);
    }
    const message = await page.evaluate(function () {
      return document.getElementById('message').textContent;
    });
    check(s.phase === 'failed' && message === ERROR_LINE && s.shownFrames === 0,
          c[0] + ': "' + message + '" on the page, no frame (' + s.phase + ')');
    const crashes = page.errors.filter(function (e) { return !/^request: .*moxu_data\.dat$|404/.test(e); });
    check(crashes.length === 0, c[0] + ': no crash or other error' +
          (crashes.length ? ': ' + crashes.join('; ') : ''));
    await page.close();
  }
  /* The program itself missing from the server: said on the page. */
  const noProgram = pageWith(good);
  fs.unlinkSync(path.join(noProgram, 'moxu.wasm'));
  const page = await openPage(browser, [800, 600]);
  await page.goto((await serve(noProgram)) + 'index.html');
  const s = await waitPhase(page, ['ready', 'failed']);
  const message = await page.evaluate(function () { return document.getElementById('message').textContent; });
  check(s.phase === 'failed' && /could not load|stopped/.test(message),
        'no moxu.wasm: "' + message.slice(0, 60) + '..." on the page');
  await page.close();
  await soundlessCases(browser, await runCapture(300), await serve(args.page));
  await browser.close();
}

/* The simulated clock: animation frames come only when the test steps it. */
function fakeAnimationFrames() {
  let queue = [];
  window.requestAnimationFrame = function (callback) {
    queue.push(callback);
    return queue.length;
  };
  window.moxuStep = function (t) {
    const due = queue;
    queue = [];
    for (const callback of due)
      callback(t);
    return due.length;
  };
}

/* Which retrace shows frame n, counted from the first frame's: the hold
 * rules, from the rates alone. */
const holdCases = [
  { hz: 60, shows: function (n) { return n; } },
  { hz: 120, shows: function (n) { return 2 * n; } },
  { hz: 144, shows: function (n) { return Math.round(n * 144 / 60); } },
  { hz: 50, shows: null },
  { hz: 30, shows: null },
  /* No animation frames before the start to measure the rate on: the
   * program times a few itself before its first frame. */
  { hz: 120, shows: function (n) { return 2 * n; }, unmeasured: true }
];

async function groupHold() {
  const url = await serve(args.page);
  const browser = await launch();
  for (const c of holdCases) {
    const label = c.hz + ' Hz' + (c.unmeasured ? ', unmeasured before the start' : '');
    const period = 1000 / c.hz;
    const page = await openPage(browser, [800, 600], fakeAnimationFrames);
    await page.goto(url + 'index.html');
    let t = 1000;
    /* The page measures the rate on the animation frames before the start. */
    for (let i = 0; i < (c.unmeasured ? 0 : 40); i++) {
      await page.evaluate(function (time) { window.moxuStep(time); }, t);
      t += period;
    }
    await page.evaluate(function () { window.moxuState.log = []; });
    await waitPhase(page, ['ready']);
    await page.mouse.click(400, 300);
    await waitPhase(page, ['running']);
    /* The program asks for its first animation frame. */
    const steps = [];
    const RETRACES = 300, HIDDEN_AT = 200, HIDDEN_MS = 10000;
    for (let r = 0; r < RETRACES; r++) {
      if (r === HIDDEN_AT)
        t += HIDDEN_MS;        /* the page was hidden: no animation frames for 10 s */
      const got = await page.evaluate(function (time) {
        const before = window.moxuState.log.length;
        const woke = window.moxuStep(time);
        return { woke: woke, log: window.moxuState.log.slice(before) };
      }, t);
      steps.push(got);
      t += period;
    }
    const s = await state(page);
    await page.keyboard.press('Escape');
    await page.evaluate(function (time) { window.moxuStep(time); }, t);
    await waitPhase(page, ['ended', 'failed']);

    /* Retrace r showed the frame it painted; every frame was blitted once,
     * in order, shown or not. */
    const shownAt = [];
    const blitted = [];
    steps.forEach(function (step, r) {
      for (const entry of step.log) {
        blitted.push(entry[0]);
        if (entry[2])
          shownAt.push([entry[0], r]);
      }
    });
    const inOrder = blitted.every(function (f, i) { return f === i + 1; });
    check(inOrder && s.chunks === blitted.length,
          label + ': every frame composed once, in order, its sound mixed (' + blitted.length +
          ' frames, ' + s.chunks + ' chunks)');
    const perRetrace = steps.map(function (step) {
      return step.log.filter(function (e) { return e[2]; }).length;
    });
    check(perRetrace.every(function (n) { return n <= 1; }),
          label + ': at most one frame shown a retrace');
    const before = shownAt.filter(function (e) { return e[1] < HIDDEN_AT; });
    const r0 = before[0][1];
    if (c.shows) {
      const wrong = before.filter(function (e) { return e[1] - r0 !== c.shows(e[0] - 1); });
      check(before.length > 50 && wrong.length === 0,
            label + ': frame n shows on retrace ' + (c.hz === 144 ? 'round(2.4 n)' : (c.hz / 60) + ' n') +
            ' (' + before.length + ' frames, ' + wrong.length + ' elsewhere' +
            (wrong.length ? ': frame ' + wrong[0][0] + ' on ' + (wrong[0][1] - r0) : '') + ')');
    }
    else {
      /* Slower than 60: 60 frames a second of time, each retrace showing
       * the frame due on it, the frames between composed, not shown. */
      const ratio = c.hz / 60;
      const lastBefore = before[before.length - 1];
      const expectedFrames = Math.round((lastBefore[1] - r0) / ratio);
      const wrong = before.filter(function (e) {
        return Math.abs((e[0] - 1) * ratio - (e[1] - r0)) > 0.5 + 1e-9;
      });
      check(wrong.length === 0 && perRetrace.slice(r0 + 1, HIDDEN_AT).every(function (n) { return n === 1; }),
            label + ': each retrace shows the frame due on it (' + wrong.length + ' not)');
      check(Math.abs(lastBefore[0] - 1 - expectedFrames) <= 1,
            label + ': 60 frames a second of time (' + (lastBefore[0] - 1) + ' frames in ' +
            (lastBefore[1] - r0) + ' retraces)');
    }
    /* After the hidden stretch: the demo goes on where it stood (the
     * frame on show keeps the rest of its hold), one frame a retrace at
     * most, no burst of composed frames. */
    const frameBefore = before[before.length - 1][0];
    const after = shownAt.filter(function (e) { return e[1] >= HIDDEN_AT; });
    const composedMost = Math.max.apply(null, steps.slice(HIDDEN_AT).map(function (step) {
      return step.log.length;
    }));
    const resumed = after.length ? after[0] : [0, RETRACES];
    check(resumed[1] - HIDDEN_AT <= Math.ceil(c.hz / 60) && resumed[0] - frameBefore <= 2 &&
          composedMost <= Math.ceil(60 / c.hz) + 1,
          label + ': hidden for ' + HIDDEN_MS / 1000 + ' s, it resumes ' + (resumed[1] - HIDDEN_AT) +
          ' retrace(s) later at frame ' + resumed[0] + ' after ' + frameBefore +
          ', at most ' + composedMost + ' frames composed a retrace');
    check(page.errors.length === 0, label + ': no errors in the console' +
          (page.errors.length ? ': ' + page.errors.join('; ') : ''));
    await page.close();
  }
  await wholeRun(browser, url, 60);
  await wholeRun(browser, url, 30);
  await browser.close();
}

/* The whole demo on the simulated clock, as fast as the page runs it: it
 * ends by itself after the finale with the closing line, every frame
 * composed, its pictures over (at 30 Hz too) when 8,575 frames of time
 * have passed, so the finale's music ends with them. */
const FULL_FRAMES = 8575;
async function wholeRun(browser, url, hz) {
  const label = 'the whole demo at ' + hz + ' Hz';
  const period = 1000 / hz;
  const page = await openPage(browser, [800, 600], fakeAnimationFrames);
  await page.goto(url + 'index.html');
  let t = 1000;
  for (let i = 0; i < 40; i++, t += period)
    await page.evaluate(function (time) { window.moxuStep(time); }, t);
  await page.evaluate(function () { window.moxuState.log = []; });
  await waitPhase(page, ['ready']);
  await page.mouse.click(400, 300);
  await waitPhase(page, ['running']);
  const first = t;
  let s;
  for (let steps = 0; steps < 3 * FULL_FRAMES; steps += 200) {
    t = await page.evaluate(function (time, p) {
      for (let i = 0; i < 200 && window.moxuState.phase === 'running'; i++, time += p)
        window.moxuStep(time);
      return time;
    }, t, period);
    s = await state(page);
    if (s.phase !== 'running')
      break;
  }
  s = await waitPhase(page, ['ended', 'failed']);
  const closing = await page.evaluate(function () { return document.getElementById('closing').textContent; });
  const blitted = s.log.map(function (e) { return e[0]; });
  const shown = s.log.filter(function (e) { return e[2]; });
  const lastShownAt = shown[shown.length - 1][1], firstShownAt = shown[0][1];
  const seconds = (lastShownAt - firstShownAt) * period / 1000;
  check(s.phase === 'ended' && closing === CLOSING, label + ': it ends by itself with the closing line');
  check(blitted.length === FULL_FRAMES && blitted.every(function (f, i) { return f === i + 1; }) &&
        s.chunks === FULL_FRAMES,
        label + ': ' + blitted.length + ' frames composed in order, ' + s.chunks + ' sound chunks');
  check(Math.abs(seconds - (FULL_FRAMES - 1) / 60) <= period / 1000,
        label + ': first to last picture ' + seconds.toFixed(3) + ' s (' + shown.length + ' shown)');
  check(page.errors.length === 0, label + ': no errors in the console' +
        (page.errors.length ? ': ' + page.errors.join('; ') : ''));
  await page.close();
}

const groups = { play: groupPlay, sound: groupSound, single: groupSingle, faults: groupFaults,
                 hold: groupHold };

(async function () {
  let status = 0;
  try {
    if (!groups[args.group])
      throw new Error('no group ' + args.group + ' (' + Object.keys(groups).join(', ') + ')');
    await groups[args.group]();
    status = failures.length ? 1 : 0;
    console.log(failures.length ? failures.length + ' case(s) failed' : 'all passed');
  } catch (e) {
    console.log('FAIL ' + (e && e.stack || e));
    status = 1;
  }
  clearTimeout(watchdog);
  cleanup();
  process.exit(status);
})();
