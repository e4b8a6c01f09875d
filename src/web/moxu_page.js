/* moxu_page.js - the page around the demo: the picture, the start on the
 * first click, tap or key, the sound output, the player's controls (pause,
 * seek, a link to a moment), the downloads, offline play and the end.
 *
 * Contract with the page it runs in (moxu.html.in): a <canvas id="screen">,
 * the overlays #invite (with #poster, #length and #loading: #bar, #loaded,
 * #stalled, #retry), #message, #end (with #closing and #again), the lines
 * #note, #sound-line and #turn-hint, #controls (#fullscreen, #close) and
 * #player (#pause, #track with #played, #marks, #thumb and #tip, #time,
 * #copy); the build's facts in <script id="moxu-facts"> (the demo's
 * frames, its scenes' first frames and names, the rule of times that
 * moxu-record shares); createMoxu (moxu.js, emcc's MODULARIZE factory);
 * MoxuOutput (moxu_output.js: the sound output's ring, player and
 * worklet); the program and the datafile either fetched as moxu.wasm and
 * moxu_data.dat beside the page (index.html) or inside the page: the
 * datafile base64 in <script id="moxu-data" type="application/octet-stream">
 * and the program inside moxu.js (the single file, which opens from
 * file://, where fetch cannot).
 *
 * What it does:
 *   - the program and the datafile are downloaded with their progress on
 *     the invitation (bytes and a bar); where nothing arrives for 15 s it
 *     says so and offers to retry, and a retry goes on from the bytes it
 *     has (a range request) where the server allows, else starts again;
 *   - the program is compiled once and instantiated, WebAudio opened
 *     (suspended: browsers allow sound only after a gesture) at once, and
 *     the program's main() runs its start-up and composes its first frame;
 *     it waits at a gate before showing it; the first click, tap or key
 *     press opens the gate and resumes the sound, so the first frame shows
 *     on the next animation frame; until then the page shows a still
 *     invitation (the poster dimmed behind it) and notes the animation
 *     frames' times (the display's rate);
 *   - a link to a moment (#t=63, #t=1m03s, #t=1:03: time t is frame
 *     floor(60 t) + 1, the rule moxu-record reads from the same statement)
 *     starts there: the program runs the frames before it unseen and
 *     unheard (its mixer running, so voices that started earlier sound
 *     on), the invitation stands on that moment, and the click plays from
 *     it; a time that is not one, or past the end, plays from the start
 *     with a one-line note;
 *   - Space or K pause and resume picture and sound together (the page
 *     holds the program's next animation frame); the arrows go 5 s back
 *     and on, Home to the start, the timeline (scenes marked) seeks where
 *     it is clicked or dragged to; the program runs to the frame asked for
 *     unseen (display.cpp), on from where it stands or again from its
 *     start; "copy link" puts the #t= address of the frame on show on the
 *     clipboard;
 *   - the demo does not wait for the sound: where the output has not
 *     started a second after the gesture (a browser with no sound device
 *     may never start it), a small line says that sound is unavailable
 *     and the demo plays on; sound that starts later joins in step, since
 *     the output is handed nothing until it runs and then plays only what
 *     the program hands it;
 *   - the picture is a 640x480 canvas that reads the program's frame from
 *     its memory (the program widens it to RGBA and tells which rows
 *     changed: only those are painted); CSS puts it at the program's
 *     rectangle of the viewport's device pixels and the browser's
 *     compositor scales it: whole factors nearest-neighbour
 *     (image-rendering: pixelated); where the frame is blown up sharply
 *     first (see display.cpp), smoothly; black around;
 *   - the program hands its sound one chunk a frame at the output's rate
 *     (its sound clock resamples it to keep the output's queue at a
 *     steady length); where the page is cross-origin isolated a
 *     SharedArrayBuffer ring carries it to the AudioWorklet, else a
 *     message a chunk (moxu.html from file://); without AudioWorklet a
 *     ScriptProcessor plays it on the page's thread; each tells the
 *     program how much waits unplayed;
 *   - a hidden page stops the animation frames (so the program sleeps);
 *     with no chunk coming the output fades out and pauses within a chunk,
 *     and the first frame after brings the sound back in step;
 *   - F, a double click or the fullscreen control switch fullscreen; Escape
 *     or the close control end the demo (in the browser's fullscreen
 *     Escape is the browser's: it leaves fullscreen).  The controls show
 *     while the pointer moves, a finger touches or the demo is paused;
 *     hidden, they take no pointer, focus or key, and keys that would move
 *     the focus or press a control (Tab, Enter) do nothing while it plays;
 *   - at the end the program's closing line shows with a control to play
 *     again (a fresh instance of the same compiled program, started up to
 *     its gate at once: a program runs once; the old instance's memory
 *     goes with it); a message of the program's (allegro_message) shows as
 *     it is, a failed start-up before the click, and a program that fails
 *     to load or stops is said in the page's own words;
 *   - index.html keeps its files for offline play: a service worker
 *     (sw.js) of the build's version, registered once the page has loaded;
 *     a newer build's worker takes over before the demo starts and the
 *     page loads again from its files, never mixing the two.
 * Tests may set window.MOXU_TAP before the page loads: the sound is then
 * also recorded after WebAudio's graph (window.moxuTap, s16 stereo), and
 * window.moxuTestClock ({ now(), every(fn, ms) }) for the download's
 * stall, a clock they step.  window.moxuState tells the tests and the
 * benchmark what the page does; window.moxuOutput.queued(), .rate() and
 * .block() are what the program is told of its sound output, .pauses()
 * the output's count of pauses; window.moxuMoment(text) is the frame a
 * time names (0: none).
 */
(function () {
  'use strict';

  var canvas = document.getElementById('screen');
  var paint = canvas.getContext('2d', { alpha: false });
  var frame = document.createElement('canvas');      /* the frame, where it is blown up first */
  frame.width = 640;
  frame.height = 480;
  var framePaint = frame.getContext('2d');
  var place = { x: 0, y: 0, w: 0, h: 0, sharp: -1, ratio: 0 };

  var state = window.moxuState = {
    phase: 'loading',     /* loading, ready, running, ended, failed */
    frame: 0,             /* last frame blitted, from 1 */
    shown: 0,             /* last frame shown */
    shownFrames: 0,       /* frames shown */
    painted: 0,           /* frames painted (a frame like the one on show is not) */
    paintedRows: 0,       /* rows painted (only those that changed) */
    place: null,          /* the picture's rectangle in device pixels, and its sharp factor */
    startedAt: 0,         /* performance.now() of the starting gesture */
    soundOpenedAt: 0,     /* performance.now() when the output started after it */
    soundOpenedFrame: 0,  /* the frame blitted then */
    soundLine: false,     /* the line that sound is unavailable showed */
    settled: false,       /* the display's rate was measured on an idle page */
    firstFrameAt: 0,      /* performance.now() of the first frame shown */
    firstShown: 0,        /* its number */
    chunks: 0,            /* sound chunks handed to the output */
    pauses: 0,            /* the output's: times it ran out of sound while playing (faded out) */
    resumes: 0,           /* of the chunks the output took, those after it paused (the first too) */
    cuts: 0,              /* ... those the sound clock dropped: the output was not playing */
    splices: 0,           /* ... those with a stretch spliced out: the output came back late */
    clock: null,          /* [frame, performance.now(), its place in the output's stream,
                             sample frames, what, ratio, the output's pauses, the level it
                             was put at, the output's own stalls] a chunk, where asked for */
    sound: 'none',        /* worklet, script, none */
    transport: 'none',    /* ring (SharedArrayBuffer), messages, page (ScriptProcessor) */
    busy: 0,              /* ms the program ran, from its wake-ups to its sleeps */
    wakes: 0,             /* its wake-ups (animation frames slept on) */
    hidden: null,         /* the last hidden stretch: frames, chunks and the output's pauses at its ends */
    log: null,            /* [frame, retraces, shown] per blit, where asked for */
    paintTimes: null,     /* frame -> performance.now() when shown, where asked for */
    heardTimes: null,     /* frame -> performance.now() when its sound began at the output */
    deviceLatency: 0,     /* ms WebAudio says its graph and device add */
    rate: 0,              /* the output's sample rate (the mix's is 44100) */
    moment: 0,            /* the frame a link starts at (0: the start) */
    paused: false,        /* the demo is paused */
    pausedAt: 0,          /* the frame on show when it paused */
    seeking: null,        /* a seek under way: { to, from, at } */
    seeks: [],            /* seeks done: { to, from, ms } */
    download: null,       /* { got, total, stalled, retries, resumed, restarted } */
    offline: 'none',      /* the service worker: none, installing, ready, updating */
    copied: '',           /* the last link put on the clipboard */
    againReady: false     /* ended, and the next instance waits at its gate */
  };
  if (window.MOXU_TAP)
    state.log = [];
  if (window.MOXU_TAP || window.MOXU_BENCH)
    state.clock = [];
  if (window.MOXU_BENCH) {
    state.paintTimes = [];
    state.heardTimes = {};
  }

  function show(id, on) {
    document.getElementById(id).style.display = on ? '' : 'none';
  }

  /* ---- the build's facts, moments ---- */

  var facts = JSON.parse(document.getElementById('moxu-facts').textContent);
  var FRAMES = facts.frames;       /* the frames the demo shows */
  var FPS = facts.moment.frames_a_second;

  /* The frame a time names (moment.json, the statement moxu-record reads
   * too), exactly: the seconds as a decimal fraction of big integers; 0
   * for a text that is no time. */
  var forms = facts.moment.forms.map(function (f) { return new RegExp('^(?:' + f + ')$'); });
  function momentFrame(text) {
    var t = String(text).trim();
    for (var i = 0; i < forms.length; i++) {
      var m = forms[i].exec(t);
      if (!t || !m || !(m[1] || m[2]))
        continue;
      var parts = (m[2] || '0').split('.');
      var scale = BigInt('1' + '0'.repeat(parts[1] ? parts[1].length : 0));
      var seconds = BigInt(parts[0] + (parts[1] || ''));
      if (m[1] && seconds >= BigInt(60) * scale)
        continue;
      var tenths = BigInt(m[1] || '0') * BigInt(60) * scale + seconds;
      var frame = BigInt(FPS) * tenths / scale + BigInt(1);
      return frame > BigInt(Number.MAX_SAFE_INTEGER) ? Infinity : Number(frame);
    }
    return 0;
  }
  window.moxuMoment = momentFrame;

  /* M:SS (M:SS.ss) of h hundredths of a second. */
  function clockText(h, hundredths) {
    var seconds = Math.floor(h / 100);
    var text = Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
    return hundredths ? text + '.' + String(h % 100).padStart(2, '0') : text;
  }
  /* The time frame n shows at (its first instant), M:SS. */
  function clockOf(n) {
    return clockText(Math.floor((n - 1) * 100 / FPS), false);
  }
  var LENGTH = clockText(Math.round(FRAMES * 100 / FPS), true);          /* 2:22.92 */
  var SHORT_LENGTH = clockText(Math.round(FRAMES / FPS) * 100, false);  /* 2:23 */

  /* The shortest time in hundredths that names frame n again: the first
   * hundredth at or after its first instant (1/100 s is under a frame). */
  function linkTime(n) {
    var h = Math.floor(((n - 1) * 100 + FPS - 1) / FPS);
    var minutes = Math.floor(h / 6000), rest = h - minutes * 6000;
    var whole = Math.floor(rest / 100), part = rest % 100;
    var seconds = (minutes ? String(whole).padStart(2, '0') : String(whole)) +
                  (part ? ('.' + String(part).padStart(2, '0')).replace(/0$/, '') : '');
    return (minutes ? minutes + 'm' : '') + seconds + 's';
  }

  /* The page's address at frame n. */
  function linkTo(n) {
    return location.href.replace(/#.*$/, '') + '#t=' + linkTime(n);
  }

  /* The moment a link asks for: { frame } or { note } (a time that is none,
   * or past the end), or nothing. */
  function askedMoment() {
    var hash = location.hash.replace(/^#/, '');
    var asked = null;
    hash.split('&').forEach(function (part) {
      var kv = part.split('=');
      if (kv[0] === 't' && kv.length === 2) {
        try {
          asked = decodeURIComponent(kv[1]);
        } catch (e) {
          asked = kv[1];
        }
      }
    });
    if (asked === null)
      return null;
    var frame = momentFrame(asked);
    if (!frame)
      return { note: 'No such moment as "' + asked + '" (#t= takes 63, 1m03s or 1:03): it plays from the start.' };
    if (frame > FRAMES)
      return { note: '#t=' + asked + ' is past the end (the demo lasts ' + LENGTH + '): it plays from the start.' };
    return { frame: frame };
  }

  /* ---- the picture ---- */

  /* The viewport in device pixels: what the program fits the picture in. */
  function viewSize() {
    var ratio = window.devicePixelRatio || 1;
    return [Math.round(document.documentElement.clientWidth * ratio),
            Math.round(document.documentElement.clientHeight * ratio)];
  }

  /* The canvas at (x, y, w, h) device pixels, in CSS pixels; its own size
   * 640x480, or the frame blown up `sharp` times. */
  function placeCanvas(x, y, w, h, sharp) {
    var ratio = window.devicePixelRatio || 1;
    if (x === place.x && y === place.y && w === place.w && h === place.h && sharp === place.sharp &&
        ratio === place.ratio)
      return;
    var resized = sharp !== place.sharp;
    place = { x: x, y: y, w: w, h: h, sharp: sharp, ratio: ratio };
    state.place = [x, y, w, h, sharp];
    var style = canvas.style;
    style.left = x / ratio + 'px';
    style.top = y / ratio + 'px';
    style.width = w / ratio + 'px';
    style.height = h / ratio + 'px';
    style.imageRendering = sharp ? 'auto' : '';
    canvas.className = sharp ? 'sharp' : '';
    if (resized) {
      canvas.width = 640 * (sharp || 1);
      canvas.height = 480 * (sharp || 1);
      paintFrame();
    }
  }

  /* The frame's rows [top, bottom) into the canvas (all of them where
   * the canvas was made anew). */
  var previewImage = null;          /* the moment a link starts at, before the start */
  function paintFrame(top, bottom) {
    /* None before the program is made. */
    var image = state.shownFrames ? hooks && hooks.frameImage : previewImage;
    if (!image)
      return;
    if (top === undefined) {
      top = 0;
      bottom = 480;
    }
    if (place.sharp > 0) {
      framePaint.putImageData(image, 0, 0, 0, top, 640, bottom - top);
      paint.imageSmoothingEnabled = false;
      paint.drawImage(frame, 0, 0, canvas.width, canvas.height);
    }
    else {
      paint.putImageData(image, 0, 0, 0, top, 640, bottom - top);
    }
  }

  /* Between frames (the page resized, hidden, or at the end) the picture
   * keeps its place until the program gives the next; the end blanks it. */
  function blankPicture() {
    paint.fillStyle = '#000';
    paint.fillRect(0, 0, canvas.width, canvas.height);
  }

  /* A canvas whose context the browser took away (a reset of its GPU, a
   * phone's tab in the background) comes back blank, and a still frame is
   * not painted again by itself: what was on show is painted again (the
   * frame or the moment's preview; nothing after the end, which is black). */
  canvas.addEventListener('contextrestored', function () { paintFrame(); });

  /* The canvas is placed and painted (black, on black) while the
   * invitation shows, at the whole factor that fits, as frames are: a
   * browser slow at its first (WebKitGTK: a tenth of a second) is so
   * before the click. */
  (function () {
    var size = viewSize();
    var k = Math.max(1, Math.min(Math.floor(size[0] / 640), Math.floor(size[1] / 480)));
    placeCanvas(Math.max(0, (size[0] - 640 * k) >> 1), Math.max(0, (size[1] - 480 * k) >> 1),
                640 * k, 480 * k, 0);
    var black = paint.createImageData(640, 480);
    for (var i = 3; i < black.data.length; i += 4)
      black.data[i] = 255;
    paint.putImageData(black, 0, 0);
  })();

  /* ---- the animation frames ---- */

  var retraceTimes = [];
  function noteRetrace(t) {
    retraceTimes.push(t);
    if (retraceTimes.length > 32)
      retraceTimes.shift();
  }
  /* The display's rate, before the start: the animation frames while the
   * page loads, and a run of them once it is ready and idle (the loading's
   * own work makes those before uneven). */
  (function calibrate(n) {
    requestAnimationFrame(function (t) {
      noteRetrace(t);
      if (state.phase === 'loading')
        calibrate(n);
      else if (n > 1 && state.phase === 'ready')
        calibrate(n - 1);
      else if (state.phase === 'ready')
        state.settled = true;
    });
  })(40);

  /* ---- keys ---- */

  var keyCodes = { Escape: 59, Backquote: 60, Minus: 61, Equal: 62, Backspace: 63, Tab: 64,
    BracketLeft: 65, BracketRight: 66, Enter: 67, Semicolon: 68, Quote: 69, Backslash: 70,
    IntlBackslash: 71, Comma: 72, Period: 73, Slash: 74, Space: 75, Insert: 76, Delete: 77,
    Home: 78, End: 79, PageUp: 80, PageDown: 81, ArrowLeft: 82, ArrowRight: 83, ArrowUp: 84,
    ArrowDown: 85, NumpadDivide: 86, NumpadMultiply: 87, NumpadSubtract: 88, NumpadAdd: 89,
    NumpadDecimal: 90, NumpadEnter: 91, PrintScreen: 92, Pause: 93, ShiftLeft: 115,
    ShiftRight: 116, ControlLeft: 117, ControlRight: 118, AltLeft: 119, AltRight: 120,
    MetaLeft: 121, MetaRight: 122, ContextMenu: 123, ScrollLock: 124, NumLock: 125,
    CapsLock: 126 };
  for (var i = 0; i < 26; i++)
    keyCodes['Key' + String.fromCharCode(65 + i)] = 1 + i;
  for (i = 0; i < 10; i++) {
    keyCodes['Digit' + i] = 27 + i;
    keyCodes['Numpad' + i] = 37 + i;
  }
  for (i = 1; i <= 12; i++)
    keyCodes['F' + i] = 46 + i;
  var KEY_ESC = 59, RELEASE = 512;
  var controls = document.getElementById('controls');
  var player = document.getElementById('player');
  var keys = [];

  function inFullscreen() {
    return !!(document.fullscreenElement || document.webkitFullscreenElement);
  }

  function toggleFullscreen() {
    var root = document.documentElement;
    if (inFullscreen())
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    else if (root.requestFullscreen)
      root.requestFullscreen().catch(function () {});
    else if (root.webkitRequestFullscreen)
      root.webkitRequestFullscreen();
  }

  function closeDemo() {
    if (state.phase !== 'running')
      return;
    keys.push(KEY_ESC, KEY_ESC + RELEASE);
    release();                 /* a paused program wakes to see it */
  }

  /* ---- pause and seek ---- */

  var heldWake = null;             /* the program's next animation frame, held while paused */
  var seekWanted = 0;              /* the frame asked for, not yet taken by the program */

  /* The program's animation frame goes on (resumed, or a seek to run). */
  function release() {
    if (!heldWake)
      return;
    var wake = heldWake;
    heldWake = null;
    requestAnimationFrame(function (t) {
      noteRetrace(t);
      wokeAt = performance.now();
      state.wakes++;
      wake(t);
    });
  }

  function setPaused(on) {
    if (state.phase !== 'running' || on === state.paused)
      return;
    state.paused = on;
    state.pausedAt = state.shown;
    document.body.classList.toggle('paused', on);
    var button = document.getElementById('pause');
    button.title = on ? 'Play (Space or K)' : 'Pause (Space or K)';
    button.setAttribute('aria-label', on ? 'Play' : 'Pause');
    if (on) {
      pauseSound();
      wakeControls();
    }
    else {
      resumeSound();
      release();
      wakeControls();
    }
  }

  /* Frame `frame` next, from wherever the demo stands; a paused demo shows
   * it and stays paused. */
  function seekTo(frame) {
    if (state.phase !== 'running')
      return;
    frame = Math.max(1, Math.min(FRAMES, Math.round(frame)));
    seekWanted = frame;
    state.seeking = { to: frame, from: state.seeking ? state.seeking.from : state.shown, at: performance.now() };
    showTime(frame);
    release();
  }

  function seekBy(seconds) {
    var from = state.seeking ? state.seeking.to : state.shown;
    seekTo(from + seconds * FPS);
  }

  /* The program took the seek and shows its frame. */
  function seekLanded(number) {
    var s = state.seeking;
    if (!s || seekWanted || number !== s.to)
      return;
    state.seeks.push({ to: s.to, from: s.from, ms: performance.now() - s.at });
    state.seeking = null;
  }

  /* ---- the timeline ---- */

  var track = document.getElementById('track');
  var tip = document.getElementById('tip');
  var dragging = false;
  facts.scenes.forEach(function (scene) {
    var mark = document.createElement('div');
    mark.className = 'mark';
    mark.style.left = (100 * (scene.frame - 1) / (FRAMES - 1)) + '%';
    mark.title = scene.label;
    document.getElementById('marks').appendChild(mark);
  });

  function sceneAt(frame) {
    var at = facts.scenes[0];
    facts.scenes.forEach(function (scene) {
      if (scene.frame <= frame)
        at = scene;
    });
    return at;
  }

  /* The timeline and the time at frame n (drawn only while they show). */
  var timeShown = -1;
  function showTime(n) {
    if (!document.body.classList.contains('awake') || n === timeShown)
      return;
    timeShown = n;
    var part = 100 * (Math.max(1, n) - 1) / (FRAMES - 1);
    document.getElementById('played').style.width = part + '%';
    document.getElementById('thumb').style.left = part + '%';
    document.getElementById('time').textContent = clockOf(Math.max(1, n)) + ' / ' + SHORT_LENGTH;
  }

  function frameAt(clientX) {
    var r = track.getBoundingClientRect();
    var x = Math.max(0, Math.min(1, (clientX - r.left) / r.width));
    return 1 + Math.round(x * (FRAMES - 1));
  }

  function showTip(clientX) {
    var n = frameAt(clientX), r = track.getBoundingClientRect();
    tip.textContent = clockOf(n) + ' \u00b7 ' + sceneAt(n).label;
    tip.style.left = (clientX - r.left) + 'px';
  }

  track.addEventListener('pointerdown', function (e) {
    e.stopPropagation();
    dragging = true;
    track.classList.add('dragging');
    if (track.setPointerCapture)
      track.setPointerCapture(e.pointerId);
    showTip(e.clientX);
    seekTo(frameAt(e.clientX));
  });
  track.addEventListener('pointermove', function (e) {
    showTip(e.clientX);
    if (dragging)
      seekTo(frameAt(e.clientX));
  });
  function dragEnd() {
    dragging = false;
    track.classList.remove('dragging');
  }
  track.addEventListener('pointerup', dragEnd);
  track.addEventListener('pointercancel', dragEnd);

  /* ---- a link to the moment on show ---- */

  var noteTimer = 0;
  function note(text, ms) {
    var line = document.getElementById('note');
    line.textContent = text;
    show('note', !!text);
    clearTimeout(noteTimer);
    if (text && ms)
      noteTimer = setTimeout(function () { show('note', false); }, ms);
  }

  function copyLink() {
    var n = state.seeking ? state.seeking.to : Math.max(1, state.shown);
    var url = linkTo(n);
    var copied = function () {
      state.copied = url;
      note('Copied a link to ' + clockOf(n) + ': ' + url, 4000);
    };
    var byHand = function () {
      var field = document.createElement('textarea');
      field.value = url;
      field.setAttribute('readonly', '');
      field.style.position = 'fixed';
      field.style.opacity = '0';
      document.body.appendChild(field);
      field.select();
      var done = false;
      try {
        done = document.execCommand('copy');
      } catch (e) { /* said below */ }
      field.remove();
      if (done)
        copied();
      else
        note('The link to this moment: ' + url, 10000);
    };
    if (navigator.clipboard && navigator.clipboard.writeText)
      navigator.clipboard.writeText(url).then(copied, byHand);
    else
      byHand();
  }

  /* ---- keys and controls ---- */

  /* The page's own keys while the demo plays (a video player's). */
  var pageKeys = {
    Space: function () { setPaused(!state.paused); },
    KeyK: function () { setPaused(!state.paused); },
    ArrowLeft: function () { seekBy(-5); },
    ArrowRight: function () { seekBy(5); },
    Home: function () { seekTo(1); }
  };
  var repeating = { ArrowLeft: true, ArrowRight: true };

  window.addEventListener('keydown', function (e) {
    var plain = !e.ctrlKey && !e.altKey && !e.metaKey;
    if (e.code === 'KeyF' && plain) {
      toggleFullscreen();
      return;
    }
    /* In the browser's fullscreen Escape is the browser's: it leaves
     * fullscreen (where the browser lets the page see the key at all). */
    if (e.code === 'Escape' && inFullscreen())
      return;
    if (state.phase === 'ready') {
      start();
      return;
    }
    if (state.phase !== 'running')
      return;
    if (plain && pageKeys[e.code]) {
      e.preventDefault();
      if (!e.repeat || repeating[e.code])
        pageKeys[e.code]();
      return;
    }
    /* Nothing on the page takes the focus or a press while it plays. */
    if (e.code === 'Tab' || e.code === 'Enter' || e.code === 'NumpadEnter')
      e.preventDefault();
    if (e.code === 'Escape')
      closeDemo();
    else if (!e.repeat && keyCodes[e.code])
      keys.push(keyCodes[e.code]);
  });
  window.addEventListener('keyup', function (e) {
    if (state.phase === 'running' && keyCodes[e.code] && !pageKeys[e.code])
      keys.push(keyCodes[e.code] + RELEASE);
  });
  window.addEventListener('dblclick', function (e) {
    if (!controls.contains(e.target) && !player.contains(e.target))
      toggleFullscreen();
  });
  /* The controls act by the pointer only (each has its key); none keeps
   * the focus a click would give it. */
  function control(id, act) {
    var button = document.getElementById(id);
    button.addEventListener('mousedown', function (e) { e.preventDefault(); });
    button.addEventListener('focus', function () { button.blur(); });
    button.addEventListener('pointerdown', function (e) { e.stopPropagation(); wakeControls(); });
    button.addEventListener('click', function (e) {
      e.stopPropagation();
      act();
    });
  }
  control('fullscreen', toggleFullscreen);
  control('close', closeDemo);
  control('pause', function () { setPaused(!state.paused); });
  control('copy', copyLink);
  /* Where the page cannot go fullscreen (a phone's browser may not let
   * it), the control is not offered. */
  if (!document.documentElement.requestFullscreen && !document.documentElement.webkitRequestFullscreen)
    show('fullscreen', false);

  /* The controls show while the pointer moves, a finger touches or the
   * demo is paused, and leave the picture alone when it rests; hidden,
   * they are inert (no pointer, no focus). */
  var controlsTimer = 0;
  function awake(on) {
    document.body.classList.toggle('awake', on);
    controls.inert = !on;
    player.inert = !on;
    if (on) {
      timeShown = -1;
      showTime(state.seeking ? state.seeking.to : state.shown);
    }
  }
  function wakeControls() {
    awake(true);
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(function rest() {
      if (state.paused || dragging || player.matches(':hover') || controls.matches(':hover'))
        controlsTimer = setTimeout(rest, 2500);
      else
        awake(false);
    }, 2500);
  }
  window.addEventListener('pointermove', wakeControls);
  window.addEventListener('pointerdown', wakeControls);

  /* ---- sound ---- */

  /* The output (moxu_output.js: the ring, the player and the worklet's
   * processors), once open: { context, block(), ready(), send(samples),
   * queued(), flush(), hold(on), written(), pauses(), stalls() }.  The
   * program hands it each frame's sound at the output's rate, made by its
   * sound clock from the level queued() tells and the most the player
   * takes at once, block() (sound.cpp); the output plays it by the queue's
   * rule: where no chunk comes in time it fades out and pauses, and picks
   * up with the next; held (the demo paused) it fades out and keeps what
   * waits, and fades in from there once let go.  A seek flushes it
   * (web_sound_flush()).
   * Until the context runs and the player has timed eight of its bursts
   * (ready(): a tenth to a third of a second after the gesture), and
   * whenever the context does not run (a browser that has not started its
   * output), it is handed nothing, so sound that starts late starts with
   * the frame on show. */
  var audio = null;
  var Ring = MoxuOutput.Ring, Player = MoxuOutput.Player;

  /* A ring the worklet can read where the page may share memory with it
   * (cross-origin isolated: the server sends the two headers index.html
   * names). */
  function sharedRing() {
    if (!window.crossOriginIsolated || typeof SharedArrayBuffer !== 'function')
      return null;
    try {
      return new SharedArrayBuffer(Ring.bytes);
    } catch (e) {
      return null;
    }
  }

  function openSound() {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context)
      return Promise.resolve(null);
    var context;
    try {
      context = new Context({ sampleRate: 44100, latencyHint: 'interactive' });
    } catch (e) {
      try {
        context = new Context();     /* an older WebAudio takes no options */
      } catch (e2) {
        return Promise.resolve(null);
      }
    }
    state.rate = context.sampleRate;
    context.onstatechange = soundStateChanged;
    if (!context.audioWorklet || !window.AudioWorkletNode)
      return scriptSound(context);
    /* The worklet's script from the page itself: a blob where the page
     * has an origin, a data: URL where it has none (file://). */
    var url = URL.createObjectURL(new Blob([MoxuOutput.source], { type: 'text/javascript' }));
    var dataUrl = 'data:text/javascript;base64,' + btoa(MoxuOutput.source);
    return context.audioWorklet.addModule(url).catch(function () {
      return context.audioWorklet.addModule(dataUrl);
    }).then(function () {
      URL.revokeObjectURL(url);
      var shared = sharedRing();
      var node = new AudioWorkletNode(context, 'moxu-out',
        { numberOfInputs: 0, outputChannelCount: [2],
          processorOptions: { ring: shared, report: !!window.MOXU_BENCH_LATENCY } });
      if (window.MOXU_TAP) {
        var tap = new AudioWorkletNode(context, 'moxu-tap',
          { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2] });
        window.moxuTap = [];
        tap.port.onmessage = function (e) { window.moxuTap.push(e.data); };
        node.connect(tap);
        tap.connect(context.destination);
      }
      node.connect(context.destination);
      state.sound = 'worklet';
      state.deviceLatency = ((context.baseLatency || 0) + (context.outputLatency || 0)) * 1000;
      if (shared)
        return ringOutput(context, new Ring(shared), 128, 'ring');
      return messageOutput(context, node);
    }, function () { return scriptSound(context); });
  }

  /* The output over a ring this page writes: the worklet's shared one, or
   * the ScriptProcessor's. */
  function ringOutput(context, ring, least, transport) {
    state.transport = transport;
    return {
      context: context,
      block: function () { return Math.max(least, ring.head[5]); },
      ready: function () { return context.state === 'running' && ring.head[6] >= 8; },
      send: function (samples, brk) {
        if (brk)
          ring.brk();
        ring.write(samples);
      },
      queued: function () { return ring.queued(); },
      flush: function () { ring.flush(); },
      hold: function (on) { ring.hold(on); },
      written: function () { return Atomics.load(ring.head, 0); },
      pauses: function () { return ring.head[3]; },
      paused: function () { return ring.head[4] === Player.PAUSED; },
      stalls: function () { return ring.head[7]; }
    };
  }

  /* The output by messages (no shared memory: moxu.html from file://, an
   * engine without SharedArrayBuffer): each chunk posted, its buffer
   * transferred; the worklet says where it has read to (every eight blocks
   * and whenever it pauses or resumes), and the queue's length is reckoned
   * from there by the context's clock: what the worklet has played since,
   * while it plays, to the end of its fade where it fades out. */
  function messageOutput(context, node) {
    var written = 0, flushedAt = 0;
    var said = { read: 0, state: Player.PAUSED, fadeEnd: 0, pauses: 0, most: 0, bursts: 0, stalls: 0, at: 0 };
    node.port.onmessage = function (e) {
      if (e.data.read !== undefined)
        said = e.data;
      else
        heard(context, e.data.from, e.data.to, e.data.at);
    };
    state.transport = 'messages';
    return {
      context: context,
      block: function () { return Math.max(128, said.most); },
      ready: function () { return context.state === 'running' && said.bursts >= 8; },
      send: function (samples, brk) {
        if (brk)
          node.port.postMessage('break');
        var copy = new Int16Array(samples);
        written = (written + (copy.length >> 1)) | 0;
        node.port.postMessage(copy, [copy.buffer]);
      },
      queued: function () {
        var since = Math.max(0, Math.round((context.currentTime - said.at) * context.sampleRate));
        var played = said.state === Player.PLAYING ? since :
          said.state === Player.FADING ? Math.min(since, (said.fadeEnd - said.read) | 0) : 0;
        var left = (written - said.read - played) | 0;
        return Math.max(0, Math.min(left, (written - flushedAt) | 0));
      },
      flush: function () {
        node.port.postMessage('flush');
        flushedAt = written;
      },
      hold: function (on) { node.port.postMessage(on ? 'hold' : 'play'); },
      written: function () { return written; },
      pauses: function () { return said.pauses; },
      paused: function () { return said.state === Player.PAUSED; },
      stalls: function () { return said.stalls; }
    };
  }

  /* For the benchmark: when each frame's chunk reached the speakers, in
   * performance.now() time, from where each chunk starts in the queue and
   * the worklet's blocks. */
  var chunkStarts = [];            /* [frame, sample frame it starts at] not yet heard */
  function heard(context, from, to, at) {
    if (!state.heardTimes || !context.getOutputTimestamp)
      return;
    /* The output's own clock pair: the sample frame at the speakers now,
     * and when that is. */
    var stamp = context.getOutputTimestamp();
    while (chunkStarts.length && ((chunkStarts[0][1] - to) | 0) < 0) {
      var c = chunkStarts.shift(), into = (c[1] - from) | 0;
      if (into >= 0)
        state.heardTimes[c[0]] = stamp.performanceTime +
          (at + into / context.sampleRate - stamp.contextTime) * 1000;
    }
  }

  /* Where there is no AudioWorklet: the same ring and player on the page's
   * thread, 1024 frames a take. */
  function scriptSound(context) {
    if (!context.createScriptProcessor)
      return Promise.resolve(null);
    var ring = new Ring(new ArrayBuffer(Ring.bytes));
    var player = new Player(ring, context.sampleRate);
    var node = context.createScriptProcessor(1024, 0, 2);
    node.onaudioprocess = function (e) {
      player.fill(e.outputBuffer.getChannelData(0), e.outputBuffer.getChannelData(1), performance.now());
    };
    node.connect(context.destination);
    state.sound = 'script';
    return Promise.resolve(ringOutput(context, ring, 1024, 'page'));
  }

  /* The gesture resumes the output; the demo does not wait for it. */
  var SOUND_WAIT_MS = 1000;
  var soundTimer = 0;
  function startSound() {
    state.soundOpenedAt = 0;
    show('sound-line', false);
    if (!audio)
      return;
    try {
      var resumed = audio.context.resume();
      if (resumed && resumed.catch)
        resumed.catch(function () {});
    } catch (e) { /* an output that cannot start: the line below says so */ }
    soundStateChanged();
    clearTimeout(soundTimer);
    soundTimer = setTimeout(function () {
      if (state.phase === 'running' && audio.context.state !== 'running') {
        state.soundLine = true;
        show('sound-line', true);
      }
    }, SOUND_WAIT_MS);
  }

  /* An output that stops (suspended by the browser) drops what it held: it
   * starts again from the frames of then, not from what waited. */
  function soundStateChanged() {
    if (!audio)
      return;
    if (audio.context.state !== 'running') {
      audio.flush();
      return;
    }
    if (state.phase !== 'running')
      return;
    if (!state.soundOpenedAt) {
      state.soundOpenedAt = performance.now();
      state.soundOpenedFrame = state.frame;
    }
    show('sound-line', false);
  }

  /* Picture and sound stop and go together: a hidden page gets no
   * animation frames, so the program sleeps, no chunk comes, and the
   * output fades out and pauses within a chunk; the first frame after
   * brings the sound back with it, in step.  (The ends of the last hidden
   * stretch are noted for the tests.) */
  document.addEventListener('visibilitychange', function () {
    if (state.phase !== 'running')
      return;
    var ends = { frame: state.frame, chunks: state.chunks, pauses: audio ? audio.pauses() : 0,
                 paused: audio ? audio.paused() : false };
    if (document.hidden)
      state.hidden = { from: ends };
    else if (state.hidden)
      state.hidden.to = ends;
  });

  /* No frames come while paused, so no sound is handed; the output fades
   * out what it plays and keeps what waits, and goes on with it (fading
   * in) as the picture goes on: in step. */
  function pauseSound() {
    if (audio)
      audio.hold(true);
  }
  function resumeSound() {
    if (audio)
      audio.hold(false);
  }

  /* ---- the program ---- */

  var dataBytes = null;            /* the datafile, or null where it could not be read */
  var printed = '';
  var wokeAt = 0;                  /* performance.now() of the program's last wake-up */
  var hiddenWake = null;           /* asks the program's next animation frame once the page is shown */
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden && hiddenWake) {
      var again = hiddenWake;
      hiddenWake = null;
      again();
    }
  });

  /* ---- downloads ---- */

  /* The program and the datafile, with their progress on the invitation.
   * Where nothing has arrived for STALL_MS the page says so and offers to
   * retry; a retry asks for the rest (a range request) and takes it where
   * the server answers with it, else starts that file again. */
  var STALL_MS = 15000;
  var clock = window.moxuTestClock || {
    now: function () { return performance.now(); },
    every: function (fn, ms) { return setInterval(fn, ms); }
  };
  var downloads = [];
  var downloadState = state.download = { got: 0, total: 0, stalled: false, failed: false,
                                         retries: 0, resumed: 0, restarted: 0 };

  function megabytes(n) {
    return (n / 1e6).toFixed(1);
  }

  function showProgress() {
    var got = 0, total = 0;
    downloads.forEach(function (d) {
      got += d.got;
      total += d.total || d.got;
    });
    downloadState.got = got;
    downloadState.total = total;
    document.querySelector('#bar div').style.width = (total ? 100 * got / total : 0) + '%';
    document.getElementById('loaded').textContent = 'Loading: ' + megabytes(got) +
      (total ? ' of ' + megabytes(total) : '') + ' MB';
    var stalled = downloads.some(function (d) { return d.stalled; });
    downloadState.stalled = stalled;
    var stalledLine = document.getElementById('stalled');
    stalledLine.textContent = downloadState.failed ?
      'The download failed (' + megabytes(got) + ' of ' + megabytes(total) + ' MB).' :
      'Nothing has arrived for ' + STALL_MS / 1000 + ' s: the download has stalled.';
    show('stalled', stalled);
    show('retry', stalled);
  }

  function Download(name) {
    this.name = name;
    this.parts = [];
    this.got = 0;
    this.total = 0;
    this.lastAt = clock.now();
    this.stalled = false;
    this.controller = null;
    downloads.push(this);
  }

  /* Resolves with the bytes, or null where the server has no such file. */
  Download.prototype.run = function () {
    var d = this;
    return new Promise(function (resolve, reject) {
      d.finish = resolve;
      d.fail = reject;
      d.attempt();
    });
  };

  Download.prototype.attempt = function () {
    var d = this, from = d.got;
    var controller = d.controller = window.AbortController ? new AbortController() : null;
    d.stalled = false;
    d.lastAt = clock.now();
    var options = { signal: controller && controller.signal };
    if (from > 0)
      options.headers = { Range: 'bytes=' + from + '-' };
    fetch(d.name, options).then(function (response) {
      if (controller !== d.controller)
        return;
      if (!response.ok) {
        d.controller = null;
        return d.finish(null);
      }
      var range = /^bytes (\d+)-\d+\/(\d+)/.exec(response.headers.get('Content-Range') || '');
      if (from > 0 && response.status === 206 && range && Number(range[1]) === from) {
        downloadState.resumed++;
        d.total = Number(range[2]);
      }
      else {
        if (from > 0)
          downloadState.restarted++;
        d.parts = [];
        d.got = 0;
        d.total = Number(response.headers.get('Content-Length')) || 0;
      }
      showProgress();
      if (!response.body || !response.body.getReader)
        return response.arrayBuffer().then(function (b) { d.take(new Uint8Array(b), controller, true); });
      var reader = response.body.getReader();
      var pump = function () {
        return reader.read().then(function (r) {
          if (controller !== d.controller)
            return reader.cancel().catch(function () {});
          if (r.done)
            return d.take(null, controller, true);
          d.take(r.value, controller, false);
          return pump();
        });
      };
      return pump();
    }).catch(function () {
      if (controller !== d.controller)
        return;
      /* The connection broke: as a stall, at once. */
      d.stalled = true;
      downloadState.failed = true;
      showProgress();
    });
  };

  Download.prototype.take = function (bytes, controller, done) {
    if (controller !== this.controller)
      return;
    if (bytes && bytes.length) {
      this.parts.push(bytes);
      this.got += bytes.length;
      this.lastAt = clock.now();
      if (this.stalled) {
        this.stalled = false;
        downloadState.failed = false;
      }
      showProgress();
    }
    if (!done)
      return;
    this.controller = null;
    var all = new Uint8Array(this.got), at = 0;
    this.parts.forEach(function (p) {
      all.set(p, at);
      at += p.length;
    });
    this.parts = [];
    this.total = this.got;
    showProgress();
    this.finish(all);
  };

  Download.prototype.retry = function () {
    if (!this.controller || !this.stalled)
      return;
    var old = this.controller;
    this.controller = null;
    if (old)
      old.abort();
    downloadState.failed = false;
    this.attempt();
  };

  clock.every(function () {
    var now = clock.now(), changed = false;
    downloads.forEach(function (d) {
      if (d.controller && !d.stalled && now - d.lastAt >= STALL_MS) {
        d.stalled = true;
        changed = true;
      }
    });
    if (changed)
      showProgress();
  }, 1000);

  document.getElementById('retry').addEventListener('click', function (e) {
    e.stopPropagation();
    downloadState.retries++;
    downloads.forEach(function (d) { d.retry(); });
    showProgress();
  });

  /* The datafile: fetched beside index.html, or decoded from inside the
   * single file.  A file that is not there is the program's to report, as
   * on the desktop: it then finds no moxu_data.dat. */
  var embedded = document.getElementById('moxu-data');
  function readData() {
    if (embedded) {
      var text = atob(embedded.textContent.replace(/\s+/g, ''));
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++)
        bytes[i] = text.charCodeAt(i);
      return Promise.resolve(bytes);
    }
    return new Download('moxu_data.dat').run();
  }

  /* The program, compiled once for every instance (Play again); inside
   * moxu.js in the single file, where emcc's loader reads it itself. */
  var program = null;
  function readProgram() {
    if (embedded)
      return Promise.resolve(null);
    return new Download('moxu.wasm').run().then(function (bytes) {
      if (!bytes)
        throw new Error('missing');
      return WebAssembly.compile(bytes).catch(function (e) {
        console.warn('moxu.wasm: ' + e);
        throw new Error('damaged');
      });
    });
  }

  var hooks = {
    frameImage: null,              /* the program's RGBA frame (moxu_library.js makes it) */
    /* Paused, the program's animation frame is held (release() lets it
     * go), but for a seek's, which shows the frame sought, and one that
     * has keys to take (Escape). */
    retrace: function (wake) {
      if (wokeAt)
        state.busy += performance.now() - wokeAt;
      wokeAt = 0;
      requestAnimationFrame(function woken(t) {
        /* An engine may run one queued animation frame after the tab is
         * hidden, in which a program behind would compose frames nobody
         * sees: the wake waits for the page to be shown. */
        if (document.hidden) {
          hiddenWake = function () { requestAnimationFrame(woken); };
          return;
        }
        noteRetrace(t);
        if (state.paused && !state.seeking && !keys.length && state.phase === 'running') {
          heldWake = wake;
          return;
        }
        wokeAt = performance.now();
        state.wakes++;
        wake(t);
      });
    },
    seekMode: function () { return window.MOXU_BENCH_SEEK_MODE || 0; },
    seekRequest: function () {
      var frame = seekWanted;
      seekWanted = 0;
      return frame;
    },
    preview: function (image, number) {
      previewImage = image;
      paintFrame();
      state.previewed = number;
    },
    retraceTimes: function () { return retraceTimes; },
    viewSize: viewSize,
    place: placeCanvas,
    present: function (number, retraces, shown, top, bottom) {
      state.frame = number;
      if (state.log)
        state.log.push([number, retraces, shown]);
      if (!shown)
        return;
      if (!state.shownFrames) {
        state.firstFrameAt = performance.now();
        state.firstShown = number;
      }
      state.shown = number;
      state.shownFrames++;
      if (bottom > top) {
        paintFrame(top, bottom);
        state.painted++;
        state.paintedRows += bottom - top;
      }
      if (state.paintTimes)
        state.paintTimes[number] = performance.now();
      seekLanded(number);
      showTime(number);
    },
    nextKey: function () { return keys.length ? keys.shift() : -1; },
    message: function (text) {
      document.getElementById('message').textContent = text;
      show('message', true);
    },
    audioOpen: function () { return !!audio; },
    audioRate: function () { return audio ? audio.context.sampleRate : 0; },
    audioBlock: function () { return audio ? audio.block() : 0; },
    audioQueued: function () { return audio ? audio.queued() : 0; },
    /* A frame's sound from the program's sound clock: `at` where the
     * chunk's first sample falls in it (after the silence of a resume),
     * what: 1 a resume, 2 a stretch spliced out, 4 a break (what plays
     * fades out before it); none at all: a cut. */
    audioChunk: function (samples, at, what, ratio) {
      state.chunks++;
      if (!audio || !audio.ready())
        return;
      state.resumes += what & 1;
      state.splices += (what & 2) >> 1;
      if (!samples.length)
        state.cuts++;
      state.pauses = audio.pauses();
      var start = (audio.written() + at) | 0;
      if (state.clock)
        state.clock.push([state.frame, performance.now(), start, samples.length >> 1, what, ratio,
                          audio.pauses(), audio.queued(), audio.stalls()]);
      if (state.heardTimes)
        chunkStarts.push([state.frame, start]);
      audio.send(samples, what & 4);
    },
    audioFlush: function () {
      if (audio)
        audio.flush();
    }
  };
  window.moxuOutput = { queued: hooks.audioQueued, rate: hooks.audioRate, block: hooks.audioBlock,
                        pauses: function () { return audio ? audio.pauses() : 0; },
                        paused: function () { return audio ? audio.paused() : false; } };

  /* What went wrong, in the page's own words; the toolchain's are in the
   * console only. */
  var PROGRAM_MISSING = 'The demo could not load its program (moxu.wasm is missing).';
  var PROGRAM_DAMAGED = 'The demo could not start: its program (moxu.wasm) is damaged.';
  var PROGRAM_STOPPED = 'The demo stopped: its program failed.';

  function instantiate() {
    printed = '';
    var settings = {
      moxu: hooks,
      noInitialRun: true,
      print: function (text) { printed += text; },
      printErr: function (text) { console.warn(text); },
      onExit: finished,
      preRun: [function (module) {
        if (dataBytes)
          module.FS.writeFile('moxu_data.dat', dataBytes);
      }],
      onAbort: function (what) {
        console.warn('moxu: ' + what);
        failed(state.phase === 'loading' ? PROGRAM_DAMAGED : PROGRAM_STOPPED);
      }
    };
    if (program)
      settings.instantiateWasm = function (imports, receive) {
        WebAssembly.instantiate(program, imports).then(function (instance) {
          receive(instance, program);
        }, function (e) {
          settings.onAbort(e);
        });
        return {};
      };
    return createMoxu(settings);
  }

  /* The end, as on the desktop, where the screen goes back to text mode:
   * the picture goes, the page's line stands on black. */
  function blank() {
    state.shownFrames = 0;
    state.paused = false;
    state.seeking = null;
    heldWake = null;
    seekWanted = 0;
    previewImage = null;
    document.body.classList.remove('paused');
    awake(false);
    blankPicture();
    document.body.classList.remove('running');
    document.body.classList.add('over');
    show('sound-line', false);
    clearTimeout(soundTimer);
    keepScreenOn(false);
  }

  function failed(text) {
    state.phase = 'failed';
    gate = null;
    blank();
    show('invite', false);
    show('end', false);
    hooks.message(text);
  }

  function finished(status) {
    if (!running)
      return;
    running = null;
    if (state.phase !== 'running') {
      /* It ended before its first frame: its start-up failed (the
       * datafile's message is on the page already). */
      if (document.getElementById('message').style.display === 'none')
        hooks.message('The demo could not start (status ' + status + ')');
      failed(document.getElementById('message').textContent);
      return;
    }
    state.phase = status === 0 ? 'ended' : 'failed';
    blank();
    if (audio)
      audio.flush();
    if (status === 0) {
      document.getElementById('closing').textContent = printed;
      show('end', true);
    }
    else if (document.getElementById('message').style.display === 'none') {
      hooks.message('The demo could not start (status ' + status + ')');
    }
    /* A program runs once: the next is made and started at once, up to
     * its first frame, for Play again.  From a task of its own, not from
     * inside the old one's exit: the runtime of the new one keeps an Error
     * made while it starts, and with it every function and object on the
     * stack then, the old instance's among them (all of its memory). */
    setTimeout(function () {
      instantiate().then(prepare, function (e) {
        console.warn('moxu: ' + e);
        failed(PROGRAM_STOPPED);
      });
    }, 0);
  }

  /* ---- offline ---- */

  /* index.html's files kept for play with no network (sw.js, of the
   * build's version), registered once the page has what it needs.  A newer
   * build's worker, once it has all its files, takes over while the demo
   * has not started, and the page loads again from them; one that comes
   * while it plays waits for the next visit.  Either way every file of a
   * page is of one build. */
  function keepOffline() {
    if (embedded || !navigator.serviceWorker || !document.querySelector('link[rel="manifest"]'))
      return;
    var controlled = !!navigator.serviceWorker.controller;
    navigator.serviceWorker.addEventListener('controllerchange', function () {
      if (controlled && state.phase !== 'running' && state.phase !== 'ended')
        location.reload();
      controlled = true;
    });
    var takeOver = function (worker) {
      if (!worker || !navigator.serviceWorker.controller)
        return;
      state.offline = 'updating';
      if (state.phase === 'loading' || state.phase === 'ready')
        worker.postMessage('take-over');
    };
    state.offline = 'installing';
    navigator.serviceWorker.register('sw.js').then(function (registration) {
      takeOver(registration.waiting);
      registration.addEventListener('updatefound', function () {
        var worker = registration.installing;
        worker.addEventListener('statechange', function () {
          if (worker.state === 'installed')
            takeOver(worker);
        });
      });
      return navigator.serviceWorker.ready;
    }).then(function () {
      if (state.offline === 'installing')
        state.offline = 'ready';
    }, function (e) {
      console.warn('moxu: no offline play: ' + e);
      state.offline = 'none';
    });
  }

  /* A phone's screen stays on while the demo plays, where the browser
   * lets the page ask. */
  var wakeLock = null;
  function keepScreenOn(on) {
    if (on && navigator.wakeLock && !wakeLock)
      navigator.wakeLock.request('screen').then(function (lock) { wakeLock = lock; },
                                                 function () {});
    else if (!on && wakeLock) {
      wakeLock.release().catch(function () {});
      wakeLock = null;
    }
  }

  /* main() runs as soon as the program is made: its start-up (the
   * library, the datafile, the first frame composed) while the invitation
   * shows; before showing its first frame it sleeps at the gate
   * (hooks.gate) until the gesture.  main() sleeps in every frame
   * (Asyncify): its end, and its status, come as a promise; then the
   * program exits with that status, as the C runtime would, which flushes
   * the closing line (it has no line end) and calls onExit. */
  var running = null;              /* the instance whose main() runs */
  var gate = null;                 /* opens the gate: the demo shows its first frame */
  function prepare(m) {
    running = m;
    var ended;
    try {
      ended = Promise.resolve(m.ccall('main', 'number', ['number', 'number'], [0, 0], { async: true }));
    } catch (e) {
      ended = Promise.reject(e);
    }
    ended.then(function (status) {
      try {
        m._exit(status);
      } catch (e) {
        if (!(e && e.name === 'ExitStatus'))
          throw e;
      }
    }).catch(function (e) {
      console.warn('moxu: ' + e);
      failed(PROGRAM_STOPPED);
    });
  }
  hooks.gate = function (open) {
    gate = open;
    if (state.phase === 'loading') {
      state.phase = 'ready';
      document.getElementById('invite').classList.add('ready');
    }
    else if (state.phase === 'ended') {
      state.againReady = true;
      if (againWanted)
        start();
    }
  };

  /* The one way in: the first gesture on a ready page, and Play again. */
  function start() {
    if (!gate || (state.phase !== 'ready' && state.phase !== 'ended'))
      return;
    againWanted = false;
    state.againReady = false;
    state.startedAt = performance.now();
    state.firstFrameAt = 0;
    keepScreenOn(true);
    state.phase = 'running';
    state.frame = state.shown = state.shownFrames = state.painted = state.paintedRows = state.chunks = 0;
    state.resumes = state.cuts = state.splices = 0;
    state.busy = state.wakes = 0;
    state.paused = false;
    state.seeking = null;
    document.body.classList.remove('paused');
    if (audio)
      audio.hold(false);
    wokeAt = 0;
    note('');
    show('invite', false);
    document.getElementById('invite').classList.remove('moment');
    show('end', false);
    document.body.classList.add('running');
    document.body.classList.remove('over');
    startSound();
    var open = gate;
    gate = null;
    open();
  }

  document.getElementById('invite').addEventListener('click', function () { start(); });
  var againWanted = false;
  document.getElementById('again').addEventListener('click', function (e) {
    e.stopPropagation();
    if (state.phase !== 'ended')
      return;
    if (gate)
      start();
    else
      againWanted = true;      /* the fresh instance is still starting up */
  });

  /* The sound is opened while the page loads, suspended until the
   * gesture; a WebAudio that does not even open in time is left out. */
  var soundOpened = openSound().catch(function () { return null; });
  var soundOrNone = Promise.race([soundOpened, new Promise(function (resolve) {
    setTimeout(function () { resolve(null); }, 3000);
  })]);
  var moment = askedMoment();
  document.getElementById('length').textContent = SHORT_LENGTH;
  if (moment && moment.frame) {
    state.moment = moment.frame;
    document.getElementById('invite').classList.add('moment');
    document.getElementById('length').textContent = 'from ' + clockOf(moment.frame) + ' of ' + SHORT_LENGTH;
  }
  else if (moment) {
    note(moment.note);
  }
  Promise.all([readProgram(), readData()]).then(function (both) {
    program = both[0];
    dataBytes = both[1];
    document.getElementById('invite').classList.add('loaded');
    return Promise.all([instantiate(), soundOrNone]);
  }).then(function (both) {
    audio = both[1];
    /* The first instance starts at the link's moment. */
    seekWanted = state.moment;
    prepare(both[0]);
    keepOffline();
  }, function (e) {
    console.warn('moxu: ' + e);
    failed(e && e.message === 'missing' ? PROGRAM_MISSING :
           e && e.message === 'damaged' ? PROGRAM_DAMAGED : PROGRAM_STOPPED);
  });
})();
