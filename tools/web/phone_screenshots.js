#!/usr/bin/env node
/* phone_screenshots.js --modules DIR --page DIR --out DIR
 *
 * The page on a phone, for src/web/README.md: Chromium (headless, through
 * the browser tests' drivers) emulating a 390x844 phone at
 * devicePixelRatio 3 with a touch screen, in portrait and in landscape;
 * a tap starts the demo, and at its dialogue with the clock a screenshot
 * of each is written as OUT/phone-portrait.png and OUT/phone-landscape.png
 * (device pixels, halved: 585x1266 and 1266x585).
 *   cmake --build build/web-build --target web-phone-screenshots
 * writes them into the build folder; the README's are those, copied.
 */
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const drivers = require('../../tests/web/browser/drivers');

const args = {};
for (let i = 2; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = path.resolve(process.argv[i + 1]);
drivers.setModules(args.modules);
const FRAME = 1000;              /* the hero and the clock, the thought bubble up */

(async function () {
  fs.mkdirSync(args.out, { recursive: true });
  const work = fs.mkdtempSync(path.join(args.out, 'work-'));
  try {
    const browser = await drivers.launch('chromium', { work: work });
    const url = await drivers.serve(args.page);
    for (const c of [['portrait', [390, 844]], ['landscape', [844, 390]]]) {
      const page = await browser.open(url + 'index.html', { viewport: c[1], dpr: 3, touch: true });
      await page.waitFor(function () { return window.moxuState.phase === 'ready'; }, null, 'the page ready');
      await page.tap(c[1][0] / 2, c[1][1] / 2);
      await page.waitFor(function (n) { return window.moxuState.shown >= n; }, FRAME);
      const full = path.join(work, c[0] + '.png');
      fs.writeFileSync(full, await page.screenshot());
      const out = path.join(args.out, 'phone-' + c[0] + '.png');
      childProcess.execFileSync('convert', [full, '-filter', 'box', '-resize', '50%', '-strip', out]);
      console.log(out);
      await page.close();
    }
    await browser.close();
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  process.exit(0);
})().catch(function (e) {
  console.error(e);
  process.exit(1);
});
