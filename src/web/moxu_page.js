/* moxu_page.js - the page around the demo: the canvas, the start on the
 * first click, tap or key, the sound output, the controls and the end.
 *
 * Contract with the page it runs in (moxu.html.in): a <canvas id="screen">,
 * the overlays #invite, #message, #end (with #closing and #again) and
 * #controls (#fullscreen, #close); createMoxu (moxu.js, emcc's MODULARIZE
 * factory); the datafile either fetched as moxu_data.dat beside the page or
 * embedded base64 in <script id="moxu-data" type="application/octet-stream">
 * (the single file, which opens from file://, where fetch cannot).
 *
 * What it does:
 *   - the datafile is read and the program instantiated at once, so the
 *     click only starts it; until then the page shows a still invitation
 *     and notes the animation frames' times (the display's rate);
 *   - the first click, tap or key press opens WebAudio (an AudioWorklet,
 *     else a ScriptProcessor, else none: the demo plays silent) and starts
 *     the program: picture and sound start together;
 *   - each shown frame is painted into the canvas, which covers the page in
 *     device pixels, at the rectangle the program's fit_frame() gives, with
 *     no smoothing; black around it;
 *   - the program's sound comes one chunk a frame; the output plays it from
 *     a short queue (it starts once a chunk and a bit wait, and then keeps
 *     about a chunk, 17 ms, ahead), playing silence where it runs dry;
 *   - a hidden page stops the animation frames (so the program sleeps) and
 *     the page suspends the sound with them; shown again, both resume;
 *   - F, a double click or the fullscreen control switch fullscreen; Escape
 *     or the close control end the demo (in the browser's fullscreen
 *     Escape is the browser's: it leaves fullscreen);
 *   - at the end the program's closing line shows with a control to play
 *     again (a fresh instance: the program runs once per instance); a
 *     message of the program's (allegro_message) shows as it is.
 * Tests may set window.MOXU_TAP before the page loads: the sound is then
 * also recorded after WebAudio's graph (window.moxuTap, s16 stereo).
 * window.moxuState tells the tests and the benchmark what the page does.
 */
(function () {
  'use strict';

  var canvas = document.getElementById('screen');
  var paint = canvas.getContext('2d', { alpha: false });
  var frame = document.createElement('canvas');
  frame.width = 640;
  frame.height = 480;
  var framePaint = frame.getContext('2d');
  var frameImage = framePaint.createImageData(640, 480);
  var framePixels = new Uint32Array(frameImage.data.buffer);
  var place = [0, 0, 640, 480];

  var state = window.moxuState = {
    phase: 'loading',     /* loading, ready, running, ended, failed */
    frame: 0,             /* last frame blitted, from 1 */
    shown: 0,             /* last frame painted */
    shownFrames: 0,       /* frames painted */
    startedAt: 0,         /* performance.now() of the starting gesture */
    soundOpenedAt: 0,     /* performance.now() when WebAudio was running (or found missing) */
    settled: false,       /* the display's rate was measured on an idle page */
    firstFrameAt: 0,      /* performance.now() of the first frame painted */
    chunks: 0,            /* sound chunks handed to the output */
    underruns: 0,         /* output blocks played silent for want of sound */
    sound: 'none',        /* worklet, script, none */
    busy: 0,              /* ms the program ran, from its wake-ups to its sleeps */
    wakes: 0,             /* its wake-ups (animation frames slept on) */
    hidden: null,         /* the last hidden stretch: frames, chunks and sound at its ends */
    log: null,            /* [frame, retraces, shown] per blit, where asked for */
    paintTimes: null,     /* frame -> performance.now() when painted, where asked for */
    heardTimes: null,     /* frame -> performance.now() when its sound began at the output */
    deviceLatency: 0,     /* ms WebAudio says its graph and device add */
    rate: 0               /* the output's sample rate (the mix's is 44100) */
  };
  if (window.MOXU_TAP)
    state.log = [];
  if (window.MOXU_BENCH) {
    state.paintTimes = [];
    state.heardTimes = {};
  }

  /* RGB565 to the canvas's RGBA bytes (little-endian words), bits
   * replicated, as the desktop's texture upload widens them. */
  var rgba = new Uint32Array(65536);
  for (var c = 0; c < 65536; c++) {
    var r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    rgba[c] = 0xff000000 | (b << 16) | (g << 8) | r;
  }

  function show(id, on) {
    document.getElementById(id).style.display = on ? '' : 'none';
  }

  /* ---- the canvas: the whole page, in device pixels ---- */

  function fitCanvas() {
    var ratio = window.devicePixelRatio || 1;
    var w = Math.round(document.documentElement.clientWidth * ratio);
    var h = Math.round(document.documentElement.clientHeight * ratio);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      repaint();
    }
  }

  function repaint() {
    paint.fillStyle = '#000';
    paint.fillRect(0, 0, canvas.width, canvas.height);
    if (state.shownFrames > 0) {
      paint.imageSmoothingEnabled = false;
      paint.drawImage(frame, 0, 0, 640, 480, place[0], place[1], place[2], place[3]);
    }
  }

  window.addEventListener('resize', fitCanvas);
  fitCanvas();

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
    if (state.phase === 'running')
      keys.push(KEY_ESC, KEY_ESC + RELEASE);
  }

  window.addEventListener('keydown', function (e) {
    if (e.code === 'KeyF' && !e.ctrlKey && !e.altKey && !e.metaKey) {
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
    if (state.phase === 'running' && !e.repeat && keyCodes[e.code])
      keys.push(keyCodes[e.code]);
  });
  window.addEventListener('keyup', function (e) {
    if (state.phase === 'running' && keyCodes[e.code])
      keys.push(keyCodes[e.code] + RELEASE);
  });
  canvas.addEventListener('dblclick', toggleFullscreen);
  document.getElementById('fullscreen').addEventListener('click', function (e) {
    e.stopPropagation();
    toggleFullscreen();
  });
  document.getElementById('close').addEventListener('click', function (e) {
    e.stopPropagation();
    closeDemo();
  });
  document.addEventListener('fullscreenchange', fitCanvas);
  document.addEventListener('webkitfullscreenchange', fitCanvas);
  /* Where the page cannot go fullscreen (a phone's browser may not let
   * it), the control is not offered. */
  if (!document.documentElement.requestFullscreen && !document.documentElement.webkitRequestFullscreen)
    show('fullscreen', false);

  /* The controls show while the pointer moves or a finger touches, and
   * leave the picture alone when it rests. */
  var controls = document.getElementById('controls');
  var controlsTimer = 0;
  function wakeControls() {
    controls.classList.add('awake');
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(function () { controls.classList.remove('awake'); }, 2500);
  }
  window.addEventListener('pointermove', wakeControls);
  window.addEventListener('pointerdown', wakeControls);

  /* ---- sound ---- */

  var CHUNK = 735;                 /* sample frames a frame */
  var START = CHUNK + 512;         /* queued before playing (again): a frame's jitter */
  var MOST = 4 * CHUNK;            /* beyond this the oldest is dropped: latency stays short */

  /* The output's queue, the same code in the worklet and in the
   * ScriptProcessor's fallback: s16 stereo chunks in, float blocks out. */
  function SoundQueue(rate) {
    this.step = 44100 / (rate || 44100); /* the mix's sample frames an output frame */
    this.phase = 0;                /* where the next output frame falls, from the chunk's start */
    this.last = [0, 0];            /* the previous chunk's last sample frame */
    this.chunks = [];
    this.offset = 0;               /* sample frames of chunks[0] already played */
    this.queued = 0;               /* sample frames waiting */
    this.playing = false;
    this.underruns = 0;
    this.received = 0;             /* chunks added, the frames they belong to */
    this.started = null;           /* where asked for: (chunk, sample frame of the block) started */
  }
  SoundQueue.prototype.add = function (chunk) {
    if (this.step !== 1)
      chunk = this.resample(chunk);
    chunk.seq = ++this.received;
    this.chunks.push(chunk);
    this.queued += chunk.length / 2;
    while (this.queued > MOST) {
      this.queued -= this.chunks[0].length / 2 - this.offset;
      this.chunks.shift();
      this.offset = 0;
    }
  };
  /* An output that will not run at 44100 Hz (a browser that ignores the
   * rate asked for): each chunk is resampled on arrival, linearly, the
   * phase carried from chunk to chunk. */
  SoundQueue.prototype.resample = function (chunk) {
    var n = chunk.length / 2, p = this.phase, count = 0;
    var out = new Int16Array(2 * (Math.ceil((n - p) / this.step) + 1));
    while (p < n - 1) {
      var i = Math.floor(p), a = p - i;
      for (var c = 0; c < 2; c++) {
        var from = i < 0 ? this.last[c] : chunk[2 * i + c];
        out[2 * count + c] = Math.round(from + (chunk[2 * (i + 1) + c] - from) * a);
      }
      count++;
      p += this.step;
    }
    this.phase = p - n;
    this.last = [chunk[2 * n - 2], chunk[2 * n - 1]];
    return out.subarray(0, 2 * count);
  };
  SoundQueue.prototype.clear = function () {
    this.chunks = [];
    this.offset = 0;
    this.queued = 0;
    this.playing = false;
  };
  SoundQueue.prototype.fill = function (left, right) {
    var n = left.length, i = 0;
    if (!this.playing && this.queued >= START)
      this.playing = true;
    while (this.playing && i < n && this.chunks.length) {
      var chunk = this.chunks[0];
      var take = Math.min(n - i, chunk.length / 2 - this.offset);
      if (this.offset === 0 && this.started)
        this.started(chunk.seq, i);
      for (var k = 0; k < take; k++) {
        left[i + k] = chunk[2 * (this.offset + k)] / 32768;
        right[i + k] = chunk[2 * (this.offset + k) + 1] / 32768;
      }
      i += take;
      this.offset += take;
      this.queued -= take;
      if (this.offset * 2 === chunk.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    if (i < n) {
      if (this.playing)
        this.underruns++;
      this.playing = this.queued >= START;
      for (; i < n; i++)
        left[i] = right[i] = 0;
    }
  };

  var workletSource =
    'var CHUNK = ' + CHUNK + ', START = ' + START + ', MOST = ' + MOST + ';\n' +
    SoundQueue.toString() + '\n' +
    'SoundQueue.prototype.add = ' + SoundQueue.prototype.add.toString() + ';\n' +
    'SoundQueue.prototype.resample = ' + SoundQueue.prototype.resample.toString() + ';\n' +
    'SoundQueue.prototype.clear = ' + SoundQueue.prototype.clear.toString() + ';\n' +
    'SoundQueue.prototype.fill = ' + SoundQueue.prototype.fill.toString() + ';\n' +
    'class MoxuOut extends AudioWorkletProcessor {\n' +
    '  constructor(options) {\n' +
    '    super();\n' +
    '    this.queue = new SoundQueue(sampleRate);\n' +
    '    this.reported = 0;\n' +
    '    if (options.processorOptions && options.processorOptions.report)\n' +
    '      this.queue.started = (seq, i) => this.port.postMessage({ seq: seq, at: currentTime + i / sampleRate });\n' +
    '    this.port.onmessage = (e) => {\n' +
    '      if (e.data === "clear") this.queue.clear(); else this.queue.add(e.data);\n' +
    '    };\n' +
    '  }\n' +
    '  process(inputs, outputs) {\n' +
    '    var out = outputs[0];\n' +
    '    this.queue.fill(out[0], out[1] || out[0]);\n' +
    '    if (this.queue.underruns !== this.reported) {\n' +
    '      this.reported = this.queue.underruns;\n' +
    '      this.port.postMessage({ underruns: this.reported });\n' +
    '    }\n' +
    '    return true;\n' +
    '  }\n' +
    '}\n' +
    'registerProcessor("moxu-out", MoxuOut);\n' +
    /* The tests' tap: what really left the output node, as s16. */
    'class MoxuTap extends AudioWorkletProcessor {\n' +
    '  process(inputs, outputs) {\n' +
    '    var input = inputs[0];\n' +
    '    if (input.length >= 2) {\n' +
    '      var n = input[0].length, s = new Int16Array(2 * n);\n' +
    '      for (var i = 0; i < n; i++) {\n' +
    '        s[2 * i] = Math.round(input[0][i] * 32768);\n' +
    '        s[2 * i + 1] = Math.round(input[1][i] * 32768);\n' +
    '      }\n' +
    '      this.port.postMessage(s, [s.buffer]);\n' +
    '    }\n' +
    '    for (var c = 0; c < outputs[0].length; c++) outputs[0][c].fill(0);\n' +
    '    return true;\n' +
    '  }\n' +
    '}\n' +
    'registerProcessor("moxu-tap", MoxuTap);\n';

  var audio = null;                /* { context, send(chunk), clear() } */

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
    var resumed = context.resume ? context.resume().catch(function () {}) : Promise.resolve();
    if (context.audioWorklet && window.AudioWorkletNode) {
      /* The worklet's script from the page itself: a blob where the page
       * has an origin, a data: URL where it has none (file://). */
      var url = URL.createObjectURL(new Blob([workletSource], { type: 'text/javascript' }));
      var dataUrl = 'data:text/javascript;base64,' + btoa(workletSource);
      return context.audioWorklet.addModule(url).catch(function () {
        return context.audioWorklet.addModule(dataUrl);
      }).then(function () {
        URL.revokeObjectURL(url);
        var node = new AudioWorkletNode(context, 'moxu-out',
          { numberOfInputs: 0, outputChannelCount: [2],
            processorOptions: { report: !!window.MOXU_BENCH } });
        node.port.onmessage = function (e) {
          if (e.data.seq)
            heard(context, e.data.seq, e.data.at);
          else
            state.underruns = e.data.underruns;
        };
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
        return resumed.then(function () {
          return {
            context: context,
            send: function (chunk) { node.port.postMessage(chunk, [chunk.buffer]); },
            clear: function () { node.port.postMessage('clear'); }
          };
        });
      }, function () { return scriptSound(context, resumed); });
    }
    return scriptSound(context, resumed);
  }

  /* For the benchmark: when chunk `seq` (frame seq's sound) reached the
   * speakers, in performance.now() time. */
  function heard(context, seq, at) {
    if (!state.heardTimes || !context.getOutputTimestamp)
      return;
    /* The output's own clock pair: the sample frame at the speakers now,
     * and when that is. */
    var stamp = context.getOutputTimestamp();
    state.heardTimes[seq] = stamp.performanceTime + (at - stamp.contextTime) * 1000;
  }

  /* Where there is no AudioWorklet: the same queue on the page's thread. */
  function scriptSound(context, resumed) {
    if (!context.createScriptProcessor)
      return Promise.resolve(null);
    var queue = new SoundQueue(context.sampleRate);
    var node = context.createScriptProcessor(1024, 0, 2);
    node.onaudioprocess = function (e) {
      queue.fill(e.outputBuffer.getChannelData(0), e.outputBuffer.getChannelData(1));
      state.underruns = queue.underruns;
    };
    node.connect(context.destination);
    state.sound = 'script';
    return resumed.then(function () {
      return {
        context: context,
        send: function (chunk) { queue.add(chunk); },
        clear: function () { queue.clear(); }
      };
    });
  }

  /* Picture and sound stop and go together: a hidden page gets no
   * animation frames, so the program sleeps; the sound waits with it. */
  document.addEventListener('visibilitychange', function () {
    if (state.phase !== 'running')
      return;
    var ends = function (what) {
      return { frame: state.frame, chunks: state.chunks,
               sound: audio ? audio.context.state : 'none', what: what };
    };
    if (document.hidden) {
      state.hidden = { from: ends('hidden') };
      if (audio && audio.context.suspend)
        audio.context.suspend().then(function () {
          if (state.hidden && !state.hidden.to)
            state.hidden.suspended = ends('suspended');
        }, function () {});
    }
    else {
      if (state.hidden)
        state.hidden.to = ends('shown');
      /* The sound goes on with the next frame, not before it. */
      resumeWithFrame = true;
    }
  });
  var resumeWithFrame = false;

  /* ---- the program ---- */

  var dataBytes = null;            /* the datafile, or null where it could not be read */
  var program = null;              /* the module instance, instantiated, not yet run */
  var printed = '';
  var wokeAt = 0;                  /* performance.now() of the program's last wake-up */

  function readData() {
    var embedded = document.getElementById('moxu-data');
    if (embedded) {
      var text = atob(embedded.textContent.replace(/\s+/g, ''));
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++)
        bytes[i] = text.charCodeAt(i);
      return Promise.resolve(bytes);
    }
    /* A file that is not there is the program's to report, as on the
     * desktop: it then finds no moxu_data.dat. */
    return fetch('moxu_data.dat').then(function (response) {
      return response.ok ? response.arrayBuffer().then(function (b) { return new Uint8Array(b); })
                         : null;
    }).catch(function () { return null; });
  }

  var hooks = {
    retrace: function (wake) {
      if (wokeAt)
        state.busy += performance.now() - wokeAt;
      requestAnimationFrame(function (t) {
        noteRetrace(t);
        wokeAt = performance.now();
        state.wakes++;
        wake(t);
      });
    },
    retraceTimes: function () { return retraceTimes; },
    canvasSize: function () { return [canvas.width, canvas.height]; },
    place: function (x, y, w, h) {
      if (x !== place[0] || y !== place[1] || w !== place[2] || h !== place[3]) {
        place = [x, y, w, h];
        paint.fillStyle = '#000';
        paint.fillRect(0, 0, canvas.width, canvas.height);
      }
    },
    present: function (pixels, number, retraces) {
      state.frame = number;
      if (state.log)
        state.log.push([number, retraces, pixels ? 1 : 0]);
      if (!pixels)
        return;
      for (var i = 0; i < 640 * 480; i++)
        framePixels[i] = rgba[pixels[i]];
      framePaint.putImageData(frameImage, 0, 0);
      paint.imageSmoothingEnabled = false;
      paint.drawImage(frame, 0, 0, 640, 480, place[0], place[1], place[2], place[3]);
      if (!state.shownFrames)
        state.firstFrameAt = performance.now();
      if (state.paintTimes)
        state.paintTimes[number] = performance.now();
      state.shown = number;
      state.shownFrames++;
    },
    nextKey: function () { return keys.length ? keys.shift() : -1; },
    message: function (text) {
      document.getElementById('message').textContent = text;
      show('message', true);
    },
    audioOpen: function () { return !!audio; },
    audioChunk: function (samples) {
      state.chunks++;
      if (resumeWithFrame && !document.hidden) {
        resumeWithFrame = false;
        audio.context.resume().catch(function () {});
      }
      audio.send(new Int16Array(samples));
    }
  };

  function instantiate() {
    printed = '';
    return createMoxu({
      moxu: hooks,
      noInitialRun: true,
      print: function (text) { printed += text; },
      printErr: function (text) { console.warn(text); },
      onExit: finished,
      preRun: [function (module) {
        if (dataBytes)
          module.FS.writeFile('moxu_data.dat', dataBytes);
      }],
      onAbort: function (what) { failed('The demo stopped: ' + what); }
    });
  }

  /* The end, as on the desktop, where the screen goes back to text mode:
   * the picture goes, the page's line stands on black. */
  function blank() {
    state.shownFrames = 0;
    repaint();
    keepScreenOn(false);
  }

  function failed(text) {
    state.phase = 'failed';
    blank();
    show('invite', false);
    show('controls', false);
    hooks.message(text);
  }

  function finished(status) {
    if (state.phase !== 'running')
      return;
    state.phase = status === 0 ? 'ended' : 'failed';
    show('controls', false);
    blank();
    if (audio)
      audio.clear();
    if (status === 0) {
      document.getElementById('closing').textContent = printed;
      show('end', true);
    }
    else if (document.getElementById('message').style.display === 'none') {
      hooks.message('The demo could not start (status ' + status + ')');
    }
    program = null;
    instantiate().then(function (m) {
      program = m;
      if (againWanted && state.phase === 'ended')
        playAgain();
    }, function (e) { failed('The demo could not load: ' + e); });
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

  function run() {
    keepScreenOn(true);
    state.phase = 'running';
    state.frame = state.shown = state.shownFrames = state.chunks = 0;
    state.busy = state.wakes = 0;
    wokeAt = 0;
    show('invite', false);
    show('end', false);
    show('controls', true);
    if (audio && audio.context.resume)
      audio.context.resume().catch(function () {});
    /* main() sleeps in every frame (Asyncify): its end, and its status,
     * come as a promise; then the program exits with that status, as the
     * C runtime would, which flushes the closing line (it has no line end)
     * and calls onExit. */
    var running = program;
    var ended;
    try {
      ended = Promise.resolve(running.ccall('main', 'number', ['number', 'number'], [0, 0],
                                            { async: true }));
    } catch (e) {
      ended = Promise.reject(e);
    }
    ended.then(function (status) {
      try {
        running._exit(status);
      } catch (e) {
        if (!(e && e.name === 'ExitStatus'))
          throw e;
      }
    }).catch(function (e) {
      failed('The demo stopped: ' + e);
    });
  }

  var starting = false;
  function start() {
    if (starting || state.phase !== 'ready')
      return;
    starting = true;
    state.startedAt = performance.now();
    var sound = audio ? Promise.resolve(audio) : openSound().catch(function () { return null; });
    sound.then(function (a) {
      audio = a;
      state.soundOpenedAt = performance.now();
      starting = false;
      run();
    });
  }

  canvas.addEventListener('click', function () { start(); });
  document.getElementById('invite').addEventListener('click', function () { start(); });
  var againWanted = false;
  function playAgain() {
    againWanted = false;
    state.startedAt = performance.now();
    state.firstFrameAt = 0;
    run();
  }
  document.getElementById('again').addEventListener('click', function (e) {
    e.stopPropagation();
    if (state.phase !== 'ended')
      return;
    if (program)
      playAgain();
    else
      againWanted = true;      /* the fresh instance is still being made */
  });

  readData().then(function (bytes) {
    dataBytes = bytes;
    return instantiate();
  }).then(function (m) {
    program = m;
    state.phase = 'ready';
    document.getElementById('invite').classList.add('ready');
  }, function (e) {
    failed('The demo could not load: ' + e);
  });
})();
