/* drivers.js - one way to drive the page in the three engines Debian
 * packages, for the browser tests and the benchmark:
 *   chromium  /usr/bin/chromium, headless, puppeteer-core over the DevTools
 *             protocol (its output a fake sound device)
 *   firefox   /usr/bin/firefox-esr, headless, puppeteer-core over WebDriver
 *             BiDi
 *   webkit    WebKitGTK's MiniBrowser through WebKitWebDriver and
 *             python3-selenium (webkit_bridge.py) on an Xvfb of its own;
 *             the device pixel ratio is GDK_SCALE, so a page at another
 *             ratio restarts it
 * Firefox and WebKit play sound through a PulseAudio of the browser's own
 * (a null sink), or, with { sound: 'none' }, find no sound server at all.
 *
 *   const browser = await launch(engine, { work, sound, coarse });
 *   const page = await browser.open(url, { viewport: [w, h], dpr, touch });
 *   await page.evaluate(fn, ...args)      fn's value (a promise's too)
 *   await page.waitFor(fn, arg, what)     until fn(arg) is true
 *   await page.screenshot()               PNG of the viewport, device pixels
 *   await page.click(x, y, count) / tap(x, y) / press(key) / hide() / show()
 *   await page.drag([[x, y], ...])        the mouse pressed, moved and let go
 *   await page.resize(w, h)               the viewport, CSS pixels
 *   page.errors()                         errors the page reported
 *   await page.metrics()                  (Chromium) the DevTools protocol's
 *   await page.cdp(method, params)        (Chromium) a DevTools protocol command
 *   browser.pid                           (Chromium, Firefox) the browser's process
 *   await browser.close()
 * Everything a browser starts (its profile, server, X display) lives in
 * `work` and goes with close() or the process's end.
 *
 * WebKit's window is no narrower than its toolbar (447 CSS pixels at
 * GDK_SCALE 3): a smaller viewport is an iframe of that size at the top
 * left of a page of the server's (moxu-frame.html), and the page's scripts,
 * keys and screenshots are the iframe's.
 *
 * serve(dir, { isolated, site, requests, handler }) is a static server of
 * dir on 127.0.0.1 with the two headers that make the page cross-origin
 * isolated (unless isolated is false); a page it serves with ?before=NAME
 * gets the script registered as NAME by before(NAME, fn) run first, and
 * every page gets the error recorder, so the same settings reach every
 * engine.  site: { dir } serves site.dir as it is at each request (another
 * build), and gets site.stop(), which takes the server off the network
 * (offline); requests gets { name, range } of each request;
 * handler(name, request, response, headers, body) answers a request
 * itself where it returns true.
 */
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const HANG_MS = 120000;          /* any one wait: only a hang takes this long */
const LOOK_MS = 10000;           /* one look of a wait, before it looks again */
const ENGINES = ['chromium', 'firefox', 'webkit'];
const BINARIES = { chromium: '/usr/bin/chromium', firefox: '/usr/bin/firefox-esr',
                   webkit: '/usr/bin/WebKitWebDriver' };

let puppeteer = null;
function setModules(dir) {
  puppeteer = require(path.resolve(dir, 'node_modules', 'puppeteer-core'));
}

/* Killed or removed when the process ends: at its exit, on a stop signal,
 * and (through with_parent.py) when it is killed outright. */
const cleanups = [];
function atExit(f) {
  cleanups.push(f);
  return f;
}
function cleanupAll() {
  while (cleanups.length) {
    try { cleanups.pop()(); } catch (e) { /* going anyway */ }
  }
}
process.on('exit', cleanupAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.on(signal, function () {
    cleanupAll();
    process.exit(1);
  });
const WITH_PARENT = path.join(__dirname, 'with_parent.py');

function sleep(ms) {
  return new Promise(function (r) { setTimeout(r, ms); });
}

/* ---- what every page gets first ---- */

const errorRecorder = '(function () {\n' +
  '  var errors = window.moxuErrors = [];\n' +
  '  window.addEventListener("error", function (e) { errors.push("page: " + (e.message || e.type)); });\n' +
  '  window.addEventListener("unhandledrejection", function (e) { errors.push("page: " + e.reason); });\n' +
  '  var error = console.error;\n' +
  '  console.error = function () { errors.push("console: " + [].join.call(arguments, " ")); error.apply(console, arguments); };\n' +
  '})();\n';
const befores = {};
function before(name, fn) {
  befores[name] = '(' + fn.toString() + ')();\n';
  return name;
}
function withScripts(html, names) {
  let scripts = errorRecorder;
  for (const name of names)
    scripts += befores[name];
  return html.replace('<head>', '<head>\n<script>\n' + scripts + '</script>');
}

/* A copy of a page file with the scripts in, for file:// pages. */
function pageCopy(file, names, work) {
  const out = path.join(fs.mkdtempSync(path.join(work, 'file-')), path.basename(file));
  fs.writeFileSync(out, withScripts(fs.readFileSync(file, 'utf8'), names));
  return out;
}

const mimeTypes = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                    '.dat': 'application/octet-stream', '.png': 'image/png',
                    '.webmanifest': 'application/manifest+json' };

function serve(dir, options) {
  options = options || {};
  const isolated = options.isolated !== false;
  const site = options.site || { dir: dir };
  const requests = options.requests || [];
  return new Promise(function (resolve) {
    const server = http.createServer(function (request, response) {
      const url = new URL(request.url, 'http://localhost');
      const name = path.normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html';
      const file = path.join(site.dir, name);
      requests.push({ name: name, range: request.headers.range || '' });
      const headers = { 'Content-Type': mimeTypes[path.extname(file)] || 'application/octet-stream' };
      if (isolated) {
        headers['Cross-Origin-Opener-Policy'] = 'same-origin';
        headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
      }
      if (name === 'moxu-frame.html') {
        const p = url.searchParams;
        response.writeHead(200, Object.assign(headers, { 'Content-Type': 'text/html' }));
        response.end('<!DOCTYPE html><html><body style="margin:0;background:#000">' +
          '<iframe src="' + encodeURI(p.get('src')) + '" allow="autoplay; fullscreen" style="border:0;display:block;' +
          'width:' + Number(p.get('w')) + 'px;height:' + Number(p.get('h')) + 'px"></iframe></body></html>');
        return;
      }
      fs.readFile(file, function (err, body) {
        if (err) {
          response.writeHead(404);
          response.end();
          return;
        }
        if (path.extname(file) === '.html')
          body = withScripts(body.toString('utf8'),
                             (url.searchParams.get('before') || '').split(',').filter(Boolean));
        if (options.handler && options.handler(name, request, response, headers, body))
          return;
        response.writeHead(200, headers);
        response.end(body);
      });
    });
    const sockets = new Set();
    server.on('connection', function (socket) {
      sockets.add(socket);
      socket.on('close', function () { sockets.delete(socket); });
    });
    /* Offline: no connection open, none taken. */
    site.stop = function () {
      server.close();
      for (const socket of sockets)
        socket.destroy();
    };
    server.listen(0, '127.0.0.1', function () {
      atExit(site.stop);
      resolve('http://127.0.0.1:' + server.address().port + '/');
    });
  });
}

/* ---- helpers of the engines ---- */

/* A child in a process group of its own, killed with it at the end;
 * through with_parent.py unless it ends by itself when its standard input
 * closes (stdinEnds). */
function spawnOwn(command, argv, options, stdinEnds) {
  const child = stdinEnds ?
    childProcess.spawn(command, argv, Object.assign({ detached: true }, options)) :
    childProcess.spawn('/usr/bin/python3', [WITH_PARENT, command].concat(argv),
                       Object.assign({ detached: true }, options));
  const kill = atExit(function () {
    try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
  });
  child.kill_ = kill;
  return child;
}

/* An X server of the browser's own; its display from -displayfd. */
function startXvfb() {
  return new Promise(function (resolve, reject) {
    const x = spawnOwn('Xvfb', ['-displayfd', '3', '-screen', '0', '3200x2600x24', '-nolisten', 'tcp'],
                       { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let text = '';
    x.stdio[3].on('data', function (d) {
      text += d;
      if (/\n/.test(text))
        resolve({ display: ':' + text.trim(), stop: x.kill_ });
    });
    x.on('error', reject);
    x.on('exit', function (code) { reject(new Error('Xvfb ended (' + code + ')')); });
  });
}

/* A PulseAudio of the browser's own with a null sink. */
async function startPulse(dir) {
  const runtime = path.join(dir, 'pulse');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const socket = path.join(runtime, 'native');
  const vars = { PULSE_SERVER: 'unix:' + socket, PULSE_RUNTIME_PATH: runtime, PULSE_STATE_PATH: runtime };
  const env = Object.assign({}, process.env, { HOME: dir, XDG_RUNTIME_DIR: runtime }, vars);
  const p = spawnOwn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disable-shm=yes',
    '--use-pid-file=no', '--system=no', '-L', 'module-null-sink sink_name=moxu',
    '-L', 'module-native-protocol-unix socket=' + socket + ' auth-anonymous=1'],
    { env: env, stdio: 'ignore' });
  for (let i = 0; i < 200; i++) {
    if (childProcess.spawnSync('pactl', ['info'], { env: env, stdio: 'ignore' }).status === 0)
      return { vars: vars, stop: p.kill_ };
    await sleep(50);
  }
  p.kill_();
  throw new Error('the private PulseAudio did not start');
}

/* The environment of a browser with no sound server at all. */
function noSoundVars(dir) {
  const conf = path.join(dir, 'asound.conf');
  fs.writeFileSync(conf, '');
  return { PULSE_SERVER: 'unix:' + path.join(dir, 'no-pulse-here'), ALSA_CONFIG_PATH: conf,
           AUDIODEV: 'none' };
}

function evaluationSource(fn, args) {
  return '(' + fn.toString() + ').apply(null, ' + JSON.stringify(args) + ')';
}

/* What every engine's page has on top of its own few primitives. */
function common(page) {
  page.waitFor = async function (fn, arg, what) {
    const until = Date.now() + HANG_MS;
    for (;;) {
      /* A page that loads again has no document for a moment, and a look
       * sent just as it goes may never be answered (Firefox over BiDi):
       * looked again. */
      let done = false;
      try {
        const look = page.evaluate(fn, arg);
        look.catch(function () {});
        done = await Promise.race([look, sleep(LOOK_MS).then(function () { return false; })]);
      } catch (e) {
        if (!/context was destroyed|navigat|document unloaded|no such (frame|window)|detached/i.test(String(e)))
          throw e;
      }
      if (done)
        return;
      if (Date.now() > until)
        throw new Error('waited ' + HANG_MS / 1000 + ' s for ' + (what || fn.toString().slice(0, 80)));
      await sleep(25);
    }
  };
  page.errors = function () { return page.errorList; };
  page.noteErrors = async function () {
    const list = await page.evaluate(function () { return window.moxuErrors || []; });
    for (const e of list)
      if (page.errorList.indexOf(e) < 0)
        page.errorList.push(e);
    return page.errorList;
  };
  page.errorList = [];
  return page;
}

/* ---- Chromium and Firefox: puppeteer-core ---- */

/* Folders prefix + PID + '-...' in dir whose process is gone. */
function removeOrphans(dir, prefix) {
  for (const name of fs.readdirSync(dir)) {
    const m = name.startsWith(prefix) && /^(\d+)-/.exec(name.slice(prefix.length));
    if (!m)
      continue;
    try {
      process.kill(Number(m[1]), 0);
    } catch (e) {
      if (e.code === 'ESRCH')
        fs.rmSync(path.join(dir, name), { recursive: true, force: true });
    }
  }
}

async function launchPuppeteer(engine, options) {
  const dir = fs.mkdtempSync(path.join(options.work, engine + '-'));
  const env = Object.assign({}, process.env);
  let pulse = null;
  const launchOptions = { headless: true, userDataDir: path.join(dir, 'profile'),
                          protocolTimeout: HANG_MS, env: env };
  if (engine === 'chromium') {
    const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic', '--force-color-profile=srgb',
      '--autoplay-policy=user-gesture-required', '--mute-audio'];
    if (process.getuid && process.getuid() === 0)
      flags.push('--no-sandbox');
    /* Its own temporary files (its profile's singleton socket) in a
     * private folder; a short one, as a socket's path must be, so under
     * the system's; named by this process, and one a killed run left
     * behind is removed by the next. */
    removeOrphans(os.tmpdir(), 'moxu-chromium-');
    const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'moxu-chromium-' + process.pid + '-'));
    atExit(function () { fs.rmSync(temp, { recursive: true, force: true }); });
    env.TMPDIR = temp;
    Object.assign(launchOptions, { executablePath: BINARIES.chromium, args: flags });
  }
  else {
    if (options.sound === 'none')
      Object.assign(env, noSoundVars(dir));
    else {
      pulse = await startPulse(dir);
      Object.assign(env, pulse.vars);
    }
    const prefs = {};
    if (options.coarse)
      Object.assign(prefs, { 'ui.primaryPointerCapabilities': 1, 'ui.allPointerCapabilities': 1,
                             'dom.maxtouchpoints.testing.value': 5, 'dom.w3c_touch_events.enabled': 1 });
    Object.assign(launchOptions, { browser: 'firefox', executablePath: BINARIES.firefox,
                                   extraPrefsFirefox: prefs });
  }
  /* The browser through with_parent.py, so it goes with this process. */
  const wrapper = path.join(dir, 'browser.sh');
  fs.writeFileSync(wrapper, '#!/bin/sh\nexec /usr/bin/python3 "' + WITH_PARENT + '" "' +
                   launchOptions.executablePath + '" "$@"\n', { mode: 0o755 });
  launchOptions.executablePath = wrapper;
  const browser = await puppeteer.launch(launchOptions);
  const proc = browser.process();
  const kill = atExit(function () { if (proc) proc.kill('SIGKILL'); });
  const pages = [];
  return {
    engine: engine,
    pid: proc ? proc.pid : 0,
    open: async function (url, o) {
      const p = await browser.newPage();
      p.setDefaultTimeout(HANG_MS);
      const viewport = o.viewport || [800, 600];
      await p.setViewport({ width: viewport[0], height: viewport[1], deviceScaleFactor: o.dpr || 1,
                            hasTouch: !!(o.touch && engine === 'chromium'),
                            isMobile: !!(o.touch && engine === 'chromium') });
      const page = common({
        evaluate: function (fn) {
          return p.evaluate(evaluationSource(fn, [].slice.call(arguments, 1)));
        },
        screenshot: function () { return p.screenshot({ type: 'png' }); },
        metrics: function () { return p.metrics(); },
        cdp: async function (method, params) {
          if (engine !== 'chromium')
            throw new Error('the DevTools protocol is Chromium\'s');
          if (!page.session)
            page.session = await p.createCDPSession();
          return page.session.send(method, params || {});
        },
        resize: function (w, h) {
          return p.setViewport({ width: w, height: h, deviceScaleFactor: o.dpr || 1 });
        },
        click: function (x, y, count) { return p.mouse.click(x, y, { clickCount: count || 1, count: count || 1 }); },
        tap: function (x, y) { return p.touchscreen.tap(x, y); },
        drag: async function (points) {
          await p.mouse.move(points[0][0], points[0][1]);
          await p.mouse.down();
          for (const point of points.slice(1))
            await p.mouse.move(point[0], point[1]);
          await p.mouse.up();
        },
        press: function (key) { return p.keyboard.press(key === 'Space' ? ' ' : key); },
        hide: async function () {
          page.other = await browser.newPage();
          await page.other.bringToFront();
        },
        show: async function () {
          await p.bringToFront();
          if (page.other)
            await page.other.close();
          page.other = null;
        },
        close: async function () {
          await page.noteErrors().catch(function () {});
          await p.close();
        }
      });
      p.on('pageerror', function (e) { page.errorList.push('page: ' + e.message); });
      p.on('console', function (m) {
        if (m.type() === 'error' && !/Failed to load resource/.test(m.text()))
          page.errorList.push('console: ' + m.text());
      });
      pages.push(page);
      await p.goto(url);
      return page;
    },
    close: async function () {
      try {
        await browser.close();
      } finally {
        kill();
        if (pulse)
          pulse.stop();
      }
    }
  };
}

/* ---- WebKitGTK: WebKitWebDriver through python3-selenium ---- */

function Bridge(env) {
  /* Not through with_parent.py: it quits its browser when its standard
   * input closes, as it does when this process dies. */
  const child = spawnOwn('/usr/bin/python3', [path.join(__dirname, 'webkit_bridge.py')],
                         { env: env, stdio: ['pipe', 'pipe', 'inherit'] }, true);
  let buffer = '';
  const waiting = [];
  child.stdout.on('data', function (d) {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const w = waiting.shift();
      if (w)
        w(JSON.parse(line));
    }
  });
  let ended = null;
  child.on('exit', function (code) {
    ended = 'WebKit\'s driver ended (' + code + ')';
    while (waiting.length)
      waiting.shift()({ error: ended });
  });
  this.send = function (command) {
    return new Promise(function (resolve, reject) {
      if (ended)
        return reject(new Error(ended));
      waiting.push(function (answer) {
        if ('error' in answer)
          reject(new Error('webkit ' + command.op + ': ' + answer.error));
        else
          resolve(answer.ok);
      });
      child.stdin.write(JSON.stringify(command) + '\n');
    });
  };
  this.stop = function () {
    try { child.stdin.end(); } catch (e) { /* gone */ }
    const kill = child.kill_;
    setTimeout(kill, 3000).unref();
    return new Promise(function (resolve) {
      if (ended)
        return resolve();
      child.on('exit', resolve);
    });
  };
}

async function launchWebKit(options) {
  const dir = fs.mkdtempSync(path.join(options.work, 'webkit-'));
  const x = await startXvfb();
  let pulse = null;
  const env = Object.assign({}, process.env, { DISPLAY: x.display, HOME: dir,
    XDG_RUNTIME_DIR: dir, XDG_CACHE_HOME: path.join(dir, 'cache'), XDG_DATA_HOME: path.join(dir, 'data'),
    TMPDIR: dir, NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:' });
  if (options.sound === 'none')
    Object.assign(env, noSoundVars(dir));
  else {
    pulse = await startPulse(dir);
    Object.assign(env, pulse.vars);
  }
  let bridge = null, scale = 0;
  return {
    engine: 'webkit',
    open: async function (url, o) {
      const dpr = o.dpr || 1;
      if (!bridge || scale !== dpr) {
        if (bridge)
          await bridge.stop();
        bridge = new Bridge(Object.assign({}, env, { GDK_SCALE: String(dpr) }));
        scale = dpr;
      }
      const b = bridge;
      const viewport = o.viewport || [800, 600];
      await b.send({ op: 'get', url: 'about:blank' });
      let got = await b.send({ op: 'size', w: viewport[0], h: viewport[1] });
      let framed = null;
      if (got[0] !== viewport[0] || got[1] !== viewport[1]) {
        got = await b.send({ op: 'size', w: Math.max(got[0], viewport[0]), h: Math.max(got[1], viewport[1]) });
        framed = [viewport[0] * dpr, viewport[1] * dpr];
        const u = new URL(url);
        url = u.origin + '/moxu-frame.html?w=' + viewport[0] + '&h=' + viewport[1] + '&src=' +
          encodeURIComponent(u.pathname + u.search);
      }
      if (got[2] !== dpr || got[0] < viewport[0] || got[1] < viewport[1])
        throw new Error('WebKit\'s viewport is ' + got.join(', ') + ', not ' + viewport.concat([dpr]).join(', '));
      const page = common({
        evaluate: function (fn) {
          const source = evaluationSource(fn, [].slice.call(arguments, 1));
          return b.send({ op: 'run', args: [], script:
            'var done = arguments[arguments.length - 1];\n' +
            'Promise.resolve().then(function () { return ' + source + '; }).then(' +
            'function (v) { done({ v: v === undefined ? null : v }); },' +
            'function (e) { done({ e: String(e && e.stack || e) }); });' }).then(function (r) {
            if (r && 'e' in r)
              throw new Error(r.e);
            return r ? r.v : r;
          });
        },
        screenshot: async function () {
          return Buffer.from(await b.send({ op: 'shot', w: framed && framed[0], h: framed && framed[1] }), 'base64');
        },
        click: function (x, y, count) { return b.send({ op: 'click', x: x, y: y, n: count || 1 }); },
        tap: function (x, y) { return b.send({ op: 'tap', x: x, y: y }); },
        drag: function (points) { return b.send({ op: 'drag', path: points }); },
        press: function (key) { return b.send({ op: 'key', key: key }); },
        resize: function (w, h) { return b.send({ op: 'size', w: w, h: h }); },
        hide: function () { return b.send({ op: 'hide' }); },
        show: function () { return b.send({ op: 'show' }); },
        close: async function () {
          await page.noteErrors().catch(function () {});
          await b.send({ op: 'get', url: 'about:blank' });
        }
      });
      await b.send({ op: 'get', url: url, frame: !!framed });
      return page;
    },
    close: async function () {
      if (bridge)
        await bridge.stop();
      x.stop();
      if (pulse)
        pulse.stop();
    }
  };
}

/* An engine that is not installed fails: its packages are in
 * tools/packages.txt, so `make test` installs them. */
async function launch(engine, options) {
  if (ENGINES.indexOf(engine) < 0)
    throw new Error('no engine ' + engine + ' (' + ENGINES.join(', ') + ')');
  if (!fs.existsSync(BINARIES[engine]))
    throw new Error(engine + ' is not installed (' + BINARIES[engine] + ' is missing)');
  return engine === 'webkit' ? launchWebKit(options) : launchPuppeteer(engine, options);
}

module.exports = { ENGINES: ENGINES, HANG_MS: HANG_MS, setModules: setModules, launch: launch,
                   serve: serve, before: before, pageCopy: pageCopy, atExit: atExit,
                   cleanupAll: cleanupAll, sleep: sleep };
