/* frames.js - what the browser tests and the benchmark know of the
 * picture and the sound: the capture's frames (a hash of each) and mix,
 * the picture found in a screenshot, the page's placement rule, and the
 * sound a tap heard walked through the mix.
 */
'use strict';
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const atExit = require('./drivers').atExit;

const FRAME_BYTES = 640 * 480 * 2;

/* Runs the desktop's moxu-capture for the first `frames` frames: a hash of
 * every frame (hash -> frame numbers, from 1), the whole mix, and the hash
 * of a black frame. */
function runCapture(capture, data, work, frames) {
  return new Promise(function (resolve, reject) {
    const audioPath = path.join(work, 'capture-' + frames + '.s16');
    const statusPath = path.join(work, 'capture-' + frames + '.status');
    /* The video through a real pipe (node's own are sockets, which
     * /dev/fd/N cannot open), ending when the capture ends however it
     * ends. */
    const child = childProcess.spawn('sh', ['-c',
      '( "$0" 3>&1 >/dev/null; echo "$?" > "$1" ) | cat', capture, statusPath], {
      cwd: path.dirname(data),
      env: Object.assign({}, process.env, {
        MOXU_CAPTURE_VIDEO: '/dev/fd/3',
        MOXU_CAPTURE_AUDIO: audioPath,
        MOXU_CAPTURE_ESCAPE_AT: String(frames + 1)
      }),
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true
    });
    atExit(function () { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } });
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
      resolve({ hashes: hashes, audio: fs.readFileSync(audioPath), frames: count,
                black: crypto.createHash('sha1').update(Buffer.alloc(FRAME_BYTES)).digest('hex') });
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

/* The page's rule for a viewport of device pixels: the largest whole
 * factor, centred, unless that leaves the picture under 85 % of the side
 * that limits it; then the largest rectangle of its shape, centred, blown
 * up first by the smallest whole factor that covers it. */
function expectedRect(w, h) {
  const k = Math.min(Math.floor(w / 640), Math.floor(h / 480));
  let fw, fh;
  if (h * 640 / 480 <= w) {
    fh = h;
    fw = Math.floor(h * 640 / 480);
  }
  else {
    fw = w;
    fh = Math.floor(w * 480 / 640);
  }
  const part = fw === w ? 640 * k / w : 480 * k / h;
  if (k >= 1 && part >= 0.85)
    return { x: Math.floor((w - 640 * k) / 2), y: Math.floor((h - 480 * k) / 2), w: 640 * k, h: 480 * k, sharp: 0 };
  return { x: Math.floor((w - fw) / 2), y: Math.floor((h - fh) / 2), w: fw, h: fh, sharp: Math.ceil(fw / 640) };
}

/* The tap's stream, as one buffer of s16 stereo, fetched a piece at a
 * time (a WebDriver's script result of megabytes may not come back). */
async function tapped(page) {
  const total = await page.evaluate(function () {
    let n = 0;
    for (const b of window.moxuTap) n += b.length;
    const all = window.moxuTapAll = new Int16Array(n);
    let o = 0;
    for (const b of window.moxuTap) { all.set(b, o); o += b.length; }
    return all.byteLength;
  });
  const PIECE = 1 << 20;
  const pieces = [];
  for (let at = 0; at < total; at += PIECE)
    pieces.push(Buffer.from(await page.evaluate(function (from, size) {
      const bytes = new Uint8Array(window.moxuTapAll.buffer, from, Math.min(size, window.moxuTapAll.byteLength - from));
      let s = '';
      for (let i = 0; i < bytes.length; i += 8192)
        s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
      return btoa(s);
    }, at, PIECE), 'base64'));
  return Buffer.concat(pieces);
}

/* Where in the mix each run of four sample frames stands: a chained hash
 * table over its sample frames (made once a mix), so that a probe is found
 * without a scan of the whole mix. */
const HASH_BITS = 22;
function hashAt(buffer, byte) {
  let h = 2166136261;
  for (let k = 0; k < 16; k += 4)
    h = Math.imul(h ^ buffer.readUInt32LE(byte + k), 16777619);
  return (h >>> (32 - HASH_BITS)) & ((1 << HASH_BITS) - 1);
}
function mixIndex(mix) {
  if (mix.moxuIndex)
    return mix.moxuIndex;
  const n = Math.max(0, (mix.length >> 2) - 3);
  const heads = new Int32Array(1 << HASH_BITS).fill(-1), next = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const h = hashAt(mix, 4 * i);
    next[i] = heads[h];
    heads[h] = i;
  }
  mix.moxuIndex = { heads: heads, next: next };
  return mix.moxuIndex;
}
/* The first sample frame at or after `from` (bytes) where the probe is
 * in the mix, whole; -1: none. */
function findProbe(mix, probe, from) {
  const index = mixIndex(mix);
  let best = -1;
  for (let i = index.heads[hashAt(probe, 0)]; i >= 0; i = index.next[i])
    if (4 * i >= from && (best < 0 || i < best) && 4 * i + probe.length <= mix.length &&
        mix.compare(probe, 0, probe.length, 4 * i, 4 * i + probe.length) === 0)
      best = i;
  return best < 0 ? -1 : 4 * best;
}

/* Walk the tap (the moment's and the seeks' checks, the benchmark's):
 * skip silence; a stretch of sound is found in the mix at
 * or after the last one's end (anywhere in it, with `jumps`: the demo was
 * sent back) and followed byte for byte as far as it goes.  Each stretch
 * is kept as [where in the tap, where in the mix, its length], in sample
 * frames; starts are its places in the mix. */
function walkTap(tap, mix, jumps) {
  const PROBE = 1024;              /* bytes: 256 sample frames */
  let at = 0, from = 0, matched = 0, unmatched = 0, inOrder = true, last = -1;
  const starts = [], stretches = [];
  const isSilent = function (i) { return tap.readUInt32LE(i) === 0; };
  while (at + PROBE <= tap.length) {
    if (isSilent(at)) { at += 4; continue; }
    const probe = tap.subarray(at, at + PROBE);
    let found = findProbe(mix, probe, from);
    if (found < 0 && jumps)
      found = findProbe(mix, probe, 0);
    if (found < 0) {
      unmatched += 4;
      at += 4;
      continue;
    }
    let n = 0;
    while (at + n < tap.length && found + n < mix.length && tap[at + n] === mix[found + n])
      n++;
    n -= n % 4;
    if (found < last)
      inOrder = false;
    starts.push(found / 4);
    stretches.push([at / 4, found / 4, n / 4]);
    last = found + n;
    from = found + n;
    matched += n;
    at += n;
  }
  return { matched: matched / 4, unmatched: unmatched / 4, inOrder: inOrder, starts: starts,
           stretches: stretches };
}

/* The first sample frame at or after `from` where the mix is not silent. */
function firstSound(mix, from) {
  for (let i = from; 4 * i + 4 <= mix.length; i++)
    if (mix.readUInt32LE(4 * i) !== 0)
      return i;
  return -1;
}

/* Where in the mix (sample frames) the tap's sample frame `at` was, by
 * the stretch it falls in; -1 where it is silence or no stretch. */
function mixAt(walk, at) {
  for (const s of walk.stretches)
    if (at >= s[0] && at < s[0] + s[2])
      return s[1] + at - s[0];
  return -1;
}

/* ---- the sound against the mix, by correlation ---- */

const LINEUP = path.join(__dirname, '..', '..', 'harness', 'lineup.py');

/* Where the capture's chunks of frames 1, 1 + every, ... land in the tap
 * (s16 stereo at `rate`), and the tap's silent runs with how much of the
 * mix sounds where they stand (tests/harness/lineup.py); clock: the page's
 * log of the chunks it handed (moxuState.clock), when each frame showed. */
function lineUp(tap, rate, mix, work, every, clock) {
  const dir = fs.mkdtempSync(path.join(work, 'lineup-'));
  try {
    const times = {};
    for (const c of clock || [])
      times[c[0]] = c[1];
    fs.writeFileSync(path.join(dir, 'tap.s16'), tap);
    fs.writeFileSync(path.join(dir, 'mix.s16'), mix);
    fs.writeFileSync(path.join(dir, 'times.json'), JSON.stringify(times));
    childProcess.execFileSync('python3', [LINEUP, '--tap', path.join(dir, 'tap.s16'), '--rate', String(rate),
      '--mix', path.join(dir, 'mix.s16'), '--every', String(every || 10), '--times', path.join(dir, 'times.json'),
      '--out', path.join(dir, 'out.json')], { stdio: ['ignore', 'inherit', 'inherit'] });
    return JSON.parse(fs.readFileSync(path.join(dir, 'out.json'), 'utf8'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/* Each [frame, near] of `list`: where the capture's chunk of that frame
 * matches the tap best near `near` (the tap's sample frames at 44100,
 * within `within` of it: a quarter of a second unless told),
 * however alike the mix is elsewhere (a looping sound), and how well
 * (tests/harness/lineup.py --probe): [{ frame, at, score, loud }]. */
function probe(tap, rate, mix, work, list, within) {
  if (!list.length)
    return [];
  const dir = fs.mkdtempSync(path.join(work, 'probe-'));
  try {
    fs.writeFileSync(path.join(dir, 'tap.s16'), tap);
    fs.writeFileSync(path.join(dir, 'mix.s16'), mix);
    childProcess.execFileSync('python3', [LINEUP, '--tap', path.join(dir, 'tap.s16'), '--rate', String(rate),
      '--mix', path.join(dir, 'mix.s16'), '--probe', list.map(function (p) { return p[0]; }).join(','),
      '--near', list.map(function (p) { return Math.round(p[1]); }).join(','),
      '--within', String(Math.round(within || 11025)), '--out', path.join(dir, 'out.json')],
      { stdio: ['ignore', 'inherit', 'inherit'] });
    return JSON.parse(fs.readFileSync(path.join(dir, 'out.json'), 'utf8')).probes.map(function (p) {
      return { frame: p[0], at: p[1], score: p[2], loud: p[3] };
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/* A least-squares line y = a + b x. */
function fitLine(xs, ys) {
  const n = xs.length;
  let mx = 0, my = 0;
  for (let i = 0; i < n; i++) { mx += xs[i] / n; my += ys[i] / n; }
  let sxy = 0, sxx = 0;
  for (let i = 0; i < n; i++) { sxy += (xs[i] - mx) * (ys[i] - my); sxx += (xs[i] - mx) * (xs[i] - mx); }
  const b = sxx > 0 ? sxy / sxx : 0;
  return { a: my - b * mx, b: b };
}

/* The sound against its frames, from the page's log of the chunks it
 * handed (moxuState.clock: [frame, performance.now(), ...]) and where the
 * lineup found them in the tap: the chunks found, each one's offset from
 * the line that the chunks `fitted(frame)` make between when a chunk was
 * handed and where it was heard (ms: positive, heard later than the line
 * says), in the tap's order or not; a chunk's sound lands where its frame
 * was shown, give or take the offsets. */
function soundAgainstFrames(found, clock, fitted) {
  const handed = new Map();
  for (const c of clock)
    handed.set(c[0], c[1]);
  const points = found.filter(function (f) { return handed.has(f[0]); })
    .map(function (f) { return { frame: f[0], at: f[1], t: handed.get(f[0]) }; });
  const fit = points.filter(function (p) { return fitted(p.frame); });
  const line = fitLine(fit.map(function (p) { return p.t; }), fit.map(function (p) { return p.at; }));
  let inOrder = true;
  for (let i = 1; i < points.length; i++)
    if (points[i].at <= points[i - 1].at)
      inOrder = false;
  for (const p of points)
    p.offset = (p.at - (line.a + line.b * p.t)) / line.b;
  return { points: points, line: line, inOrder: inOrder, fitted: fit.length };
}

module.exports = { runCapture: runCapture, decodePng: decodePng, pictureOf: pictureOf,
                   expectedRect: expectedRect, tapped: tapped, walkTap: walkTap, mixAt: mixAt,
                   firstSound: firstSound, lineUp: lineUp, probe: probe, fitLine: fitLine,
                   soundAgainstFrames: soundAgainstFrames };
