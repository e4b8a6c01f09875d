/* moxu_output.js - the page's sound output: the queue the program's sound
 * is put on and the player that plays it, in an AudioWorklet (or in a
 * ScriptProcessor on the page's thread where there is none).
 *
 * The program (sound.cpp) makes the sound: one chunk a presented frame,
 * resampled to the output's rate by the sound clock (src/rules/sound_clock.h),
 * which keeps the queue at its target from the level it is told.  This side
 * only plays what it is handed, by the queue's rule (sound_ring_take there,
 * written again here in the worklet's language; tests/sound_clock/worklet_rule.js
 * runs both on the same puts and takes):
 *   - while playing, a take leaves FADE (128) frames behind; a take that
 *     cannot (no chunk came: the page's thread stalled, the page is hidden)
 *     fades out over the last FADE frames there are, plays them to the
 *     end, and the player pauses;
 *   - paused, it plays silence until a take can be served whole with the
 *     reserve left, then fades in;
 *   - held (the page's pause: no frame comes, and the picture stands), what
 *     plays fades out over the next FADE frames and the player pauses
 *     with the rest kept; let go, it fades in from there, so the sound goes
 *     on from the frame the picture goes on from.
 * The level the program is told is the queue's plain length, frames put and
 * not yet taken; the sound clock puts the silence that brings a chunk back
 * on time before the first chunk after a pause, so the sound picks up in
 * step with the frames.
 *
 * A flush (the page's end, a seek, held or not) drops what is queued: what plays fades
 * out over FADE frames (or what there is before the flush's mark), the rest
 * up to the mark is skipped, and the player waits paused for what comes
 * after it.  The queue's length counts from the mark at once.
 *
 * MoxuOutput = { Ring, Player, FADE, RING, source }, the same code in the
 * page, in the worklet (`source`, this whole function, run there: it
 * registers the processors "moxu-out" and "moxu-tap") and under node (the
 * tests).
 *
 * The ring: s16 stereo sample frames after a head of ten 32-bit counters
 * (frame counts run on and wrap as 32-bit integers):
 *   [0] written (the page's), [1] read (the player's), [2] the flush's mark
 *   (the written count at the last flush), [3] pauses (the player's: takes
 *   that faded out for want of sound), [4] the player's state, [5] the
 *   most it takes at once, [6] the bursts it has measured that on, [7]
 *   times the output itself stood still (no fill for twice the time of its
 *   largest burst, 20 ms at least: the engine's audio thread or its
 *   device held up), which the tests tell from a gap of the page's own,
 *   [8] held (the page's: 1 while the demo is paused), [9] the break (the
 *   written count where the sound clock resumed: what plays before it
 *   fades out at its end, as if the queue ended there).
 *
 * What it takes at once: an engine renders its blocks of 128 frames in
 * bursts, several back to back as its device asks (Chromium here: 3 or 4
 * every 10 ms; Firefox on PulseAudio: 6 or 7 every 19 ms; WebKitGTK: one
 * at a time, or 9 to 13 at once), which to the queue is one take of them
 * all.  The player times its fills (a fill within 1.5 ms of the one
 * before is of the same burst), and says the third largest burst of the
 * last 256 (never less than it said before): the sound clock keeps that
 * much more in the queue (sound_clock_block()), so a burst never finds it
 * short.  The page hands the output nothing until it has measured eight.
 * Over a SharedArrayBuffer the page writes and the worklet reads; without
 * one the worklet keeps a ring of its own, filled from the page's messages.
 */
var MoxuOutput = (function output() {
  'use strict';
  var FADE = 128;                  /* frames a pause fades out (and a resume in) over */
  var RING = 32768;                /* the ring's sample frames (a power of two) */
  var HEAD = 10;
  var PAUSED = 0, PLAYING = 1, FADING = 2;
  var BURST_MS = 1.5;              /* fills closer than this are one burst */
  var BURSTS = 256;                /* the bursts the largest is taken from */

  function Ring(buffer) {
    this.head = new Int32Array(buffer, 0, HEAD);
    this.data = new Int16Array(buffer, 4 * HEAD, 2 * RING);
  }
  Ring.bytes = 4 * HEAD + 4 * RING;
  /* The page's side: as many frames as there is room for (all of them:
   * the sound clock keeps the queue far below the ring's size). */
  Ring.prototype.write = function (samples) {
    var head = this.head, w = Atomics.load(head, 0);
    var room = RING - ((w - Atomics.load(head, 1)) | 0);
    var n = Math.min(samples.length >> 1, room), at = w & (RING - 1);
    var first = Math.min(n, RING - at);
    this.data.set(samples.subarray(0, 2 * first), 2 * at);
    if (first < n)
      this.data.set(samples.subarray(2 * first, 2 * n), 0);
    Atomics.store(head, 0, (w + n) | 0);
    return n;
  };
  /* Frames put and not yet played, from the flush's mark on. */
  Ring.prototype.queued = function () {
    var head = this.head, w = Atomics.load(head, 0), r = Atomics.load(head, 1);
    var mark = Atomics.load(head, 2);
    if (((mark - r) | 0) > 0)
      r = mark;
    return (w - r) | 0;
  };
  Ring.prototype.flush = function () {
    Atomics.store(this.head, 2, Atomics.load(this.head, 0));
  };
  /* What is written next starts a run of its own: what plays before it
   * fades out at its end (sound_ring_break). */
  Ring.prototype.brk = function () {
    Atomics.store(this.head, 9, Atomics.load(this.head, 0));
  };

  /* The demo paused (on) or going on: held, what plays fades out and what
   * waits stays, to fade in from where it stopped once let go. */
  Ring.prototype.hold = function (on) {
    Atomics.store(this.head, 8, on ? 1 : 0);
  };

  /* The player: fill(left, right) plays the next left.length frames. */
  function Player(ring, rate) {
    this.ring = ring;
    this.rate = rate || 44100;
    this.state = PAUSED;
    this.fadeEnd = 0;              /* FADING: the frame the fade-out ends at */
    this.fadeIn = 0;               /* PLAYING: frames still to fade in */
    this.pauses = 0;
    this.mark = Atomics.load(ring.head, 2);
    this.skipTo = null;            /* a flush: where to go on from once faded out */
    this.lastFill = -Infinity;     /* ms of the last fill */
    this.burst = 0;                /* frames of the burst under way */
    this.bursts = [];              /* the last BURSTS bursts, frames */
    this.most = 0;                 /* what it takes at once, as said */
    this.stalls = 0;               /* times the output stood still */
  }
  /* A fill at `now` ms of n frames: the bursts. */
  Player.prototype.time = function (now, n) {
    if (now - this.lastFill > Math.max(20, 2000 * this.most / this.rate)) {
      this.stalls++;
      this.ring.head[7] = this.stalls;
    }
    if (now - this.lastFill >= BURST_MS && this.burst > 0) {
      this.bursts.push(this.burst);
      if (this.bursts.length > BURSTS)
        this.bursts.shift();
      var sorted = this.bursts.slice().sort(function (a, b) { return b - a; });
      this.most = Math.max(this.most, sorted[Math.min(2, sorted.length - 1)]);
      this.ring.head[5] = this.most;
      this.ring.head[6] = Math.min(this.ring.head[6] + 1, 1 << 30);
      this.burst = 0;
    }
    this.burst += n;
    this.lastFill = now;
  };
  Player.PAUSED = PAUSED;
  Player.PLAYING = PLAYING;
  Player.FADING = FADING;
  /* Returns the frames taken from the ring (the rest of the block is
   * silence), as sound_ring_take does; now: the fill's time in ms, for
   * the bursts (none: not timed). */
  Player.prototype.fill = function (left, right, now) {
    var head = this.ring.head, data = this.ring.data, n = left.length;
    if (now !== undefined)
      this.time(now, n);
    var w = Atomics.load(head, 0), rd = Atomics.load(head, 1);
    var mark = Atomics.load(head, 2);
    if (mark !== this.mark) {
      this.mark = mark;
      var before = (mark - rd) | 0;
      if (before > 0) {
        if (this.state === PAUSED) {
          rd = mark;
        }
        else {
          /* What plays fades out over what is left before the mark, FADE
           * frames at most (a fade already under way goes on as it was). */
          var end = (rd + Math.min(FADE, before, (w - rd) | 0)) | 0;
          if (this.state !== FADING || ((end - this.fadeEnd) | 0) < 0)
            this.fadeEnd = end;
          this.state = FADING;
          this.skipTo = mark;
        }
      }
    }
    var held = (w - rd) | 0;
    var holding = Atomics.load(head, 8) !== 0;
    /* The sound playing ends where the queue does, or at a break before. */
    var brk = (Atomics.load(head, 9) - rd) | 0;
    var run = brk > 0 && brk < held ? brk : held;
    if (this.state === PLAYING && holding) {
      this.state = FADING;
      this.fadeEnd = (rd + Math.min(FADE, run)) | 0;
    }
    else if (this.state === PLAYING && run < n + FADE) {
      this.state = FADING;
      this.fadeEnd = (rd + run) | 0;
      this.pauses++;
    }
    else if (this.state === PAUSED && !holding && held >= n + FADE) {
      this.state = PLAYING;
      this.fadeIn = FADE;
    }
    var k = 0;
    if (this.state === PLAYING)
      k = n;
    else if (this.state === FADING)
      k = Math.min((this.fadeEnd - rd) | 0, n);
    for (var i = 0; i < k; i++) {
      var f = (rd + i) | 0, at = 2 * (f & (RING - 1)), gain = 1;
      var toEnd = (this.fadeEnd - f) | 0;
      if (this.state === FADING && toEnd <= FADE)
        gain = toEnd / (FADE + 1);
      else if (this.fadeIn > 0) {
        gain = (FADE - this.fadeIn + 1) / (FADE + 1);
        this.fadeIn--;
      }
      left[i] = data[at] * gain / 32768;
      right[i] = data[at + 1] * gain / 32768;
    }
    for (i = k; i < n; i++)
      left[i] = right[i] = 0;
    rd = (rd + k) | 0;
    if (this.state === FADING && rd === this.fadeEnd) {
      this.state = PAUSED;
      if (this.skipTo !== null && ((this.skipTo - rd) | 0) > 0)
        rd = this.skipTo;
      this.skipTo = null;
    }
    Atomics.store(head, 1, rd);
    head[3] = this.pauses;
    head[4] = this.state;
    return k;
  };

  var self = { Ring: Ring, Player: Player, FADE: FADE, RING: RING, BURST_MS: BURST_MS,
               source: 'var MoxuOutput = (' + output.toString() + ')();\n' };
  if (typeof registerProcessor !== 'function')
    return self;

  /* ---- in the worklet ---- */

  /* The fills' clock: performance.now() where the worklet has it. */
  var clock = typeof performance === 'object' && performance.now ? function () { return performance.now(); }
                                                                  : function () { return Date.now(); };

  /* The output node: over the page's ring, or over one of its own that the
   * page's messages fill (chunks, "flush", "hold", "play").  By
   * messages it says where it has read to every eight blocks and whenever
   * its state changes:
   * { read, state, fadeEnd, at } (at: the context's time after the block),
   * from which the page reckons on by the context's clock. */
  class MoxuOut extends AudioWorkletProcessor {
    constructor(options) {
      super();
      var o = options.processorOptions || {};
      this.ring = new Ring(o.ring || new ArrayBuffer(Ring.bytes));
      this.player = new Player(this.ring, sampleRate);
      this.messages = !o.ring;
      this.report = o.report;
      this.blocks = 0;
      this.port.onmessage = (e) => {
        if (e.data === 'flush')
          this.ring.flush();
        else if (e.data === 'hold' || e.data === 'play')
          this.ring.hold(e.data === 'hold');
        else if (e.data === 'break')
          this.ring.brk();
        else
          this.ring.write(e.data);
      };
    }
    process(inputs, outputs) {
      var out = outputs[0], p = this.player, from = this.ring.head[1];
      var state = p.state, mark = p.mark;
      var most = p.most;
      p.fill(out[0], out[1] || out[0], clock());
      var to = this.ring.head[1];
      if (this.messages && ((++this.blocks & 7) === 0 || p.state !== state || p.mark !== mark ||
                            p.most !== most))
        this.port.postMessage({ read: to, state: p.state, fadeEnd: p.fadeEnd, pauses: p.pauses,
                                most: p.most, bursts: this.ring.head[6], stalls: p.stalls,
                                at: currentTime + out[0].length / sampleRate });
      if (this.report && to !== from)
        this.port.postMessage({ from: from, to: to, at: currentTime });
      return true;
    }
  }
  registerProcessor('moxu-out', MoxuOut);

  /* The tests' tap: what really left the output node, as s16, in batches
   * of 2048 sample frames (a message a block would load the page's thread
   * of a slow engine). */
  class MoxuTap extends AudioWorkletProcessor {
    constructor() {
      super();
      this.s = new Int16Array(4096);
      this.n = 0;
    }
    process(inputs, outputs) {
      var input = inputs[0];
      if (input.length >= 2) {
        var n = input[0].length, s = this.s;
        for (var i = 0; i < n; i++) {
          s[2 * this.n] = Math.round(input[0][i] * 32768);
          s[2 * this.n + 1] = Math.round(input[1][i] * 32768);
          if (++this.n === 2048) {
            this.port.postMessage(s, [s.buffer]);
            this.s = s = new Int16Array(4096);
            this.n = 0;
          }
        }
      }
      for (var c = 0; c < outputs[0].length; c++)
        outputs[0][c].fill(0);
      return true;
    }
  }
  registerProcessor('moxu-tap', MoxuTap);
  return self;
})();
