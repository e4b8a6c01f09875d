#!/usr/bin/env node
/* worklet_rule.js --script ring_script --output moxu_output.js
 *
 * The page's player (src/web/moxu_output.js, the AudioWorklet's, written in
 * JavaScript) against the queue's rule in C++ (sound_ring_take of
 * src/rules/sound_clock.h, through ring_script): the same puts and takes,
 * drawn at random (puts of a chunk or a few, takes of a quantum or a
 * ScriptProcessor's buffer, stalls with no puts), give the same frames taken,
 * the same state and the same pauses, and the same samples (the player's
 * are floats: to the same 16-bit sample, within one where a fade scales
 * them).  Then what only the page has: a flush (while playing, while
 * paused, during a fade), a hold (the demo paused), and the bursts it
 * times.  MOXU_TEST_SEED=N draws
 * the same scripts again.
 */
'use strict';
const childProcess = require('child_process');
const fs = require('fs');

const args = {};
for (let i = 2; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const MoxuOutput = new Function(fs.readFileSync(args.output, 'utf8') + '\nreturn MoxuOutput;')();
const Ring = MoxuOutput.Ring, Player = MoxuOutput.Player, FADE = MoxuOutput.FADE;

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok)
    failures.push(what);
  return ok;
}

function pattern(f, ch) {
  return (f * (ch ? 104729 : 7919)) % 65536 - 32768;
}

/* A queue and its player, fed as ring_script feeds its own. */
function Queue() {
  this.ring = new Ring(new ArrayBuffer(Ring.bytes));
  this.player = new Player(this.ring);
  this.made = 0;
}
Queue.prototype.put = function (n) {
  const frames = new Int16Array(2 * n);
  for (let i = 0; i < n; i++) {
    frames[2 * i] = pattern(this.made + i, 0);
    frames[2 * i + 1] = pattern(this.made + i, 1);
  }
  this.made += this.ring.write(frames);
};
Queue.prototype.take = function (n, now) {
  const left = new Float32Array(n), right = new Float32Array(n);
  const k = this.player.fill(left, right, now);
  const out = new Int16Array(2 * n);
  for (let i = 0; i < n; i++) {
    out[2 * i] = Math.round(left[i] * 32768);
    out[2 * i + 1] = Math.round(right[i] * 32768);
  }
  return { k: k, state: this.player.state, pauses: this.player.pauses, out: out };
};

/* ---- against the C++ rule ---- */

function random(seed) {
  let s = seed >>> 0;
  return function () {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/* A script: a program that puts a chunk or so at a time, sometimes after
 * a break (a resume's: what plays fades out before it), and sometimes
 * stalls, an output that takes a quantum (or 1024 frames) at a time,
 * sometimes several at once. */
function script(seed, take) {
  const r = random(seed), ops = [];
  const puts = take === 128 ? 0.08 : 0.5;       /* about as much put as taken */
  for (let step = 0; step < 2000; step++) {
    const x = r();
    if (x < 0.02) {
      for (let i = 0, n = 1 + Math.floor(r() * 40); i < n; i++)
        ops.push(['take', take]);                        /* a stall */
    }
    else if (x < 0.02 + puts) {
      if (r() < 0.05)
        ops.push(['break', 0]);
      ops.push(['put', Math.floor(r() < 0.1 ? r() * 200 : 600 + r() * 1000)]);
    }
    else {
      ops.push(['take', r() < 0.05 ? 256 : take]);
    }
  }
  return ops;
}

function againstCpp(seed, take) {
  const ops = script(seed, take);
  const lines = childProcess.execFileSync(args.script, [], {
    input: ops.map(function (op) { return op.join(' '); }).join('\n') + '\n',
    maxBuffer: 1 << 28
  }).toString().split('\n');
  const q = new Queue();
  let line = 0, takes = 0, faded = 0, worst = 0, wrong = null, states = {};
  for (const op of ops) {
    if (op[0] === 'put') {
      q.put(op[1]);
      continue;
    }
    if (op[0] === 'break') {
      q.ring.brk();
      continue;
    }
    const got = q.take(op[1]);
    const head = lines[line++].split(' ').map(Number);
    takes++;
    states[got.state] = true;
    if (got.k !== head[0] || got.state !== head[1] || got.pauses !== head[2]) {
      wrong = wrong || 'take ' + takes + ': k, state, pauses ' + [got.k, got.state, got.pauses].join(', ') +
        ' against ' + head.join(', ');
    }
    for (let i = 0; i < op[1]; i++) {
      const want = lines[line++].split(' ').map(Number);
      for (let ch = 0; ch < 2; ch++) {
        const d = Math.abs(got.out[2 * i + ch] - want[ch]);
        worst = Math.max(worst, d);
        /* The silence after what was taken is silence exactly. */
        if (d > 1 || (d > 0 && i >= got.k))
          wrong = wrong || 'take ' + takes + ', frame ' + i + ': ' + got.out[2 * i + ch] + ' against ' + want[ch];
        if (d > 0)
          faded++;
      }
    }
  }
  check(!wrong && Object.keys(states).length === 3,
        'seed ' + seed + ': ' + takes + ' takes (mostly of ' + take + ' frames; ' + Object.keys(states).length +
        ' of the 3 states reached, ' + q.player.pauses + ' pauses) as the C++ rule takes them' +
        (wrong ? ': ' + wrong : '') + '; ' + faded + ' samples scaled by a fade off by one at most (' + worst + ')');
}

/* ---- what only the page has ---- */

function flushes() {
  /* Playing: the flush fades out what plays within FADE frames, the rest
   * is skipped, and what comes after the mark plays after a fade-in. */
  let q = new Queue();
  q.put(3000);
  q.take(128);
  q.take(128);
  q.ring.flush();
  check(q.ring.queued() === 0, 'a flush while playing: the queue is empty at once (' + q.ring.queued() + ')');
  const newFrom = q.made;
  q.put(1500);
  check(q.ring.queued() === 1500, 'what comes after the flush is all it counts (' + q.ring.queued() + ')');
  let t = q.take(128);
  let falling = true;
  for (let i = 1; i < t.k; i++)
    if (Math.abs(t.out[2 * i]) > Math.abs(pattern(256 + i, 0)) * (FADE - i) / (FADE + 1) + 1)
      falling = false;
  check(t.k === FADE && falling && Math.abs(t.out[2 * (t.k - 1)]) <= 32768 / (FADE + 1) + 1,
        'it fades out over ' + t.k + ' frames, to nothing');
  t = q.take(128);
  check(t.k === 128 && q.player.state === Player.PLAYING,
        'then the frames after the flush play (' + t.k + ' taken, state ' + q.player.state + ')');
  let fadesIn = Math.abs(t.out[0]) <= 32768 / (FADE + 1) + 1;
  t = q.take(128);
  check(fadesIn && t.out[0] === pattern(newFrom + 128, 0) && q.ring.head[1] === newFrom + 256,
        'faded in, from the first frame after the mark on (' + t.out[0] + ', read ' + q.ring.head[1] + ')');

  /* Paused: nothing to fade, the skip is at once. */
  q = new Queue();
  q.put(200);
  q.take(128);
  q.ring.flush();
  q.put(400);
  t = q.take(128);
  check(t.k === 128 && q.ring.head[1] === 328, 'a flush while paused skips at once (read ' + q.ring.head[1] + ')');

  /* During a fade-out (no chunk came): the fade goes on as it was, it
   * is not begun again. */
  q = new Queue();
  q.put(128 + 128 + 200);
  q.take(128);
  q.take(128);                       /* fades out over the last 200 */
  const before = q.take(100);
  q.ring.flush();
  q.put(1000);
  t = q.take(128);
  check(before.k === 100 && t.k === 100 && Math.abs(t.out[0]) <= Math.abs(pattern(356, 0)) * 100 / (FADE + 1) + 1,
        'a flush during a fade-out ends it as it was (' + before.k + ' then ' + t.k + ' frames)');
}

/* The page's pause (a hold): what plays fades out over FADE frames and
 * nothing more is taken, however long it is held and however much waits;
 * let go, it fades in from the very next frame, so nothing is lost and
 * nothing played twice.  A flush while held drops what waits, and what
 * comes after waits for the hold's end. */
function holds() {
  const fadesOutFrom = function (t, first) {
    for (let i = 0; i < t.k; i++)
      if (Math.abs(t.out[2 * i]) > Math.abs(pattern(first + i, 0)) * (FADE - i) / (FADE + 1) + 1)
        return false;
    return Math.abs(t.out[2 * (t.k - 1)]) <= 32768 / (FADE + 1) + 1;
  };
  let q = new Queue();
  q.put(3000);
  q.take(128);
  q.take(128);
  q.ring.hold(true);
  let t = q.take(128);
  check(t.k === FADE && fadesOutFrom(t, 256), 'held while playing: it fades out over ' + t.k + ' frames, to nothing');
  let taken = 0;
  for (let i = 0; i < 100; i++)
    taken += q.take(128).k;
  q.put(1000);
  taken += q.take(128).k;
  check(taken === 0 && q.player.state === Player.PAUSED && q.ring.queued() === 3000 - 384 + 1000,
        'held, it takes nothing (' + taken + ' over 101 takes, more put) and keeps what waits (' +
        q.ring.queued() + ' frames)');
  q.ring.hold(false);
  t = q.take(128);
  const fadedIn = Math.abs(t.out[0]) <= 32768 / (FADE + 1) + 1 &&
    Math.abs(t.out[2 * 127] - pattern(384 + 127, 0)) <= Math.abs(pattern(384 + 127, 0)) / (FADE + 1) + 1;
  t = q.take(128);
  check(fadedIn && t.out[0] === pattern(384 + 128, 0) && q.player.pauses === 0,
        'let go, it fades in from the frame after the fade-out\'s last (' + t.out[0] + ' at frame ' +
        (384 + 128) + '), and a hold is no pause for want of sound (' + q.player.pauses + ')');

  /* Held during a fade-out for want of sound: the fade goes on as it
   * was, and what comes then waits for the hold's end. */
  q = new Queue();
  q.put(128 + 128 + 200);
  q.take(128);
  q.take(128);
  q.take(128);                       /* fades out over the last 200: 128 of them */
  q.ring.hold(true);
  const ends = [q.take(128).k, q.take(128).k];
  q.put(1000);
  const after = q.take(128).k;
  check(ends[0] === 72 && ends[1] === 0 && after === 0 && q.player.pauses === 1,
        'held during a fade-out: it ends as it was (' + ends.join(' then ') + ' frames), and nothing plays ' +
        'after it while held (' + after + ')');

  /* A flush while held (a seek while paused): what waited goes, and what
   * comes after waits for the hold's end, then fades in. */
  q = new Queue();
  q.put(3000);
  q.take(128);
  q.ring.hold(true);
  q.take(128);
  q.ring.flush();
  const newFrom = q.made;
  q.put(1500);
  const none = q.take(128).k;
  q.ring.hold(false);
  t = q.take(128);
  t = q.take(128);
  check(none === 0 && t.out[0] === pattern(newFrom + 128, 0),
        'a flush while held: nothing plays while held (' + none + '), then the frames after the flush, faded in');
}

function bursts() {
  const q = new Queue();
  q.put(20000);
  let now = 0;
  const burst = function (quanta) {
    for (let i = 0; i < quanta; i++)
      q.take(128, now + i * 0.01);
    now += 10;
  };
  for (let i = 0; i < 10; i++)
    burst(i % 2 ? 3 : 4);
  burst(1);
  check(q.ring.head[5] === 512 && q.ring.head[6] === 10,
        'bursts of 3 and 4 quanta 10 ms apart: it takes ' + q.ring.head[5] + ' at once (' + q.ring.head[6] + ' measured)');
  burst(20);
  burst(20);
  burst(1);
  check(q.ring.head[5] === 512, 'two bursts of 20 do not move it (' + q.ring.head[5] + ')');
  burst(20);
  burst(1);
  check(q.ring.head[5] === 2560, 'a third does (' + q.ring.head[5] + ')');
  for (let i = 0; i < 300; i++)
    burst(1);
  check(q.ring.head[5] === 2560, 'and it never says less (' + q.ring.head[5] + ')');
}

const seed = process.env.MOXU_TEST_SEED ? Number(process.env.MOXU_TEST_SEED) : (Date.now() % 100000);
console.log('seed ' + seed + ' (MOXU_TEST_SEED=' + seed + ' draws the same)');
for (let i = 0; i < 6; i++)
  againstCpp(seed + i, i % 2 ? 1024 : 128);
flushes();
holds();
bursts();
console.log(failures.length ? failures.length + ' case(s) failed' : 'all passed');
process.exit(failures.length ? 1 : 0);
