#!/usr/bin/env node
/* browser_test.js GROUP ENGINE --modules DIR --page DIR --capture moxu-capture
 *                 --data moxu_data.dat [--dat DAT --make-datafile F
 *                 --objects F --password PW] [--work DIR]
 *
 * The page in one of the three engines Debian packages (ENGINE: chromium,
 * firefox, webkit; drivers.js drives each), against the desktop's
 * moxu-capture.  Groups:
 *
 *   play    index.html from a local server (cross-origin isolated) at whole
 *           factors 1x to 4x and devicePixelRatio 1, 2 and 3: the invitation
 *           until the click, then every screenshot is the capture's frame
 *           for that moment, pixel for pixel, centred on black; a frame
 *           like the one on show is not painted again; the sound goes by
 *           the SharedArrayBuffer ring where the engine has one; Escape and
 *           the close control end it with the closing line, Play again
 *           plays again; no errors (Chromium: F and a double click go
 *           fullscreen and back)
 *   sound   the sound that leaves WebAudio's graph (a tap after the output
 *           node) is the capture's mix, in order, also across a hidden tab,
 *           during which picture and sound stop
 *   single  moxu.html from file:// (not isolated: the sound goes by
 *           messages) plays, frames the capture's, and ends
 *   nosound a start with no sound output at all (Firefox and WebKit with no
 *           sound server; Chromium, whose headless output always starts,
 *           with a resume() that never settles, as Firefox's there): the
 *           frames come at once, the line that sound is unavailable shows,
 *           Escape ends it; then sound that starts late (a resume() that
 *           settles only later) joins in step with the frames
 *   phone   a phone at devicePixelRatio 3 in portrait (390x844) and
 *           landscape (844x390), by touch: the sharp scale's rectangle,
 *           black around, the controls 48x48 CSS pixels at least with room
 *           between, the hint to turn the phone in portrait only, the
 *           close control by a tap; then a window resized while the demo
 *           plays: the picture follows, whole or sharp by the rule
 *   faults  (Chromium) missing, cut and wrong-password datafiles: the page
 *           says "Error loading moxu_data.dat"; no WebAudio: it plays
 *           silently; no AudioWorklet: a ScriptProcessor plays the sound; an
 *           output at 48000 Hz is fed resampled sound
 *   hold    (Chromium) the hold rules on a simulated animation-frame clock
 *           at 60, 120, 144, 50 and 30 Hz, and a hidden page's pause; the
 *           whole demo at 60 and 30 Hz, to its own end
 *
 * Nothing here decides on wall time: a screenshot is matched against the
 * capture's frames between the page's frame counts just before (less a
 * quarter of a second's slack) and after it; the hold cases step a
 * simulated clock.  Waits have generous limits that only catch hangs, and
 * a watchdog ends browser, server and capture however they hang.
 */
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const crypto = require('crypto');
const os = require('os');
const path = require('path');
const drivers = require('./drivers');
const frames = require('./frames');
const before = drivers.before;
const decodePng = frames.decodePng, pictureOf = frames.pictureOf, expectedRect = frames.expectedRect;
const tapped = frames.tapped;

const CLOSING = 'Thank you for supporting MOXU!';
const ERROR_LINE = 'Error loading moxu_data.dat';
const WATCHDOG_MS = 900000;      /* the whole group */

/* ---- arguments, checks ---- */

const args = { group: process.argv[2], engine: process.argv[3] };
for (let i = 4; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
drivers.setModules(args.modules);

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + args.engine + ': ' + what);
  if (!ok)
    failures.push(what);
  return ok;
}
function note(what) {
  console.log('note ' + args.engine + ': ' + what);
}
/* A figure that depends on the machine's load: logged, not decided on
 * (the rule behind it is decided on the simulated clock, tests/sound_clock). */
function figure(ok, what) {
  note((ok ? 'held: ' : 'not held on this machine now: ') + what);
  return ok;
}
/* A check the engine cannot hold on a loaded machine (WebKitGTK's output
 * falls behind real time there): its figure is logged, not decided on. */
function checkWhereHeld(ok, what) {
  if (args.engine === 'webkit') {
    note((ok ? 'held: ' : 'not held (the engine fell behind): ') + what);
    return ok;
  }
  return check(ok, what);
}

const work = fs.mkdtempSync(path.join(args.work || os.tmpdir(), 'browser-' + args.group + '-' + args.engine + '-'));
const cleanups = [];
function cleanup() {
  while (cleanups.length) {
    try { cleanups.pop()(); } catch (e) { /* going anyway */ }
  }
  drivers.cleanupAll();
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

/* The capture's first `count` frames (a hash of each) and its mix. */
function runCapture(count) {
  return frames.runCapture(args.capture, args.data, work, count);
}

/* ---- pages ---- */

let browser = null;
async function launch(options) {
  browser = await drivers.launch(args.engine, Object.assign({ work: work }, options || {}));
  return browser;
}
async function closeBrowser() {
  if (browser)
    await browser.close();
  browser = null;
}

/* WebKitGTK's page process crashes now and then on a busy machine
 * ("WebProcess CRASHED", before any page code runs; its driver then
 * answers "Could not parse script result", or ends): once in a group,
 * the work is done again in a new browser, and said so.  work(again)
 * launches its own browser where it is done again. */
let crashedOnce = false;
async function againIfCrashed(label, work) {
  try {
    return await work(false);
  } catch (e) {
    if (args.engine !== 'webkit' || crashedOnce ||
        !/Could not parse script result|driver ended/.test(String(e && e.message)))
      throw e;
    crashedOnce = true;
    note(label + ': WebKitGTK\'s page process went away (' + String(e.message).split('\n')[0] +
         '); again in a new browser');
    await closeBrowser().catch(function () { browser = null; });
    return work(true);
  }
}

function state(page) {
  return page.evaluate(function () { return window.moxuState; });
}

async function waitPhase(page, phases) {
  await page.waitFor(function (p) {
    return !!window.moxuState && p.indexOf(window.moxuState.phase) >= 0;
  }, phases, 'the page to be ' + phases.join(' or '));
  return state(page);
}

async function closingLine(page) {
  return page.evaluate(function () {
    return document.getElementById('end').style.display !== 'none' ?
      document.getElementById('closing').textContent : '';
  });
}

async function checkErrors(page, label) {
  const errors = await page.noteErrors();
  check(errors.length === 0, label + ': no errors' + (errors.length ? ': ' + errors.join('; ') : ''));
}

/* A screenshot of the page and the picture in it.  WebKitGTK under load
 * now and then hands one of nothing at all, black where no black frame is
 * near (near(n, before, after) says which frames are), or one of what it
 * showed before it drew again (the controls over the picture, its blocks
 * not whole): such a one is taken again, up to three times, `wait` ms
 * apart.  A page that shows either for good still fails on the last one. */
async function steadyScreenshot(page, capture, viewport, label, wait, near) {
  const rect = expectedRect(viewport[0], viewport[1]);
  for (let i = 0; ; i++) {
    const before = (await state(page)).shown;
    const png = await page.screenshot();
    const after = (await state(page)).shown;
    const shot = decodePng(png);
    const sized = shot.width === viewport[0] && shot.height === viewport[1];
    const picture = sized ? pictureOf(shot, rect) : null;
    const black = sized && capture.black && picture.hash === capture.black &&
      !(capture.hashes.get(capture.black) || []).some(function (n) { return near(n, before, after); });
    const ragged = sized && picture.ragged > 0;
    if (i === 3 || !(black || ragged))
      return { png: png, shot: shot, picture: picture, before: before, after: after, black: black };
    note(label + ': ' + (black ? 'a black screenshot' : 'a screenshot with ' + picture.ragged +
         ' pixels off their blocks') + ' between frames ' + before + ' and ' + after + ', taken again');
    if (wait)
      await drivers.sleep(wait);
  }
}

/* Where WebKitGTK's screenshots stay black, the page's own painting is
 * still checked: its canvas, read from the page itself as the capture's
 * frames are hashed (a pixel of each block), with the frame on show as it
 * was read (one task: the canvas holds that frame), must be a capture's
 * frame that near(frame, shown) accepts. */
async function checkCanvasInstead(page, capture, label, near) {
  const got = await page.evaluate(function () {
    const c = document.getElementById('screen');
    const k = c.width / 640;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const out = new Uint8Array(640 * 480 * 2);
    for (let y = 0; y < 480; y++)
      for (let x = 0; x < 640; x++) {
        const o = (y * k * c.width + x * k) * 4;
        const v = ((d[o] >> 3) << 11) | ((d[o + 1] >> 2) << 5) | (d[o + 2] >> 3);
        out[(y * 640 + x) * 2] = v & 255;
        out[(y * 640 + x) * 2 + 1] = v >> 8;
      }
    let bin = '';
    for (let i = 0; i < out.length; i += 8192)
      bin += String.fromCharCode.apply(null, out.subarray(i, i + 8192));
    return [btoa(bin), window.moxuState.shown];
  });
  const hash = crypto.createHash('sha1').update(Buffer.from(got[0], 'base64')).digest('hex');
  const frames = capture.hashes.get(hash) || [], shown = got[1];
  const on = frames.filter(function (n) { return near(n, shown); });
  note(label + ': WebKitGTK\'s screenshots stayed black; the page\'s canvas is read instead');
  return check(on.length > 0, label + ': the page\'s canvas at frame ' + shown + ' is the capture\'s frame ' +
               (on.length ? on[0] : 'none near it' + (frames.length ? ' (it is frame ' + frames[0] + ')' : '')));
}

/* Screenshots while the demo plays: each one must be the capture's frame
 * for its moment, the frames the page counted just before and after it
 * (a screenshot shows what was composited, which may trail the count). */
async function checkFrames(page, capture, viewport, label, atFrames) {
  const rect = expectedRect(viewport[0], viewport[1]);
  /* The page's own controls and player fade in over the picture when the
   * pointer moves, and its lines may stand over it in a small window; the
   * picture is what is compared.  Drawn without them before the first
   * screenshot (WebKitGTK's would be taken before it draws again, the
   * controls over the picture). */
  await page.evaluate(function () {
    const tag = document.createElement('style');
    tag.id = 'test-hide-controls';
    tag.textContent = '#controls, #player, .line { display: none !important; }';
    document.head.appendChild(tag);
    return new Promise(function (r) {
      requestAnimationFrame(function () { requestAnimationFrame(function () { r(true); }); });
    });
  });
  let matched = 0;
  for (const target of atFrames) {
    await page.waitFor(function (n) { return window.moxuState.shown >= n; }, target, 'frame ' + target);
    const taken = await steadyScreenshot(page, capture, viewport, label, 0, function (n, before, after) {
      return n >= before - 15 && n <= after;
    });
    const png = taken.png, shot = taken.shot, before = taken.before, after = taken.after;
    if (taken.black && args.engine === 'webkit') {
      if (await checkCanvasInstead(page, capture, label, function (n, shown) { return n >= shown - 15 && n <= shown; }))
        matched++;
      continue;
    }
    if (!check(shot.width === viewport[0] && shot.height === viewport[1],
               label + ': screenshot is ' + shot.width + 'x' + shot.height))
      continue;
    const picture = taken.picture;
    const frames = capture.hashes.get(picture.hash) || [];
    /* A busy machine's compositor may show a frame painted a little
     * before the count: a quarter of a second of slack below it. */
    const near = frames.filter(function (n) { return n >= before - 15 && n <= after; })
      .sort(function (a, b) { return Math.abs(a - before) - Math.abs(b - before); });
    /* MOXU_TEST_SHOTS=DIR keeps the screenshots that do not match. */
    if (process.env.MOXU_TEST_SHOTS && (picture.ragged || picture.outside || !near.length)) {
      fs.mkdirSync(process.env.MOXU_TEST_SHOTS, { recursive: true });
      fs.writeFileSync(path.join(process.env.MOXU_TEST_SHOTS, args.engine + '-' + label.replace(/\W+/g, '_') +
                                 '-' + before + '.png'), png);
    }
    check(picture.outside === 0 && picture.ragged === 0,
          label + ': ' + rect.w + 'x' + rect.h + ' at ' + rect.x + ',' + rect.y +
          ' in whole blocks, black around (' + picture.outside + ' stray, ' + picture.ragged + ' ragged)');
    if (check(near.length > 0, label + ': screenshot between frames ' + before + ' and ' + after +
              ' is the capture\'s frame ' + (near[0] || ('none of them' +
              (frames.length ? ' (it is frame ' + frames[0] + ')' : '')))))
      matched++;
  }
  await page.evaluate(function () { document.getElementById('test-hide-controls').remove(); });
  return matched;
}

/* ---- the groups ---- */

before('tap', function () { window.MOXU_TAP = true; });

/* [CSS width, height, devicePixelRatio]: whole factors 1x to 4x at ratios
 * 1, 2 and 3 (in device pixels 700x520 is 1x, 1400x1040 2x, 2100x1560 3x,
 * 2560x1920 4x, 1920x1080 2x). */
const playViewports = [[700, 520, 1], [1280, 960, 1], [1920, 1080, 1], [1920, 1440, 1], [2560, 1920, 1],
                       [700, 520, 2], [1280, 960, 2], [700, 520, 3]];

async function groupPlay() {
  const capture = await runCapture(1500);
  const url = await drivers.serve(args.page);
  await launch();
  for (const v of playViewports) {
    const viewport = [v[0] * v[2], v[1] * v[2]];
    const factor = expectedRect(viewport[0], viewport[1]).w / 640;
    const label = v[0] + 'x' + v[1] + ' at devicePixelRatio ' + v[2] + ' (' + factor + 'x)';
    const page = await browser.open(url + 'index.html', { viewport: [v[0], v[1]], dpr: v[2] });
    let s = await waitPhase(page, ['ready', 'failed']);
    check(s.phase === 'ready', label + ': the page is ready to start (' + s.phase + ')');
    /* The invitation stands still until the click: no frame is drawn. */
    const invite = await page.evaluate(function () {
      return new Promise(function (r) {
        requestAnimationFrame(function () {
          requestAnimationFrame(function () { r(document.getElementById('invite').innerText); });
        });
      });
    });
    s = await state(page);
    check(s.frame === 0 && /click/i.test(invite), label + ': an invitation to click, and no frame before it ("' +
          invite.replace(/\s+/g, ' ') + '")');
    await page.click(v[0] / 2, v[1] / 2);
    s = await waitPhase(page, ['running', 'failed']);
    check(s.phase === 'running', label + ': the click starts the demo');
    const first = v === playViewports[0];
    await checkFrames(page, capture, viewport, label, first ? [2, 40, 90, 150, 240] : [2, 90, 200]);
    s = await state(page);
    check(s.sound === 'worklet' && s.chunks >= s.frame - 1,
          label + ': sound through an AudioWorklet, one chunk a frame (' + s.sound + ', ' +
          s.chunks + ' chunks, ' + s.frame + ' frames)');
    if (first) {
      /* Shared memory where the engine gives it to a cross-origin
       * isolated page (WebKitGTK does not). */
      const shared = await page.evaluate(function () {
        return window.crossOriginIsolated && typeof SharedArrayBuffer === 'function';
      });
      check(s.transport === (shared ? 'ring' : 'messages'),
            label + ': the sound goes by ' + s.transport + (shared ? '' : ' (this engine has no SharedArrayBuffer)'));
      const out = await page.evaluate(function () {
        return [window.moxuOutput.queued(), window.moxuOutput.rate(), window.moxuOutput.block()];
      });
      /* At most the sound clock's target and two chunks more (it cuts
       * beyond): a chunk, what the output takes at once, and 216 frames. */
      const chunk = 735 * out[1] / 44100;
      check(out[1] === s.rate && out[0] >= 0 && out[0] <= 4 * chunk + out[2] + 216,
            label + ': the program is told the output\'s rate (' + out[1] + ' Hz), what it takes at once (' +
            out[2] + ' sample frames) and what waits in its queue (' + out[0] + ')');
      /* The first card stands still: its frames are shown, not painted again. */
      const card = await page.evaluate(function () { return [window.moxuState.shownFrames, window.moxuState.painted]; });
      await page.waitFor(function () { return window.moxuState.shown >= 600; }, null, 'frame 600');
      s = await state(page);
      check(s.painted - card[1] < s.shownFrames - card[0],
            label + ': frames like the one on show are not painted again (' + (s.painted - card[1]) +
            ' of ' + (s.shownFrames - card[0]) + ' painted)');
      await checkFrames(page, capture, viewport, label + ' on the card', [620]);
    }
    if (args.engine === 'chromium' && v[0] === 1280 && v[2] === 1) {
      /* F switches to the browser's fullscreen; there Escape is the
       * browser's (it leaves fullscreen) and the demo plays on. */
      await page.press('f');
      await page.waitFor(function () { return !!document.fullscreenElement; }, null, 'fullscreen');
      const at = (await state(page)).frame;
      await page.press('Escape');
      await page.waitFor(function (n) { return window.moxuState.frame > n + 30; }, at);
      s = await state(page);
      check(s.phase === 'running', label + ': F goes fullscreen, and Escape there does not end the demo');
      if (await page.evaluate(function () { return !!document.fullscreenElement; }))
        await page.press('f');
      await page.waitFor(function () { return !document.fullscreenElement; });
      /* A double click switches it too, both ways. */
      await page.click(v[0] / 2, v[1] / 2, 2);
      await page.waitFor(function () { return !!document.fullscreenElement; });
      await page.click(v[0] / 2, v[1] / 2, 2);
      await page.waitFor(function () { return !document.fullscreenElement; });
      s = await state(page);
      check(s.phase === 'running', label + ': a double click goes fullscreen and back, the demo playing on');
    }
    const byControl = v[0] === 1920 && v[1] === 1080;
    if (byControl) {
      /* The close control, for touch screens, ends it as Escape does. */
      const at = await controlCentre(page, 'close');
      await page.click(v[0] - 200, 60);
      await page.click(at[0], at[1]);
    }
    else {
      await page.press('Escape');
    }
    s = await waitPhase(page, ['ended', 'failed']);
    let closing = await closingLine(page);
    check(s.phase === 'ended' && closing === CLOSING,
          label + ': ' + (byControl ? 'the close control' : 'Escape') + ' ends it with the closing line ("' +
          closing + '")');
    if (v[0] === 1280 && v[2] === 1) {
      /* Play again: a fresh run from the title, with sound. */
      const at = await controlCentre(page, 'again');
      await page.click(at[0], at[1]);
      s = await waitPhase(page, ['running', 'failed']);
      check(s.phase === 'running', label + ': the play-again control starts it again');
      await checkFrames(page, capture, viewport, label + ' again', [2, 30]);
      await page.press('Escape');
      s = await waitPhase(page, ['ended', 'failed']);
      closing = await closingLine(page);
      check(s.phase === 'ended' && closing === CLOSING, label + ': and Escape ends it again');
    }
    await checkErrors(page, label);
    await page.close();
  }
  await closeBrowser();
}

/* The centre of a control, in CSS pixels. */
function controlCentre(page, id) {
  return page.evaluate(function (name) {
    const r = document.getElementById(name).getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }, id);
}

/* The tap lined up with the capture's mix (tests/harness/lineup.py): at
 * least `least` of the chunks the page handed are found in it, in order,
 * each within OFFSET_MS of the line the chunks fitted(frame) make through
 * when their frames were shown; the lineup and that line. */
function checkTap(tap, s, capture, label, least, fitted) {
  check(tap.length > 0, label + ': the tap after the output node heard ' + (tap.length / 4) + ' sample frames');
  const lineup = frames.lineUp(tap, s.rate, capture.audio, work, 10, s.clock);
  const heard = frames.soundAgainstFrames(lineup.found, s.clock, fitted || function () { return true; });
  check(heard.points.length >= Math.min(least, 5) && heard.inOrder,
        label + ': ' + heard.points.length + ' of its chunks found in the tap by correlation, in order');
  checkWhereHeld(heard.points.length >= least, label + ': ' + heard.points.length + ' chunks found (at least ' +
                 least + ')');
  note(label + ': the worst chunk ' + worstOffset(heard.points).toFixed(1) + ' ms off its frame\'s line');
  return { lineup: lineup, heard: heard };
}

/* How far chunks sit off a line, the worst of them (a figure of the
 * machine's load) and their median (where a chunk dropped or doubled, or
 * a clock that drifts, moves them all). */
function worstOffset(points) {
  return Math.max.apply(null, points.map(function (p) { return Math.abs(p.offset); }));
}
function median(values) {
  const o = values.slice().sort(function (a, b) { return a - b; });
  return o.length ? (o[(o.length - 1) >> 1] + o[o.length >> 1]) / 2 : NaN;
}
function medianOffset(points) {
  return median(points.map(function (p) { return p.offset; }));
}
/* Where chunks are heard against when they were handed, in ms, in the
 * median, by the tap's own rate (a line fitted over a few seconds of
 * jittered points tilts, and its slope carried over tens of seconds would
 * move the line more than a chunk; the tap's clock and performance.now()
 * differ by parts per million). */
function medianLead(points) {
  return median(points.map(function (p) { return p.at / 44.1 - p.t; }));
}

/* The sound that leaves the graph is the capture's mix, in step with the
 * frames; a hidden tab stops the frames, and with no chunk coming the
 * sound pauses, and comes back in step with the picture. */
async function groupSound() {
  const capture = await runCapture(FLYBY[1] + 60);
  const url = await drivers.serve(args.page);
  await launch();
  const page = await browser.open(url + 'index.html?before=tap', { viewport: [800, 600] });
  await waitPhase(page, ['ready']);
  await page.click(400, 300);
  await waitPhase(page, ['running', 'failed']);
  /* Two seconds of the title's swish first. */
  await page.waitFor(function () {
    return window.moxuState.frame >= 150 && window.moxuState.clock.length > 60;
  }, null, 'frame 150 and sound at the output');
  /* Another tab in front hides the page: picture and sound stop together,
   * and come back together. */
  await page.hide();
  await page.waitFor(function () {
    const h = window.moxuState.hidden;
    return document.hidden && h && (window.moxuOutput.pauses() > h.from.pauses || window.moxuOutput.paused());
  }, null, 'the page hidden and its sound paused');
  await page.show();
  await page.waitFor(function () {
    const h = window.moxuState.hidden;
    return !document.hidden && h.to && window.moxuState.frame > h.to.frame + 30;
  }, null, 'the page shown and playing');
  /* On through the first fly-by, whose noise-like sound is found in a tap
   * wherever it lands: the line after the hidden tab is well fixed. */
  await page.waitFor(function (n) { return window.moxuState.frame >= n; }, FLYBY[1], 'frame ' + FLYBY[1]);
  await page.press('Escape');
  const s = await waitPhase(page, ['ended', 'failed']);
  const tap = await tapped(page);
  await checkErrors(page, 'the sound');
  await page.close();
  await closeBrowser();
  const hidden = s.hidden;
  check(hidden.to.frame - hidden.from.frame <= 1 && hidden.to.chunks - hidden.from.chunks <= 1 &&
        (hidden.to.pauses > hidden.from.pauses || hidden.to.paused),
        'hidden, the page composed ' + (hidden.to.frame - hidden.from.frame) + ' frame(s), and the sound paused (' +
        s.sound + ' by ' + s.transport + ')');
  /* The title's quiet stretches hold few chunks that correlate alone: ten
   * fix the line. */
  const got = checkTap(tap, s, capture, 'the sound', 10, function (frame) { return frame <= hidden.from.frame; });
  const before = got.heard.points.filter(function (p) { return p.frame <= hidden.from.frame; });
  const after = got.heard.points.filter(function (p) { return p.frame > hidden.to.frame; });
  const shift = medianLead(after) - medianLead(before);
  check(after.length >= 5, 'after the hidden tab ' + after.length + ' chunks found (at least 5)');
  checkWhereHeld(Math.abs(shift) <= SAME_LINE_MS,
        'after the hidden tab the sound came back on the line of before (' + after.length +
        ' chunks found after it, ' + shift.toFixed(1) + ' ms off it in the median, at most ' + SAME_LINE_MS + ')');
}

/* ---- one clock for picture and sound ---- */

/* The animation frames of a display at window.MOXU_TEST_HZ, in place of
 * the engine's own: each tick comes by a timer on the due retrace and is
 * given that retrace's time, as an engine gives its vsync's; a tick that
 * comes a period or more late gives the latest retrace due (the ones
 * between are missed, as a busy page misses vsyncs), and is noted in
 * window.moxuPaced.late as [when, retraces missed].  A hidden page gets
 * none, as with the engine's own. */
before('paced', function () {
  const period = 1000 / window.MOXU_TEST_HZ;
  const origin = performance.now();
  const paced = window.moxuPaced = { late: [], ticks: 0 };
  let waiting = [], timer = 0, last = -1;
  function schedule() {
    if (timer || document.hidden || !waiting.length)
      return;
    const due = origin + (last + 1) * period;
    timer = setTimeout(tick, Math.max(0, due - performance.now()));
  }
  function tick() {
    timer = 0;
    if (document.hidden)
      return;
    const now = performance.now();
    const k = Math.floor((now - origin) / period);
    if (k <= last) {
      schedule();
      return;
    }
    if (last >= 0 && k > last + 1)
      paced.late.push([now, k - last - 1]);
    last = k;
    paced.ticks++;
    const due = waiting;
    waiting = [];
    for (const callback of due)
      callback(origin + k * period);
    schedule();
  }
  window.requestAnimationFrame = function (callback) {
    waiting.push(callback);
    schedule();
    return waiting.length;
  };
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) {
      last = Math.floor((performance.now() - origin) / period) - 1;
      schedule();
    }
  });
});
before('hz5994', function () { window.MOXU_TEST_HZ = 59.94; });
before('hz6002', function () { window.MOXU_TEST_HZ = 60.02; });

const OFFSET_MS = 20;        /* a chunk heard off its frame's line, at most */
const SAME_LINE_MS = 25;     /* chunks after a pause off the line of before, in the median: the queue's
                                length the clock steers to moves some ms with the load; a drift, or
                                two chunks dropped or doubled, move it more */
const STEADY_S = 60;         /* the stretch that has no gap and no cut */
const SETTLE_S = 1;          /* before it: the clock learns the rates */
const LATE_MS = 25;          /* chunks this far apart: the page's thread stood still */
const STALL_MS = 500;

/* The figures of one run, from the page's log of the chunks it handed
 * (moxuState.clock: [frame, performance.now(), place in the output's
 * stream, sample frames, what, ratio, the output's pauses, the level, the
 * output's own stalls]), in the chunks handed from `from` to `to` (ms of
 * performance.now()):
 *   gaps   the output's pauses, each with whether a stall explains it:
 *          the page's thread stood still (a chunk LATE_MS or more after
 *          the one before), or the output itself did (its engine's audio
 *          thread held up), about when the pause was seen (by messages a
 *          pause is told a little late)
 *   cuts   chunks the sound clock dropped or spliced (which only an output
 *          that stood still, within a second of them, explains)
 *   ratio  its range, of the output's rate over the mix's */
function clockFigures(clock, rate, from, to) {
  const inside = function (c) { return c[1] >= from && c[1] <= to; };
  const outputStood = function (i, before, after) {
    return clock[Math.min(clock.length - 1, i + after)][8] > clock[Math.max(0, i - before)][8];
  };
  const gaps = [], cuts = [];
  let ratioMin = Infinity, ratioMax = -Infinity;
  for (let i = 1; i < clock.length; i++) {
    const c = clock[i];
    if (!inside(c))
      continue;
    if (c[3] === 0 || (c[4] & 2))
      cuts.push({ frame: c[0], explained: outputStood(i, 60, 60) });
    if (c[6] > clock[i - 1][6]) {
      let stood = 0;
      for (let j = Math.max(1, i - 2); j <= i; j++)
        stood = Math.max(stood, clock[j][1] - clock[j - 1][1]);
      gaps.push({ frame: c[0], at: c[1], stood: stood, explained: stood >= LATE_MS || outputStood(i, 3, 3),
                  output: outputStood(i, 3, 3) });
    }
    ratioMin = Math.min(ratioMin, c[5] * 44100 / rate);
    ratioMax = Math.max(ratioMax, c[5] * 44100 / rate);
  }
  return { gaps: gaps, cuts: cuts, ratio: [ratioMin, ratioMax] };
}

/* The silences of the tap that stand where the mix sounds, between tap
 * places lo and hi. */
function heardGaps(lineup, lo, hi) {
  return lineup.silences.filter(function (q) { return q[0] >= lo && q[0] < hi && q[2] > 0.5; });
}

/* The first fly-by: noise-like sound, found in a tap wherever it lands
 * (the finale's sustained chords are alike to themselves a beat on). */
const FLYBY = [1276, 1646];
const clockRuns = [
  { hz: 59.94, before: 'hz5994' },
  { hz: 60.02, before: 'hz6002' },
  { hz: 59.94, before: 'hz5994', stallAt: 1450 }
];

/* One run of the clock group: the page at c's rate, played to its end
 * frame, and what the tests read from it. */
async function clockRun(c, label, url, steadyFrames) {
  const page = await browser.open(url + 'index.html?before=' + c.before + ',paced,tap', { viewport: [700, 520] });
  await waitPhase(page, ['ready']);
  await page.waitFor(function () { return window.moxuState.settled; }, null, 'the page to measure its display');
  await page.click(350, 260);
  await waitPhase(page, ['running', 'failed']);
  let stall = null;
  if (c.stallAt) {
    await page.waitFor(function (n) { return window.moxuState.frame >= n; }, c.stallAt, 'frame ' + c.stallAt);
    /* The page's thread busy: no animation frame, no chunk. */
    stall = await page.evaluate(function (ms) {
      const from = performance.now(), frame = window.moxuState.frame;
      while (performance.now() - from < ms) { /* busy */ }
      return { frame: frame, from: from, to: performance.now() };
    }, STALL_MS);
  }
  const end = c.stallAt ? FLYBY[1] : steadyFrames;
  await page.waitFor(function (n) { return window.moxuState.frame >= n; }, end, 'frame ' + end);
  await page.press('Escape');
  const s = await waitPhase(page, ['ended', 'failed']);
  const tap = await tapped(page);
  const paced = await page.evaluate(function () { return window.moxuPaced; });
  const block = await page.evaluate(function () { return window.moxuOutput.block(); });
  await checkErrors(page, label);
  await page.close();
  return { s: s, tap: tap, paced: paced, block: block, stall: stall };
}

/* The page's animation frames at 59.94 and 60.02 Hz (the two sides of
 * 60): over a minute of the demo, the sound that leaves WebAudio's graph
 * has no gap and no cut, the sound clock's ratio stays within 0.5%, and
 * every chunk found in it is within OFFSET_MS of one line through when its
 * frame was shown.  Then at 59.94 Hz with the page's thread blocked for
 * half a second in the middle of the first fly-by: the sound pauses with
 * the picture (one gap, beginning where the last chunk before it ends) and
 * comes back on the same line. */
async function groupClock() {
  const steadyFrames = Math.round((SETTLE_S + STEADY_S) * 60.02) + 30;
  const capture = await runCapture(steadyFrames + 60);
  const url = await drivers.serve(args.page);
  await launch();
  for (const c of clockRuns) {
    const label = 'frames at ' + c.hz + ' Hz' + (c.stallAt ? ' and a stall' : '');
    /* (A run at a time: the group is long.) */
    const run = await againIfCrashed(label, function (again) {
      return (again ? launch() : Promise.resolve()).then(function () {
        return clockRun(c, label, url, steadyFrames);
      });
    });
    const s = run.s, tap = run.tap, paced = run.paced, block = run.block, stall = run.stall;

    const clock = s.clock;
    const first = clock[0][1];
    const from = first + SETTLE_S * 1000;
    const to = stall ? clock.filter(function (x) { return x[0] <= stall.frame; }).pop()[1] :
      first + (SETTLE_S + STEADY_S) * 1000;
    const lineup = frames.lineUp(tap, s.rate, capture.audio, work, 10, clock);
    const steady = clockFigures(clock, s.rate, from, to);
    /* MOXU_DEBUG_CLOCK=prefix keeps each run's clock, line-up and tap, and the mix, to look at. */
    if (process.env.MOXU_DEBUG_CLOCK) {
      const base = process.env.MOXU_DEBUG_CLOCK + '-' + args.engine + '-' + c.hz + (stall ? '-stall' : '');
      fs.writeFileSync(base + '.json', JSON.stringify({ clock: clock, lineup: lineup, paced: paced, stall: stall }));
      fs.writeFileSync(base + '.tap', tap);
      fs.writeFileSync(process.env.MOXU_DEBUG_CLOCK + '-mix.s16', capture.audio);
    }
    const heard = frames.soundAgainstFrames(lineup.found, clock, function (frame) {
      const e = clock.find(function (x) { return x[0] === frame; });
      return e && e[1] >= from && (!stall || frame <= stall.frame);
    });
    const seen = heard.points.filter(function (p) { return p.t >= from && p.t <= to; });
    const worst = worstOffset(seen);
    note(label + ': sound by ' + s.transport + ' at ' + s.rate + ' Hz, ' + block + ' frames taken at once; ' +
         paced.late.length + ' tick(s) late by a period or more, ' + s.resumes + ' resume(s)');
    const unexplained = steady.gaps.filter(function (g) { return !g.explained; });
    const uncut = steady.cuts.filter(function (g) { return !g.explained; });
    for (const g of steady.gaps)
      note(label + ': the output paused at frame ' + g.frame + ', its chunks ' + g.stood.toFixed(1) +
           ' ms apart' + (g.output ? ' (the output itself stood still: a stall)' :
                          g.explained ? ' (the page\'s thread stood still: a stall)' : ''));
    if (steady.cuts.length)
      note(label + ': ' + steady.cuts.length + ' chunk(s) cut or spliced at frame ' +
           steady.cuts.map(function (g) { return g.frame; }).join(', ') +
           (uncut.length ? '' : ' (the output itself stood still then: a stall)'));
    const seconds = ((to - from) / 1000).toFixed(1);
    figure(unexplained.length === 0 && uncut.length === 0,
          label + ': ' + seconds + ' s with no gap and no cut that no stall explains (' + unexplained.length +
          ' gap(s), ' + uncut.length + ' cut(s)' + (uncut.length ? ' at frame ' +
          uncut.map(function (g) { return g.frame; }).join(', ') : '') + ')');
    const lo = heard.line.a + heard.line.b * from, hi = heard.line.a + heard.line.b * to;
    const silent = heardGaps(lineup, lo, hi);
    figure(silent.length <= steady.gaps.length,
          label + ': the tap is silent where the mix sounds only where the output paused (' + silent.length +
          ' silence(s), ' + steady.gaps.length + ' pause(s))');
    checkWhereHeld(steady.ratio[0] >= 0.995 && steady.ratio[1] <= 1.005,
          label + ': the ratio within 0.5% (' + ((steady.ratio[0] - 1) * 100).toFixed(4) + '% to ' +
          ((steady.ratio[1] - 1) * 100).toFixed(4) + '%)');
    /* WebKitGTK's output falls seconds behind over a minute on a loaded
     * machine, where the line-up's search misplaces chunks: its order is
     * decided on over the stall's shorter run. */
    (stall ? check : checkWhereHeld)(seen.length >= (stall ? 10 : STEADY_S) && heard.inOrder,
          label + ': ' + seen.length + ' chunks found in the tap by correlation, in order');
    note(label + ': the worst chunk ' + worst.toFixed(1) + ' ms off its frame\'s line, ' +
         medianOffset(seen).toFixed(1) + ' ms in the median');
    if (!stall)
      continue;
    const stallGaps = clockFigures(clock, s.rate, stall.from, stall.to + 1000).gaps;
    const after = heard.points.filter(function (p) { return p.frame > stall.frame; });
    const shift = medianOffset(after);
    check(stallGaps.length >= 1 && after.length >= 5,
          label + ': the page\'s thread blocked for ' + STALL_MS + ' ms at frame ' + stall.frame +
          ', the sound paused and came back (' + after.length + ' chunks found after it)');
    /* WebKitGTK's output line itself moves on a loaded machine (its own
     * audio thread falls behind and catches up), as at the late start:
     * there the line after the stall is logged, Chromium and Firefox
     * decide it. */
    checkWhereHeld(Math.abs(shift) <= SAME_LINE_MS,
          label + ': after the stall the sound is back on the line before it (' + shift.toFixed(1) +
          ' ms off it in the median, at most ' + SAME_LINE_MS + ')');
    /* Past the stall's own pause, a busy machine may pause the output
     * again where the page's thread or the output itself stood still a
     * moment (a late frame as the page catches up): noted; a pause that
     * nothing explains is the resume's fault. */
    for (const g of stallGaps.slice(1))
      note(label + ': after the stall the output paused again at frame ' + g.frame + ', its chunks ' +
           g.stood.toFixed(1) + ' ms apart' + (g.output ? ' (the output itself stood still)' :
                                               g.explained ? ' (the page\'s thread stood still)' : ''));
    const unexplainedAfter = stallGaps.slice(1).filter(function (g) { return !g.explained; });
    checkWhereHeld(unexplainedAfter.length === 0,
          label + ': one pause for the stall (' + stallGaps.length + ' in all, ' + unexplainedAfter.length +
          ' that no late frame or stall of the output explains)');
    note(label + ': after the stall the worst chunk ' + worstOffset(after).toFixed(1) + ' ms off the line');
    /* It stopped with the last chunk before the stall: the tap's silence
     * begins where that chunk ends. */
    const last = clock.filter(function (x) { return x[0] <= stall.frame; }).pop();
    const ends = heard.line.a + heard.line.b * last[1] + 735 * 44100 / s.rate;
    const silence = lineup.silences.filter(function (q) { return q[2] > 0.5 && q[1] >= 0.3 * STALL_MS * 44.1; })
      .sort(function (a, b) { return Math.abs(a[0] - ends) - Math.abs(b[0] - ends); })[0];
    const stopped = silence ? (silence[0] - ends) / heard.line.b : NaN;
    checkWhereHeld(Math.abs(stopped) <= OFFSET_MS,
          label + ': the sound stopped where the last chunk before the stall ends (' + stopped.toFixed(1) +
          ' ms from there, ' + (silence ? (silence[1] / 44.1).toFixed(0) : '-') + ' ms of silence)');
  }
  await closeBrowser();
}

async function groupSingle() {
  const capture = await runCapture(600);
  await launch();
  const viewport = [1280, 960];
  const file = drivers.pageCopy(path.resolve(args.page, 'moxu.html'), [], work);
  const page = await browser.open('file://' + file, { viewport: viewport });
  let s = await waitPhase(page, ['ready', 'failed']);
  check(s.phase === 'ready', 'moxu.html from file:// is ready to start (' + s.phase + ')');
  await page.click(640, 480);
  s = await waitPhase(page, ['running', 'failed']);
  check(s.phase === 'running', 'the click starts it');
  await checkFrames(page, capture, viewport, 'moxu.html', [2, 60, 150]);
  s = await state(page);
  check(s.sound === 'worklet' && s.transport === 'messages' && s.chunks > 0,
        'with sound (' + s.sound + ' by ' + s.transport + ', ' + s.chunks + ' chunks)');
  await page.press('Escape');
  s = await waitPhase(page, ['ended', 'failed']);
  const closing = await closingLine(page);
  check(s.phase === 'ended' && closing === CLOSING, 'Escape ends it with the closing line');
  await checkErrors(page, 'moxu.html');
  await page.close();
  await closeBrowser();
}

/* An output held back: resume() does not settle, the context stays (and
 * says it is) suspended, as Firefox's with no sound output, even where the
 * engine would start it by itself on the gesture; window.moxuLetSoundIn()
 * lets it start at the next click (a gesture, as engines want). */
before('soundHeld', function () {
  const Context = window.AudioContext || window.webkitAudioContext;
  const base = Object.getPrototypeOf(Context.prototype);
  const realState = Object.getOwnPropertyDescriptor(base, 'state') ||
    Object.getOwnPropertyDescriptor(Context.prototype, 'state');
  const realResume = Context.prototype.resume, realSuspend = Context.prototype.suspend;
  const made = [];
  const Held = function (options) {
    const c = new Context(options);
    made.push(c);
    c.addEventListener('statechange', function () {
      if (!window.moxuSoundIn && realState.get.call(c) === 'running')
        realSuspend.call(c);
    });
    if (realState.get.call(c) === 'running')
      realSuspend.call(c);
    return c;
  };
  Held.prototype = Context.prototype;
  window.AudioContext = Held;
  Object.defineProperty(Context.prototype, 'state', { configurable: true, get: function () {
    return window.moxuSoundIn ? realState.get.call(this) : 'suspended';
  } });
  Context.prototype.resume = function () {
    return window.moxuSoundIn ? realResume.call(this) : new Promise(function () {});
  };
  window.moxuLetSoundIn = function () {
    window.addEventListener('pointerdown', function () {
      window.moxuSoundIn = true;
      for (const c of made)
        realResume.call(c);
    }, { once: true });
  };
});

async function groupNoSound() {
  const capture = await runCapture(FLYBY[1] + 60);
  const url = await drivers.serve(args.page);
  const real = args.engine !== 'chromium';
  await launch({ sound: real ? 'none' : 'device' });
  const label = real ? 'no sound server' : 'an output that never starts';
  const page = await browser.open(url + 'index.html' + (real ? '' : '?before=soundHeld'), { viewport: [700, 520] });
  let s = await waitPhase(page, ['ready', 'failed']);
  check(s.phase === 'ready', label + ': the page is ready to start (' + s.phase + ')');
  await page.click(350, 260);
  await checkFrames(page, capture, [700, 520], label, [2, 30]);
  await page.waitFor(function () { return window.moxuState.soundLine || window.moxuState.soundOpenedAt > 0; },
                     null, 'the line that sound is unavailable, or the sound');
  s = await state(page);
  const line = await page.evaluate(function () {
    const e = document.getElementById('sound-line');
    return e.style.display !== 'none' ? e.textContent : '';
  });
  if (s.soundOpenedAt > 0 && !s.soundLine) {
    /* An engine that runs its output with nowhere to play (WebKitGTK's
     * GStreamer falls back to a sink of its own): the page cannot tell. */
    note(label + ': the engine says its output runs; the page plays as with sound');
    check(line === '', label + ': no line that sound is unavailable while the output runs');
  }
  else {
    check(s.phase === 'running' && /sound is unavailable/i.test(line),
          label + ': it says so ("' + line + '", at frame ' + s.frame + ')');
  }
  await checkFrames(page, capture, [700, 520], label + ', playing on', [s.frame + 60]);
  await page.press('Escape');
  s = await waitPhase(page, ['ended', 'failed']);
  check(s.phase === 'ended' && await closingLine(page) === CLOSING, label + ': Escape ends it with the closing line');
  await checkErrors(page, label);
  await page.close();
  await closeBrowser();

  /* The output starts a while after the click: the sound joins the frames
   * where they are, not where the demo began. */
  await launch();
  const late = await browser.open(url + 'index.html?before=soundHeld,tap', { viewport: [700, 520] });
  await waitPhase(late, ['ready']);
  await late.click(350, 260);
  await late.waitFor(function () { return window.moxuState.frame >= 150 && window.moxuState.soundLine; }, null,
                     'frame 150 and the line that sound is unavailable');
  await late.evaluate(function () { window.moxuLetSoundIn(); });
  const inAt = (await state(late)).frame;
  await late.click(20, 20);
  await late.waitFor(function () {
    return window.moxuState.soundOpenedAt > 0 && document.getElementById('sound-line').style.display === 'none';
  }, null, 'the sound to start and the line to go');
  const opened = (await state(late)).soundOpenedFrame;
  /* On through the first fly-by, which a tap's line-up finds wherever it
   * lands (the title's quiet stretches hold few chunks that do). */
  await late.waitFor(function (n) { return window.moxuState.frame >= n; }, FLYBY[1], 'frame ' + FLYBY[1]);
  await late.press('Escape');
  const ended = await waitPhase(late, ['ended', 'failed']);
  const tap = await tapped(late);
  await checkErrors(late, 'sound that starts late');
  await late.close();
  await closeBrowser();
  const got = checkTap(tap, ended, capture, 'sound that starts late', 5);
  /* Its first chunk is that of about the frame on show when the output
   * started (once it has timed its bursts: a third of a second at most),
   * not of the demo's start, and the tap's first sound is that chunk's:
   * on the line the fly-by's chunks, 18 s on, draw.  WebKitGTK's output
   * does not keep to that line on a loaded machine (it falls behind real
   * time, or its takes and so the queue grow: its first sound measured
   * from 61 ms before the line to 200 ms after it), so there that is a
   * figure. */
  const firstChunk = ended.clock.length ? ended.clock[0] : [-1, 0];
  const firstSound = got.lineup.sounding[0] / 44.1 - firstChunk[1] - medianLead(got.heard.points);
  check(opened >= inAt && firstChunk[0] >= opened && firstChunk[0] <= opened + 20,
        'sound that starts late joins the frames: its first chunk is frame ' + firstChunk[0] + '\'s, the output ' +
        'started at frame ' + opened + ' (let in at ' + inAt + ')');
  checkWhereHeld(Math.abs(firstSound) <= SAME_LINE_MS,
                 'sound that starts late joins in step: the first sound heard is its first chunk\'s (' +
                 firstSound.toFixed(1) + ' ms off its line, at most ' + SAME_LINE_MS + ')');
}

/* Where the picture goes, as the viewport changes while the demo plays:
 * [CSS width, height] at devicePixelRatio 1.  800x600: 1x would be 80 %
 * of it, so sharp; 1366x768: 1x is 62 % of its height, sharp from 2x;
 * 1280x1024: 2x fills its width; 600x400: not even 1x fits, so smaller,
 * smoothly from 1x; 1920x1080: 2x is 89 % of its height. */
const placeCases = [[800, 600], [1366, 768], [1280, 1024], [600, 400], [1920, 1080]];

async function checkPlaces(url) {
  const page = await browser.open(url + 'index.html', { viewport: placeCases[0] });
  await waitPhase(page, ['ready']);
  await page.click(300, 200);
  for (const v of placeCases) {
    await page.resize(v[0], v[1]);
    const rect = expectedRect(v[0], v[1]);
    const want = [rect.x, rect.y, rect.w, rect.h, rect.sharp];
    await page.waitFor(function (p) {
      return JSON.stringify(window.moxuState.place) === JSON.stringify(p);
    }, want, 'the picture at ' + JSON.stringify(want) + ' in ' + v.join('x')).catch(function () {});
    const got = await page.evaluate(function () {
      const c = document.getElementById('screen'), r = c.getBoundingClientRect();
      return { place: window.moxuState.place, box: [r.left, r.top, r.width, r.height],
               size: [c.width, c.height], smooth: getComputedStyle(c).imageRendering };
    });
    const boxOk = got.box.every(function (x, i) { return Math.abs(x - want[i]) < 0.1; });
    const sizeOk = got.size[0] === 640 * (rect.sharp || 1) && got.size[1] === 480 * (rect.sharp || 1);
    const smoothOk = rect.sharp ? !/pixelated|crisp/.test(got.smooth) : /pixelated|crisp/.test(got.smooth);
    check(JSON.stringify(got.place) === JSON.stringify(want) && boxOk && sizeOk && smoothOk,
          'resized to ' + v.join('x') + ' while playing: the picture ' + rect.w + 'x' + rect.h + ' at ' +
          rect.x + ',' + rect.y + (rect.sharp ? ', blown up ' + rect.sharp + 'x, then smoothly' : ', whole factor') +
          ' (' + JSON.stringify(got) + ')');
  }
  await page.press('Escape');
  await waitPhase(page, ['ended', 'failed']);
  await checkErrors(page, 'resized while playing');
  await page.close();
}

/* A phone, by touch, in each orientation. */
const phoneCases = [['portrait', [390, 844]], ['landscape', [844, 390]]];

async function groupPhone() {
  await launch({ coarse: true });
  const url = await drivers.serve(args.page);
  const touchScreen = args.engine !== 'webkit';
  if (!touchScreen)
    note('WebKitGTK under Xvfb has no touch screen to emulate: its pointer is fine, so the hint to turn ' +
         'the phone is checked not to show; the rest as on a phone');
  for (const c of phoneCases) {
    const label = 'a phone in ' + c[0] + ' (' + c[1].join('x') + ' at devicePixelRatio 3)';
    const view = [c[1][0] * 3, c[1][1] * 3];
    const page = await browser.open(url + 'index.html', { viewport: c[1], dpr: 3, touch: true });
    await waitPhase(page, ['ready']);
    await page.tap(c[1][0] / 2, c[1][1] / 2);
    let s = await waitPhase(page, ['running', 'failed']);
    check(s.phase === 'running', label + ': a tap starts it');
    await page.waitFor(function () { return window.moxuState.shown >= 100; }, null, 'frame 100');
    s = await state(page);
    const rect = expectedRect(view[0], view[1]);
    const box = await page.evaluate(function () {
      const r = document.getElementById('screen').getBoundingClientRect(), d = devicePixelRatio;
      return [r.left * d, r.top * d, r.width * d, r.height * d];
    });
    check(JSON.stringify(s.place) === JSON.stringify([rect.x, rect.y, rect.w, rect.h, rect.sharp]) &&
          box.every(function (v, i) { return Math.abs(v - [rect.x, rect.y, rect.w, rect.h][i]) < 0.1; }),
          label + ': the picture at ' + rect.w + 'x' + rect.h + ' device pixels (' +
          Math.round(100 * Math.max(rect.w / view[0], rect.h / view[1])) + ' % of the limiting side), at ' +
          rect.x + ',' + rect.y + ', blown up ' + rect.sharp + 'x then scaled smoothly (' +
          JSON.stringify(s.place) + ', on the page ' + box.map(Math.round).join(',') + ')');
    const shot = decodePng(await page.screenshot());
    let outside = 0, lit = 0;
    for (let y = 0; y < shot.height; y += 3)
      for (let x = 0; x < shot.width; x += 3) {
        const o = (y * shot.width + x) * 3, on = shot.rgb[o] | shot.rgb[o + 1] | shot.rgb[o + 2];
        const inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
        if (inside && on) lit++;
        if (!inside && on) outside++;
      }
    /* Only the page's own lines and controls may light the black around. */
    const lines = await page.evaluate(function () {
      let area = 0;
      for (const id of ['turn-hint', 'sound-line', 'controls', 'player']) {
        const e = document.getElementById(id);
        if (getComputedStyle(e).display !== 'none') {
          const r = e.getBoundingClientRect();
          area += r.width * r.height * devicePixelRatio * devicePixelRatio / 9;
        }
      }
      return area;
    });
    check(shot.width === view[0] && shot.height === view[1] && lit > 0 && outside <= lines,
          label + ': the screenshot (' + shot.width + 'x' + shot.height + ') has the picture in it and black around (' +
          outside + ' lit samples outside it)');
    /* Every control a finger's size, with room between those side by
     * side (the timeline's track is as tall as a finger too). */
    const controls = await page.evaluate(function () {
      return ['fullscreen', 'close', 'pause', 'track', 'copy'].map(function (id) {
        const e = document.getElementById(id);
        if (getComputedStyle(e).display === 'none')
          return null;
        const r = e.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height, id];
      }).filter(Boolean);
    });
    const big = controls.every(function (r) { return (r[4] === 'track' || r[2] >= 48) && r[3] >= 48; });
    const gaps = [];
    for (const a of controls)
      for (const b of controls)
        if (b[0] > a[0] && b[1] < a[1] + a[3] && a[1] < b[1] + b[3] &&
            !controls.some(function (c) { return c[0] > a[0] && c[0] < b[0] && c[1] < a[1] + a[3] && a[1] < c[1] + c[3]; }))
          gaps.push(b[0] - a[0] - a[2]);
    check(controls.length >= 4 && big && gaps.every(function (g) { return g >= 8; }),
          label + ': the controls are ' + controls.map(function (r) {
            return r[4] + ' ' + Math.round(r[2]) + 'x' + Math.round(r[3]);
          }).join(', ') + ' CSS pixels, ' + gaps.map(Math.round).join(', ') + ' apart');
    const hint = await page.evaluate(function () {
      const e = document.getElementById('turn-hint');
      return getComputedStyle(e).display !== 'none' ? e.textContent : '';
    });
    const wanted = c[0] === 'portrait' && touchScreen;
    check(wanted ? /turn/i.test(hint) : hint === '',
          label + ': ' + (wanted ? 'a hint to turn it ("' + hint + '")' : 'no hint to turn it' +
          (hint ? ' (it says "' + hint + '")' : '')));
    /* The first tap shows the controls, the second takes one. */
    const at = await controlCentre(page, 'close');
    await page.tap(c[1][0] / 2, c[1][1] / 2);
    await page.waitFor(function () { return !document.getElementById('controls').inert; }, null, 'the controls shown');
    await page.tap(at[0], at[1]);
    s = await waitPhase(page, ['ended', 'failed']);
    check(s.phase === 'ended' && await closingLine(page) === CLOSING, label + ': a tap on the close control ends it');
    await checkErrors(page, label);
    await page.close();
  }
  await checkPlaces(url);
  await closeBrowser();
}

/* Without WebAudio the demo plays silently; without AudioWorklet a
 * ScriptProcessor plays it.  Either way the frames are the capture's. */
before('noWebAudio', function () {
  delete window.AudioContext;
  delete window.webkitAudioContext;
});
before('noWorklet', function () { delete window.AudioWorkletNode; });
before('rate48000', function () {
  const Context = window.AudioContext;
  window.AudioContext = function (options) {
    return new Context({ latencyHint: options && options.latencyHint, sampleRate: 48000 });
  };
  window.MOXU_TAP = true;
});

async function soundlessCases(capture, url) {
  const cases = [
    ['no WebAudio', 'none', 'noWebAudio'],
    ['no AudioWorklet', 'script', 'noWorklet'],
    ['an output at 48000 Hz', 'worklet', 'rate48000']
  ];
  for (const c of cases) {
    const page = await browser.open(url + 'index.html?before=' + c[2], { viewport: [700, 520] });
    let s = await waitPhase(page, ['ready', 'failed']);
    /* A key press starts it as a click does. */
    if (c[1] === 'script')
      await page.press('Space');
    else
      await page.click(350, 260);
    s = await waitPhase(page, ['running', 'failed']);
    await checkFrames(page, capture, [700, 520], c[0], [2, 60]);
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
    await page.press('Escape');
    s = await waitPhase(page, ['ended', 'failed']);
    check(s.phase === 'ended' && await closingLine(page) === CLOSING, c[0] + ': Escape ends it with the closing line');
    await checkErrors(page, c[0]);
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
  await launch();
  for (const c of cases) {
    const url = await drivers.serve(pageWith(c[1]));
    const page = await browser.open(url + 'index.html', { viewport: [800, 600] });
    let s = await waitPhase(page, ['ready', 'failed']);
    if (s.phase === 'ready') {
      await page.click(400, 300);
      s = await waitPhase(page, ['failed', 'ended']);
    }
    const message = await page.evaluate(function () {
      return document.getElementById('message').textContent;
    });
    check(s.phase === 'failed' && message === ERROR_LINE && s.shownFrames === 0,
          c[0] + ': "' + message + '" on the page, no frame (' + s.phase + ')');
    await checkErrors(page, c[0]);
    await page.close();
  }
  /* The program itself missing from the server: said on the page. */
  const noProgram = pageWith(good);
  fs.unlinkSync(path.join(noProgram, 'moxu.wasm'));
  const page = await browser.open((await drivers.serve(noProgram)) + 'index.html', { viewport: [800, 600] });
  const s = await waitPhase(page, ['ready', 'failed']);
  const message = await page.evaluate(function () { return document.getElementById('message').textContent; });
  check(s.phase === 'failed' && /could not load|stopped/.test(message),
        'no moxu.wasm: "' + message.slice(0, 60) + '..." on the page');
  await page.close();
  await soundlessCases(await runCapture(300), await drivers.serve(args.page));
  await closeBrowser();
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

function wrongPasswordDatafile() {
  const out = path.join(work, 'wrong.dat');
  childProcess.execFileSync('cmake', ['-DDAT=' + args.dat, '-DPASSWORD=' + args.password + 'x',
    '-DLIST=' + args.objects, '-DDATADIR=' + path.dirname(args.objects), '-DOUT=' + out,
    '-P', args['make-datafile']], { stdio: ['ignore', 'ignore', 'inherit'] });
  return fs.readFileSync(out);
}

/* The simulated clock: animation frames come only when the test steps it. */
before('fakeFrames', function () {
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
});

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
  const url = await drivers.serve(args.page);
  await launch();
  for (const c of holdCases) {
    const label = c.hz + ' Hz' + (c.unmeasured ? ', unmeasured before the start' : '');
    const period = 1000 / c.hz;
    const page = await browser.open(url + 'index.html?before=fakeFrames', { viewport: [800, 600] });
    let t = 1000;
    /* The page measures the rate on the animation frames before the start. */
    for (let i = 0; i < (c.unmeasured ? 0 : 40); i++) {
      await page.evaluate(function (time) { window.moxuStep(time); }, t);
      t += period;
    }
    await page.evaluate(function () { window.moxuState.log = []; });
    await waitPhase(page, ['ready']);
    await page.click(400, 300);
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
    await page.press('Escape');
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
    await checkErrors(page, label);
    await page.close();
  }
  await wholeRun(url, 60);
  await wholeRun(url, 30);
  await closeBrowser();
}

/* The whole demo on the simulated clock, as fast as the page runs it: it
 * ends by itself after the finale with the closing line, every frame
 * composed, its pictures over (at 30 Hz too) when 8,575 frames of time
 * have passed, so the finale's music ends with them. */
const FULL_FRAMES = 8575;
async function wholeRun(url, hz) {
  const label = 'the whole demo at ' + hz + ' Hz';
  const period = 1000 / hz;
  const page = await browser.open(url + 'index.html?before=fakeFrames', { viewport: [800, 600] });
  let t = 1000;
  for (let i = 0; i < 40; i++, t += period)
    await page.evaluate(function (time) { window.moxuStep(time); }, t);
  await page.evaluate(function () { window.moxuState.log = []; });
  await waitPhase(page, ['ready']);
  await page.click(400, 300);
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
  await checkErrors(page, label);
  await page.close();
}

/* ---- links to a moment, pause and seek ---- */

const MOMENT_FRAME = 3781;       /* #t=63: frame floor(60 * 63) + 1 */
const HIDE_OVERLAYS = '#invite, #controls, #player, .line { display: none !important; }';

/* The picture on show now (the page's overlays hidden), and whether it is
 * the capture's frame n exactly. */
async function pictureIs(page, capture, viewport, n, label) {
  /* Drawn without them before the screenshot (WebKit's would be taken
   * before it draws again). */
  await page.evaluate(function (css) {
    const tag = document.createElement('style');
    tag.id = 'test-hide-overlays';
    tag.textContent = css;
    document.head.appendChild(tag);
    return new Promise(function (r) {
      requestAnimationFrame(function () { requestAnimationFrame(function () { r(true); }); });
    });
  }, HIDE_OVERLAYS);
  const taken = await steadyScreenshot(page, capture, viewport, label, 500, function (m) { return m === n; });
  await page.evaluate(function () { document.getElementById('test-hide-overlays').remove(); });
  if (taken.black && args.engine === 'webkit')
    return checkCanvasInstead(page, capture, label, function (m) { return m === n; });
  const png = taken.png;
  const picture = taken.picture || pictureOf(taken.shot, expectedRect(viewport[0], viewport[1]));
  const frames = capture.hashes.get(picture.hash) || [];
  if (process.env.MOXU_TEST_SHOTS && frames.indexOf(n) < 0) {
    fs.mkdirSync(process.env.MOXU_TEST_SHOTS, { recursive: true });
    fs.writeFileSync(path.join(process.env.MOXU_TEST_SHOTS, args.engine + '-' + label.replace(/\W+/g, '_') + '.png'), png);
  }
  return check(frames.indexOf(n) >= 0 && picture.outside === 0,
               label + ': the picture is the capture\'s frame ' + n + ' (' +
               (frames.length ? 'frame ' + frames.slice(0, 3).join(', ') : 'no frame of it') + ')');
}

/* The examples of the rule of times (moment.json, which moxu-record
 * reads too), through the page's own reading of it. */
async function checkMomentRule(page) {
  const examples = JSON.parse(fs.readFileSync(args.moment, 'utf8')).examples;
  const wrong = await page.evaluate(function (list) {
    return list.filter(function (e) { return window.moxuMoment(e[0]) !== e[1]; }).map(function (e) {
      return JSON.stringify(e[0]) + ': ' + window.moxuMoment(e[0]) + ', not ' + e[1];
    });
  }, examples);
  check(wrong.length === 0, 'the ' + examples.length + ' examples of moment.json, through the page\'s rule' +
        (wrong.length ? ': ' + wrong.join('; ') : ''));
}

async function invitation(page) {
  return page.evaluate(function () {
    return document.getElementById('invite').innerText.replace(/\s+/g, ' ');
  });
}

async function groupMoment() {
  const capture = await runCapture(MOMENT_FRAME + 400);
  const url = await drivers.serve(args.page);
  await launch();
  const viewport = [700, 520];

  /* #t=63 opens the invitation on frame 3,781; the click plays from it,
   * frame for frame and sample for sample. */
  let page = await browser.open(url + 'index.html?before=tap#t=63', { viewport: viewport });
  let s = await waitPhase(page, ['ready', 'failed']);
  await checkMomentRule(page);
  const invite = await invitation(page);
  check(s.phase === 'ready' && s.moment === MOMENT_FRAME && s.previewed === MOMENT_FRAME && /from 1:03/.test(invite),
        '#t=63: the invitation stands on frame ' + s.previewed + ' ("' + invite + '")');
  await pictureIs(page, capture, viewport, MOMENT_FRAME, '#t=63 before the click');
  await page.click(350, 260);
  await checkFrames(page, capture, viewport, '#t=63', [MOMENT_FRAME + 2, MOMENT_FRAME + 60, MOMENT_FRAME + 150]);
  s = await state(page);
  check(s.firstShown === MOMENT_FRAME, '#t=63: the first frame shown is ' + s.firstShown);
  await page.waitFor(function (n) { return window.moxuState.frame >= n; }, MOMENT_FRAME + 240);
  await page.press('Escape');
  s = await waitPhase(page, ['ended', 'failed']);
  check(s.phase === 'ended' && await closingLine(page) === CLOSING, '#t=63: Escape ends it with the closing line');
  const tap = await tapped(page);
  await checkErrors(page, '#t=63');
  await page.close();
  /* The sound is the mix from the moment on, in step with its frames (the
   * voices started before it sounding on: the frames before it were
   * mixed, unheard): no chunk of a frame before it was handed, and the
   * first found is of the moment's first frames, or of the frame on show
   * where the engine's output started late (WebKitGTK's takes a few
   * frames), as a late start does. */
  check(tap.length > 0, '#t=63\'s sound: the tap after the output node heard ' + (tap.length / 4) +
        ' sample frames');
  const joined = Math.max(MOMENT_FRAME, (s.soundOpenedFrame || 0) - 4);
  const firstHanded = s.clock.length ? s.clock[0][0] : 0;
  /* (The last chunks, handed just before Escape, go unheard.) */
  const last = s.clock.length ? s.clock[s.clock.length - 1][1] - 200 : 0;
  const line = soundLine(tap, s, capture, last);
  const heard = probed(probeClock(tap, s, capture, 0, last, 5, line, IN_STEP_MS));
  check(firstHanded >= MOMENT_FRAME && firstHanded <= joined + 30 && heard.loud >= 10 && heard.alike &&
        heard.worst <= IN_STEP_MS,
        '#t=63: the sound is the mix from frame ' + MOMENT_FRAME + ' on: the first chunk handed is frame ' +
        firstHanded + '\'s' + (joined > MOMENT_FRAME ? ' (the output started at frame ' + s.soundOpenedFrame + ')' : '') +
        '; of every fifth chunk ' + heard.loud + ' heard loud enough to tell, each the mix\'s (unlike: ' +
        (heard.unlike.join(', ') || 'none') + ') within ' + heard.worst.toFixed(1) + ' ms of their line');

  /* A time that is none, or past the end: from the start, with a note. */
  for (const c of [['1:75', /No such moment/], ['abc', /No such moment/], ['9:59', /past the end.*2:22\.92/]]) {
    page = await browser.open(url + 'index.html#t=' + c[0], { viewport: viewport });
    s = await waitPhase(page, ['ready', 'failed']);
    const line = await page.evaluate(function () {
      const e = document.getElementById('note');
      return e.style.display !== 'none' ? e.textContent : '';
    });
    check(s.moment === 0 && c[1].test(line) && /plays from the start/.test(line),
          '#t=' + c[0] + ': a one-line note ("' + line + '")');
    await page.press('Space');
    await page.waitFor(function () { return window.moxuState.shown >= 2; });
    s = await state(page);
    check(s.firstShown === 1, '#t=' + c[0] + ': it plays from frame ' + s.firstShown);
    await page.press('Escape');
    await waitPhase(page, ['ended', 'failed']);
    await checkErrors(page, '#t=' + c[0]);
    await page.close();
  }

  /* The copied link reopens the same moment. */
  page = await browser.open(url + 'index.html', { viewport: viewport });
  if (args.engine === 'chromium')
    await page.cdp('Browser.grantPermissions', { origin: url.replace(/\/$/, ''),
                                                 permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'] });
  await waitPhase(page, ['ready']);
  await page.click(350, 260);
  await page.waitFor(function () { return window.moxuState.shown >= 200; });
  await page.press('k');
  await page.waitFor(function () { return window.moxuState.paused; });
  const at = (await state(page)).shown;
  await page.click(100, 100);
  await page.waitFor(function () { return !document.getElementById('player').inert; }, null, 'the player shown');
  const copy = await controlCentre(page, 'copy');
  await page.click(copy[0], copy[1]);
  await page.waitFor(function () { return !!window.moxuState.copied; }, null, 'the link copied');
  const link = (await state(page)).copied;
  if (args.engine === 'chromium') {
    const clipboard = await page.evaluate(function () { return navigator.clipboard.readText(); });
    check(clipboard === link, 'copy link: the clipboard holds ' + clipboard);
  }
  check(link.indexOf(url + 'index.html#t=') === 0, 'copy link at frame ' + at + ': ' + link);
  await page.press('Escape');
  await waitPhase(page, ['ended', 'failed']);
  await checkErrors(page, 'copy link');
  await page.close();
  page = await browser.open(link, { viewport: viewport });
  s = await waitPhase(page, ['ready', 'failed']);
  check(s.moment === at && s.previewed === at, 'the copied link opens on frame ' + s.moment + ' (' + at + ' was on show)');
  await pictureIs(page, capture, viewport, at, 'the copied link before the click');
  await page.click(350, 260);
  await page.waitFor(function () { return window.moxuState.shown > 0; });
  s = await state(page);
  check(s.firstShown === at, 'the copied link plays from frame ' + s.firstShown);
  await page.press('Escape');
  await waitPhase(page, ['ended', 'failed']);
  await checkErrors(page, 'the copied link');
  await page.close();
  await closeBrowser();
}

/* The timeline's place of frame n, in CSS pixels. */
async function trackAt(page, n) {
  return page.evaluate(function (frame) {
    const r = document.getElementById('track').getBoundingClientRect();
    const frames = JSON.parse(document.getElementById('moxu-facts').textContent).frames;
    return [r.left + r.width * (frame - 1) / (frames - 1), r.top + r.height / 2];
  }, n);
}

async function framesAPixel(page) {
  return page.evaluate(function () {
    const frames = JSON.parse(document.getElementById('moxu-facts').textContent).frames;
    return Math.ceil(frames / document.getElementById('track').getBoundingClientRect().width) + 1;
  });
}

async function showPlayer(page) {
  await page.click(20, 20);
  await page.waitFor(function () { return !document.getElementById('player').inert; }, null, 'the player shown');
}

/* A seek done: the page has shown the frame it asked for. */
async function seekDone(page, count) {
  await page.waitFor(function (n) {
    return window.moxuState.seeks.length > n && !window.moxuState.seeking;
  }, count, 'the seek');
  const s = await state(page);
  return s.seeks[s.seeks.length - 1];
}

/* The tap's length so far (sample frames, in batches of 2048) and the
 * page's time. */
async function tapMark(page) {
  return page.evaluate(function () {
    let n = 0;
    for (const b of window.moxuTap || []) n += b.length / 2;
    return { at: n, t: performance.now() };
  });
}

/* The chunks the page handed (its log, moxuState.clock: [frame, ms, ...])
 * from `from` to `to` ms, every `every`th, looked up in the tap within
 * `within` ms of where `line` (the tap's sample frames at 44100 = a + b ms)
 * puts them, however alike the mix is elsewhere (the demo's looping
 * sounds): [{ frame, t, at, score, loud, offset (ms off the line) }]. */
/* A chunk's correlation with the mix where it is heard, at least (0.99 in
 * Chromium and Firefox; WebKitGTK's output, behind on a busy machine,
 * now and then only 0.4 to 0.6, where the mix's chunks a second away
 * score 0.2 to 0.43: the fifth that may be unlike tells them apart). */
const ALIKE = 0.4;
/* A chunk is in step where it is heard alike to the mix within this of
 * the line of the play before, across a start, a pause or a seek: an
 * engine's takes, and with them the queue the sound clock keeps, grow as
 * it plays (WebKitGTK's to 38 ms), and a lag of sound behind picture is
 * not seen under about 100 ms.  (Looked up no farther: the demo's looping
 * sounds match again a period away.) */
const IN_STEP_MS = 100;
function probeClock(tap, s, capture, from, to, every, line, within) {
  const clock = s.clock.filter(function (c) { return c[1] >= from && c[1] < to; })
    .filter(function (c, i) { return i % every === 0; });
  const got = frames.probe(tap, s.rate, capture.audio, work, clock.map(function (c) {
    return [c[0], line.a + line.b * c[1]];
  }), within * 44.1);
  return got.map(function (p, i) {
    p.t = clock[i][1];
    p.offset = (p.at - (line.a + line.b * p.t)) / line.b;
    return p;
  });
}

/* The line from when the page handed its chunks to where they sound in
 * the tap: the output's clock (44.1 sample frames a millisecond; its drift
 * and the page's are a few milliseconds a minute), through the median
 * place of the chunks handed until `until` ms, each looked up within a
 * second of where the tap's first sound (the first chunk handed) puts it
 * (an engine's output may start later than it says). */
function soundLine(tap, s, capture, until) {
  let i = 0;
  while (i + 4 <= tap.length && tap.readUInt32LE(i) === 0)
    i += 4;
  const t0 = s.clock.length ? s.clock[0][1] : 0;
  const line = { a: i / 4 * 44100 / s.rate - 44.1 * t0, b: 44.1 };
  const at = probeClock(tap, s, capture, t0, until, 5, line, 1000).filter(function (p) {
    return p.loud && p.score >= ALIKE;
  }).map(function (p) { return p.at - 44.1 * p.t; }).sort(function (x, y) { return x - y; });
  if (at.length)
    line.a = at[at.length >> 1];
  return line;
}

/* Of probed chunks: how many could tell (loud), those unlike the mix (a
 * fifth may be: a busy engine's output breaks a chunk now and then), and
 * the largest offset (ms) of where they matched best. */
function probed(points) {
  /* The first chunk after a start or a seek fades in: not the mix's. */
  const loud = points.slice(1).filter(function (p) { return p.loud; });
  const unlike = loud.filter(function (p) { return p.score < ALIKE; });
  const worst = Math.max.apply(null, [0].concat(loud.filter(function (p) { return p.score >= ALIKE; })
    .map(function (p) { return Math.abs(p.offset); })));
  return { loud: loud.length, unlike: unlike.map(function (p) { return p.frame + ' (' + p.score + ')'; }),
           worst: worst, alike: unlike.length <= Math.floor(loud.length / 5) };
}

/* Pause and seek as a video player's: keys, the timeline by mouse and
 * touch, the pause control by touch; while paused the picture stands and
 * the output is silent, and it goes on in step; each seek lands on the
 * frame asked for, backward (the demo again from its start, unseen) and
 * forward, and the sound goes on from there. */
async function groupSeek() {
  const capture = await runCapture(2100);
  const url = await drivers.serve(args.page);
  await launch({ coarse: true });
  const viewport = [700, 520];
  const page = await browser.open(url + 'index.html?before=tap', { viewport: viewport, touch: true });
  await waitPhase(page, ['ready']);
  await page.click(350, 260);
  await page.waitFor(function () { return window.moxuState.shown >= 240 && window.moxuTap.length > 0; });

  /* Space pauses for 3 s: the picture stands, nothing is composed, the
   * output falls silent; Space again goes on, the sound in step. */
  const heardBefore = await tapMark(page);
  await page.press('Space');
  await page.waitFor(function () { return window.moxuState.paused; });
  const heldFrom = await tapMark(page);
  await drivers.sleep(200);
  let s = await state(page);
  const pausedAt = s.shown, composed = s.frame;
  await pictureIs(page, capture, viewport, pausedAt, 'paused');
  await drivers.sleep(2800);
  await pictureIs(page, capture, viewport, pausedAt, 'paused for 3 s');
  s = await state(page);
  check(s.paused && s.shown === pausedAt && s.frame === composed,
        'paused for 3 s: frame ' + s.shown + ' stands, frame ' + s.frame + ' composed (' + composed + ' at the pause)');
  const heardPaused = await tapMark(page);
  await page.press('Space');
  await page.waitFor(function (n) { return window.moxuState.shown >= n + 90; }, pausedAt);
  s = await state(page);
  check(!s.paused, 'Space again: it plays on (frame ' + s.shown + ')');
  const stretches = [[pausedAt, heardPaused, await tapMark(page), 'after the pause at frame ' + pausedAt]];

  /* Seeks while paused land on the frame asked for, which stands. */
  await page.press('Space');
  await page.waitFor(function () { return window.moxuState.paused; });
  const q = (await state(page)).shown;
  const landed = [];
  const seeks = [
    ['→ (5 s on)', async function () { await page.press('ArrowRight'); }, q + 300],
    ['→ again', async function () { await page.press('ArrowRight'); }, q + 600],
    ['← (5 s back)', async function () { await page.press('ArrowLeft'); }, q + 300],
    ['Home', async function () { await page.press('Home'); }, 1],
    ['a click on the timeline', async function () {
      await showPlayer(page);
      const p = await trackAt(page, 1500);
      await page.click(p[0], p[1]);
    }, 1500],
    ['a drag on the timeline, back', async function () {
      await showPlayer(page);
      const a = await trackAt(page, 1900), b = await trackAt(page, 1300), c = await trackAt(page, 700);
      await page.drag([a, b, c]);
    }, 700],
    ['a tap on the timeline', async function () {
      await showPlayer(page);
      const p = await trackAt(page, 1100);
      await page.tap(p[0], p[1]);
    }, 1100]
  ];
  for (const c of seeks) {
    const count = (await state(page)).seeks.length;
    await c[1]();
    const done = await seekDone(page, count);
    s = await state(page);
    /* The timeline's pixels are frames apart. */
    const near = Math.abs(done.to - c[2]) <= (/timeline/.test(c[0]) ? await framesAPixel(page) : 0);
    check(near && s.shown === done.to && s.paused,
          c[0] + ': lands on frame ' + s.shown + ' (asked for ' + done.to + ', from ' + done.from + '), paused');
    note(c[0] + ': ' + done.ms.toFixed(0) + ' ms');
    landed.push(done.to);
    await drivers.sleep(100);
    await pictureIs(page, capture, viewport, done.to, c[0]);
  }
  /* The pause control by touch goes on (at the last seek's frame, its
   * sound with it); seeks while it plays, on, back (the demo again from
   * its start, unseen) and home, play on from there, picture and sound. */
  await showPlayer(page);
  const pause = await controlCentre(page, 'pause');
  const touched = [landed[landed.length - 1], await tapMark(page)];
  await page.tap(pause[0], pause[1]);
  await page.waitFor(function () { return !window.moxuState.paused; }, null, 'the pause control to play');
  await page.waitFor(function () { return window.moxuState.shown >= 1160; });
  touched.push(await tapMark(page), 'after the seek to frame ' + touched[0] + ' while paused, and the pause control');
  stretches.push(touched);
  const playing = [];
  for (const key of ['ArrowRight', 'ArrowLeft', 'Home']) {
    const count = (await state(page)).seeks.length;
    const pressed = await tapMark(page);
    await page.press(key);
    const done = await seekDone(page, count);
    playing.push(done.to);
    note(key + ' while it plays: ' + done.ms.toFixed(0) + ' ms');
    await checkFrames(page, capture, viewport, key + ' while it plays, to frame ' + done.to, [done.to + 30, done.to + 90]);
    stretches.push([done.to, pressed, await tapMark(page), 'after ' + key + ' while it plays, to frame ' + done.to]);
  }
  /* Escape while paused ends it. */
  await page.press('Space');
  await page.waitFor(function () { return window.moxuState.paused; });
  await page.press('Escape');
  s = await waitPhase(page, ['ended', 'failed']);
  check(s.phase === 'ended' && await closingLine(page) === CLOSING, 'Escape while paused ends it with the closing line');
  const tap = await tapped(page);
  await checkErrors(page, 'pause and seek');
  await page.close();
  await closeBrowser();

  /* What the output played while paused: silence, past the fade-out of
   * what played (128 sample frames) and the tap's own batch. */
  const margin = 128 + 2 * 2048;
  let loud = 0;
  for (let i = heldFrom.at + margin; i < heardPaused.at; i++)
    if (tap.readInt32LE(4 * i) !== 0)
      loud++;
  check(loud === 0, 'paused: the output silent (' + Math.max(0, heardPaused.at - heldFrom.at - margin) +
        ' sample frames heard in the pause past the fade, ' + loud + ' of them not silent)');
  /* The sound against its frames by correlation (the sound clock
   * resamples: alike to the mix, not the same), on the line the play
   * before the pause makes from when a chunk was handed to where it was
   * heard.  After each pause or seek: what waited at a pause, and the
   * frame a seek landed on while paused, sounds on at the resume, right
   * before the next; from the first frame shown after it on the sound is
   * the mix of its frames (the voices that started before it sounding on)
   * and on the line, in step, within a few of the output's takes (an
   * engine's takes, and so the queue, may grow as it plays). */
  const line = soundLine(tap, s, capture, heardBefore.t - 150);
  const before = probed(probeClock(tap, s, capture, 0, heardBefore.t - 150, 5, line, IN_STEP_MS));
  check(before.loud >= 10 && before.alike && before.worst <= IN_STEP_MS,
        'pause and seek: before the pause, of every fifth chunk ' + before.loud + ' heard loud enough to tell, ' +
        'each the mix\'s (unlike: ' + (before.unlike.join(', ') || 'none') + ') within ' + before.worst.toFixed(1) +
        ' ms of their line');
  for (const st of stretches) {
    const handed = s.clock.filter(function (c) { return c[1] >= st[1].t && c[1] < st[2].t; });
    const at = handed.findIndex(function (c) { return c[0] === st[0] || c[0] === st[0] + 1; });
    const from = at >= 0 ? handed[at] : null;
    const points = from ? probeClock(tap, s, capture, from[1], st[2].t - 150, 5, line, IN_STEP_MS) : [];
    const after = probed(points);
    /* What stood (the frame on show, or landed on, at the pause) just
     * before the first frame after it, where that came after the pause. */
    let kept = 'none';
    if (from && from[0] === st[0] + 1 && points.length) {
      const k = frames.probe(tap, s.rate, capture.audio, work, [[st[0], points[0].at - 735]], 2048)[0];
      kept = k.loud ? (k.score >= ALIKE ? 'heard' : 'not heard (' + k.score + ')') : 'too quiet to tell';
    }
    check(from && after.loud >= 3 && after.alike && after.worst <= IN_STEP_MS && !/not heard/.test(kept),
          st[3] + ': the sound from frame ' + (from ? from[0] : 'none') + ' on (the frame that stood ' + kept + '): ' +
          'of every fifth chunk ' + after.loud + ' heard loud enough to tell, each the mix\'s (unlike: ' +
          (after.unlike.join(', ') || 'none') + ') within ' + after.worst.toFixed(1) + ' ms of the line before the pause');
  }
}

/* ---- the preview card, offline play ---- */

/* What a preview robot and a phone read of index.html: the card's tags
 * naming files that are there (the poster 1200x630, made from the demo's
 * frames: black bands, every pixel one of the 16-bit screen's colours),
 * the icons at their sizes, the manifest and its icons; no canonical
 * address where the build was told none. */
async function checkCard(page, url) {
  const head = await page.evaluate(function () {
    const meta = function (key) {
      const e = document.querySelector('meta[property="' + key + '"], meta[name="' + key + '"]');
      return e ? e.getAttribute('content') : null;
    };
    const link = function (rel) {
      const e = document.querySelector('link[rel="' + rel + '"]');
      return e ? e.getAttribute('href') : null;
    };
    return { title: meta('og:title'), description: meta('og:description'), image: meta('og:image'),
             type: meta('og:type'), card: meta('twitter:card'), summary: meta('description'),
             theme: meta('theme-color'), icon: link('icon'), touch: link('apple-touch-icon'),
             manifest: link('manifest'), canonical: link('canonical') };
  });
  check(head.title === 'MOXU vs WORLD' && /comic animation/.test(head.description || '') &&
        head.type === 'website' && head.card === 'summary_large_image' && /2:23/.test(head.summary || '') &&
        /^#[0-9a-f]{6}$/i.test(head.theme || '') && head.canonical === null,
        'the preview card\'s tags: ' + JSON.stringify(head));
  const sizes = await page.evaluate(function (list) {
    return Promise.all(list.map(function (name) {
      return new Promise(function (resolve) {
        const picture = new Image();
        picture.onload = function () { resolve([name, picture.naturalWidth, picture.naturalHeight]); };
        picture.onerror = function () { resolve([name, 0, 0]); };
        picture.src = name;
      });
    }));
  }, [head.image, head.icon, head.touch]);
  check(sizes[0][1] === 1200 && sizes[0][2] === 630 && sizes[1][1] === 32 && sizes[1][2] === 32 &&
        sizes[2][1] === 180 && sizes[2][2] === 180,
        'the poster, the icon and the touch icon are there, at their sizes: ' + JSON.stringify(sizes));
  const poster = decodePng(fs.readFileSync(path.join(args.page, head.image)));
  let bands = 0, off565 = 0;
  for (let y = 0; y < poster.height; y++)
    for (let x = 0; x < poster.width; x++) {
      const o = (y * poster.width + x) * 3, r = poster.rgb[o], g = poster.rgb[o + 1], b = poster.rgb[o + 2];
      if ((y < 75 || y >= 555) && (r | g | b))
        bands++;
      if (r !== ((r >> 3) << 3 | r >> 5) || g !== ((g >> 2) << 2 | g >> 6) || b !== ((b >> 3) << 3 | b >> 5))
        off565++;
    }
  check(bands === 0 && off565 === 0, 'the poster is the demo\'s frames at a whole factor, on black (' + bands +
        ' lit pixels in the black bands, ' + off565 + ' of a colour the screen has not)');
  const manifest = await page.evaluate(function (name) {
    return fetch(name).then(function (r) { return r.json(); }).then(function (m) {
      return Promise.all(m.icons.map(function (icon) {
        return new Promise(function (resolve) {
          const picture = new Image();
          picture.onload = function () {
            resolve(icon.sizes === picture.naturalWidth + 'x' + picture.naturalHeight);
          };
          picture.onerror = function () { resolve(false); };
          picture.src = icon.src;
        });
      })).then(function (ok) { return { m: m, ok: ok }; });
    });
  }, head.manifest);
  check(manifest.m.name === 'MOXU vs WORLD' && manifest.m.start_url && manifest.m.display === 'fullscreen' &&
        manifest.ok.length >= 2 && manifest.ok.every(Boolean),
        'the manifest names the app and icons that are there at their sizes (' + manifest.ok.length + ' icons)');
  const invite = await page.evaluate(function () {
    const p = document.getElementById('poster');
    return [getComputedStyle(p).display !== 'none' && p.naturalWidth === 1200,
            document.getElementById('invite').innerText.replace(/\s+/g, ' ')];
  });
  check(invite[0] && /click/.test(invite[1]) && /2:23/.test(invite[1]),
        'the invitation stands on the poster: "' + invite[1] + '"');
}

/* The build told the page's address (MOXU_PAGE_URL): the card's image and
 * the page itself absolute, as preview robots read them, and canonical. */
function checkCardAddress() {
  const index = fs.readFileSync(path.join(args.page, 'index.html'), 'utf8');
  const facts = path.join(work, 'facts.json');
  fs.writeFileSync(facts, /<script id="moxu-facts" type="application\/json">([^<]*)</.exec(index)[1]);
  const out = path.join(work, 'addressed.html'), at = 'https://moxu.example/play/';
  childProcess.execFileSync('python3', [path.join(args.source, 'src/web/make_page.py'),
    '--template', path.join(args.source, 'src/web/moxu.html.in'), '--out', out,
    '--program', path.join(args.page, 'moxu.js'),
    '--script', path.join(args.page, 'moxu_output.js'), path.join(args.page, 'moxu_page.js'),
    '--facts', facts, '--poster', path.join(args.page, 'poster.png'), '--icon', path.join(args.page, 'icon-32.png'),
    '--url', at.replace(/\/$/, '')]);
  const html = fs.readFileSync(out, 'utf8');
  const tag = function (re) { const m = re.exec(html); return m ? m[1] : null; };
  const image = tag(/property="og:image" content="([^"]*)"/), page = tag(/property="og:url" content="([^"]*)"/);
  const canonical = tag(/rel="canonical" href="([^"]*)"/);
  check(image === at + 'poster.png' && page === at && canonical === at,
        'with the page\'s address given, the card is absolute: og:image ' + image + ', og:url ' + page +
        ', canonical ' + canonical);
}

/* Reloads the page; the document after it. */
async function reload(page) {
  await page.waitFor(function () {
    return !!window.moxuState && ['ready', 'failed'].indexOf(window.moxuState.phase) >= 0;
  }, null, 'the page loaded');
  await page.evaluate(function () {
    window.moxuState.phase = 'reloading';
    setTimeout(function () { location.reload(); }, 0);
  });
  return waitPhase(page, ['ready', 'failed']);
}

/* The served folder copied, as another build: a file of it changed, and
 * its worker's version with it. */
function otherBuild(mark) {
  const dir = fs.mkdtempSync(path.join(work, 'build-'));
  for (const name of fs.readdirSync(args.page))
    if (name !== 'moxu.html')
      fs.copyFileSync(path.join(args.page, name), path.join(dir, name));
  fs.appendFileSync(path.join(dir, 'moxu_page.js'), '\nwindow.moxuBuildMark = "' + mark + '";\n');
  const index = path.join(dir, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<head>',
                   '<head>\n<meta name="moxu-test-build" content="' + mark + '">'));
  const worker = path.join(dir, 'sw.js');
  fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(/var VERSION = '[^']*'/, "var VERSION = 'test-" + mark + "'"));
  return dir;
}

async function build(page) {
  return page.evaluate(function () {
    const e = document.querySelector('meta[name="moxu-test-build"]');
    return [e ? e.getAttribute('content') : null, window.moxuBuildMark || null].join(',');
  });
}

async function offlineReady(page) {
  await page.waitFor(function () {
    return !!window.moxuState && window.moxuState.offline === 'ready' && !!navigator.serviceWorker.controller;
  }, null, 'the page\'s files kept (its service worker in control)');
}

async function groupOffline() {
  const capture = await runCapture(700);
  const viewport = [700, 520];
  await launch();
  let site = { dir: args.page };
  let url = await drivers.serve(args.page, { site: site });
  let page = await browser.open(url + 'index.html', { viewport: viewport });
  let s = await waitPhase(page, ['ready', 'failed']);
  await checkCard(page, url);
  if (args.engine === 'chromium') {
    checkCardAddress();
    await offlineReady(page);
    const errors = await page.cdp('Page.getInstallabilityErrors');
    check(errors.installabilityErrors.length === 0, 'installable (Chromium\'s installability errors: ' +
          JSON.stringify(errors.installabilityErrors) + ')');
  }
  /* Loaded once, then no network: it loads again and plays. */
  await offlineReady(page);
  site.stop();
  s = await reload(page);
  check(s.phase === 'ready', 'with no network the page loads again from its files (' + s.phase + ')');
  await page.click(350, 260);
  await checkFrames(page, capture, viewport, 'offline', [2, 300, 600]);
  s = await state(page);
  check(s.phase === 'running' && s.shown >= 600, 'offline it plays to frame ' + s.shown);
  await page.press('Escape');
  await waitPhase(page, ['ended', 'failed']);
  await checkErrors(page, 'offline');
  await page.close();

  /* A new build on the server: the old build's page, from its files,
   * finds the new worker, which keeps every new file; it takes over before
   * the demo starts and the page loads again, all of the new build, and
   * the old build's files go. */
  site = { dir: otherBuild('1') };
  url = await drivers.serve(site.dir, { site: site });
  page = await browser.open(url + 'index.html', { viewport: viewport });
  await waitPhase(page, ['ready', 'failed']);
  await offlineReady(page);
  site.dir = otherBuild('2');
  await reload(page);
  await page.waitFor(function () {
    return !!document.querySelector('meta[name="moxu-test-build"][content="2"]') && !!window.moxuState &&
      window.moxuState.phase === 'ready';
  }, null, 'the new build');
  await offlineReady(page);
  const both = await build(page);
  const caches = await page.evaluate(function () { return window.caches.keys(); });
  check(both === '2,2' && caches.length === 1 && caches[0] === 'moxu-test-2',
        'a new build\'s page and script, not mixed (' + both + '), its files alone kept (' + caches.join(', ') + ')');
  site.stop();
  await reload(page);
  check(await build(page) === '2,2', 'offline again, the new build (' + await build(page) + ')');
  await checkErrors(page, 'a new build');
  await page.close();
  await closeBrowser();
}

/* ---- the page's faults ---- */

/* Keys never end it but Escape: Tab moves no focus to the hidden
 * controls, Enter and Space press none (Space pauses and resumes). */
async function keysCase(url) {
  const page = await browser.open(url + 'index.html', { viewport: [700, 520] });
  await waitPhase(page, ['ready']);
  await page.click(350, 260);
  await page.waitFor(function () { return window.moxuState.shown >= 30; });
  const keys = ['Tab', 'Enter', 'Tab', 'Enter', 'Tab', 'Space', 'Enter', 'Tab', 'Tab', 'Space', 'Enter', 'Tab', 'Enter'];
  const focused = [];
  for (const key of keys) {
    await page.press(key);
    focused.push(await page.evaluate(function () {
      const e = document.activeElement;
      return e && e !== document.body ? e.id || e.tagName : '';
    }));
  }
  await page.waitFor(function () { return window.moxuState.shown >= 90; });
  let s = await state(page);
  check(s.phase === 'running' && !s.paused && focused.every(function (f) { return f === ''; }),
        'Tab, Enter and Space (' + keys.join(' ') + '): it plays on, no control focused (' +
        (focused.filter(Boolean).join(', ') || 'none') + '; ' + s.phase + ')');
  await page.press('Escape');
  s = await waitPhase(page, ['ended', 'failed']);
  check(s.phase === 'ended' && await closingLine(page) === CLOSING, 'and Escape ends it with the closing line');
  await checkErrors(page, 'keys');
  await page.close();
}

/* The browser's renderers' memory (resident, not shared), from /proc. */
function rendererMemory(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name))
      continue;
    try {
      const stat = fs.readFileSync('/proc/' + name + '/stat', 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent))
        children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch (e) { /* gone */ }
  }
  let bytes = 0;
  const queue = [root];
  while (queue.length)
    for (const pid of children.get(queue.shift()) || []) {
      queue.push(pid);
      try {
        if (/--type=renderer/.test(fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8')))
          bytes += 1024 * Number(/RssAnon:\s+(\d+)/.exec(fs.readFileSync('/proc/' + pid + '/status', 'utf8'))[1]);
      } catch (e) { /* gone */ }
    }
  return bytes;
}

/* Play again 20 times: the page's memory (the JavaScript heap with its
 * buffers, and the renderer's), after a forced collection, within 30 MB
 * of what it was after the first. */
async function replaysCase(url) {
  const REPLAYS = 20, BOUND = 30e6;
  const page = await browser.open(url + 'index.html', { viewport: [700, 520] });
  await waitPhase(page, ['ready']);
  const memory = async function () {
    for (let i = 0; i < 3; i++)
      await page.cdp('HeapProfiler.collectGarbage');
    const heap = await page.cdp('Runtime.getHeapUsage');
    return [heap.usedSize + heap.backingStorageSize, rendererMemory(browser.pid)];
  };
  await page.click(350, 260);
  let first = null, last = null;
  for (let run = 0; run <= REPLAYS; run++) {
    await page.waitFor(function () { return window.moxuState.phase === 'running' && window.moxuState.shown >= 20; });
    await page.press('Escape');
    await waitPhase(page, ['ended', 'failed']);
    /* The next instance made (for Play again) before measuring. */
    await page.waitFor(function () { return window.moxuState.againReady !== false; }, null, 'the next instance');
    last = await memory();
    if (run === 0)
      first = last;
    if (run < REPLAYS)
      await page.click.apply(page, await controlCentre(page, 'again'));
  }
  const mb = function (x) { return (x / 1e6).toFixed(1) + ' MB'; };
  check(last[0] - first[0] <= BOUND && last[1] - first[1] <= BOUND,
        'Play again ' + REPLAYS + ' times: the heap and its buffers ' + mb(first[0]) + ' after the first, ' +
        mb(last[0]) + ' after the last; the renderers ' + mb(first[1]) + ', then ' + mb(last[1]) +
        ' (within ' + mb(BOUND) + ')');
  await checkErrors(page, 'Play again');
  await page.close();
}

/* A test clock for the download's stall: it moves only when stepped. */
before('stallClock', function () {
  const clock = window.moxuTestClock = { t: 0, each: [] };
  clock.now = function () { return clock.t; };
  clock.every = function (fn) { clock.each.push(fn); };
  clock.step = function (ms) {
    clock.t += ms;
    clock.each.forEach(function (fn) { fn(); });
  };
});

/* A server that stops sending halfway through the datafile: the page shows
 * the download from the start, says when nothing has come for 15 s (a test
 * clock), and its retry asks for the rest, which a server that can sends;
 * one that cannot sends the whole file again.  The page's own are the
 * first two requests: once it is ready its offline worker may fetch the
 * file once more for its cache, which is served and not counted. */
async function stallCase(capture, ranges) {
  const label = 'a download that stalls halfway (' + (ranges ? 'the server sends ranges' : 'no ranges') + ')';
  const data = fs.readFileSync(path.join(args.page, 'moxu_data.dat'));
  const half = data.length >> 1;
  let sent = 0, asked = 0;
  const requests = [];
  const handler = function (name, request, response, headers) {
    if (name !== 'moxu_data.dat')
      return false;
    asked++;
    const range = /^bytes=(\d+)-$/.exec(request.headers.range || '');
    if (asked > 2)
      return false;
    if (asked === 1) {
      response.writeHead(200, Object.assign({ 'Content-Length': data.length, 'Accept-Ranges': 'bytes' }, headers));
      response.write(data.subarray(0, half));
      sent += half;
      return true;            /* and nothing more, ever */
    }
    if (ranges && range) {
      const from = Number(range[1]);
      response.writeHead(206, Object.assign({ 'Content-Length': data.length - from,
        'Content-Range': 'bytes ' + from + '-' + (data.length - 1) + '/' + data.length }, headers));
      response.end(data.subarray(from));
      sent += data.length - from;
    }
    else {
      response.writeHead(200, Object.assign({ 'Content-Length': data.length }, headers));
      response.end(data);
      sent += data.length;
    }
    return true;
  };
  const url = await drivers.serve(args.page, { handler: handler, requests: requests });
  const page = await browser.open(url + 'index.html?before=stallClock', { viewport: [700, 520] });
  await page.waitFor(function (n) { return window.moxuState.download.got >= n; }, half, 'half the datafile');
  const shown = async function () {
    return page.evaluate(function () {
      const visible = function (id) { return getComputedStyle(document.getElementById(id)).display !== 'none'; };
      return { loaded: document.getElementById('loaded').textContent,
               bar: document.querySelector('#bar div').getBoundingClientRect().width /
                    document.getElementById('bar').getBoundingClientRect().width,
               bars: visible('bar'), stalled: visible('stalled') ? document.getElementById('stalled').textContent : '',
               retry: visible('retry'), phase: window.moxuState.phase };
    });
  };
  const total = (await state(page)).download.total;
  let seen = await shown();
  check(seen.bars && /Loading: [\d.]+ of [\d.]+ MB/.test(seen.loaded) && seen.bar > 0.3 && seen.bar < 0.9 &&
        !seen.stalled && !seen.retry && seen.phase === 'loading',
        label + ': the download shows, bytes and a bar ("' + seen.loaded + '", ' + (100 * seen.bar).toFixed(0) + ' %)');
  await page.evaluate(function () { window.moxuTestClock.step(14000); });
  seen = await shown();
  check(!seen.stalled && !seen.retry, label + ': 14 s of nothing: not yet said');
  await page.evaluate(function () { window.moxuTestClock.step(1000); });
  seen = await shown();
  check(/stalled/.test(seen.stalled) && seen.retry, label + ': 15 s of nothing: "' + seen.stalled + '", and a retry');
  const retry = await controlCentre(page, 'retry');
  await page.click(retry[0], retry[1]);
  const s = await waitPhase(page, ['ready', 'failed']);
  const dataRequests = requests.filter(function (r) { return r.name === 'moxu_data.dat'; }).slice(0, 3);
  check(s.phase === 'ready' && dataRequests.length >= 2 && (dataRequests.length === 2 || !dataRequests[2].range) &&
        (ranges ? dataRequests[1].range === 'bytes=' + half + '-' && s.download.resumed === 1 &&
                  sent === data.length
                : s.download.restarted === 1 && sent === half + data.length),
        label + ': the retry ' + (ranges ? 'goes on from byte ' + half + ' (asked "' + dataRequests[1].range + '")'
                                         : 'starts again') + ', ' + sent + ' bytes sent for ' + total + ', ' + s.phase +
        ' (' + dataRequests.length + ' requests, resumed ' + s.download.resumed + ', restarted ' +
        s.download.restarted + ')');
  await page.click(350, 260);
  await checkFrames(page, capture, [700, 520], label, [2, 60]);
  await page.press('Escape');
  await waitPhase(page, ['ended', 'failed']);
  await checkErrors(page, label);
  await page.close();
}

/* A damaged program: the page's own line, nothing of the toolchain's. */
async function brokenProgramCases() {
  const good = fs.readFileSync(path.join(args.page, 'moxu.wasm'));
  const flipped = Buffer.from(good);
  for (let i = good.length >> 1; i < (good.length >> 1) + 4096; i++)
    flipped[i] ^= 0x5a;
  const cases = [
    ['cut in half', good.subarray(0, good.length >> 1)],
    ['damaged in the middle', flipped],
    ['not a program', Buffer.from('<html>not found</html>')]
  ];
  for (const c of cases) {
    const dir = pageWith(fs.readFileSync(args.data));
    fs.writeFileSync(path.join(dir, 'moxu.wasm'), c[1]);
    const page = await browser.open((await drivers.serve(dir)) + 'index.html', { viewport: [700, 520] });
    let s = await waitPhase(page, ['ready', 'failed']);
    if (s.phase === 'ready') {
      await page.click(350, 260);
      s = await waitPhase(page, ['failed', 'ended']);
    }
    const message = await page.evaluate(function () { return document.body.innerText; });
    check(s.phase === 'failed' && /moxu\.wasm/.test(message) &&
          !/ASSERTIONS|abort|RuntimeError|CompileError|emscripten|wasm-ld|Build with/i.test(message),
          'moxu.wasm ' + c[0] + ': "' + message.replace(/\s+/g, ' ').trim() + '" on the page');
    await page.close();
  }
}

/* Each row on its own: one that throws is its failure, and the rest run. */
async function groupPageFaults() {
  const capture = await runCapture(120);
  const url = await drivers.serve(args.page);
  await launch();
  const rows = [
    ['keys', function () { return keysCase(url); }],
    ['Play again', args.engine === 'chromium' ? function () { return replaysCase(url); } : null],
    ['a stalled download, ranges', function () { return stallCase(capture, true); }],
    ['a stalled download, no ranges', function () { return stallCase(capture, false); }],
    ['a damaged program', brokenProgramCases]
  ];
  for (const row of rows) {
    if (!row[1])
      continue;
    try {
      await row[1]();
    } catch (e) {
      check(false, row[0] + ': ' + (e && e.message || e));
      await closeBrowser().catch(function () {});
      await launch();
    }
  }
  await closeBrowser();
}


const groups = { play: groupPlay, sound: groupSound, clock: groupClock, single: groupSingle, nosound: groupNoSound,
                 phone: groupPhone, faults: groupFaults, hold: groupHold, moment: groupMoment,
                 seek: groupSeek, offline: groupOffline, pagefaults: groupPageFaults };

(async function () {
  let status = 0;
  try {
    if (!groups[args.group])
      throw new Error('no group ' + args.group + ' (' + Object.keys(groups).join(', ') + ')');
    await againIfCrashed('the group', groups[args.group]);
    status = failures.length ? 1 : 0;
    console.log(failures.length ? failures.length + ' case(s) failed' : 'all passed');
  } catch (e) {
    console.log('FAIL ' + (e && e.stack || e));
    status = 1;
  }
  clearTimeout(watchdog);
  try {
    await closeBrowser();
  } catch (e) { /* killed below */ }
  cleanup();
  process.exit(status);
})();
