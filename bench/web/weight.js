#!/usr/bin/env node
/* weight.js --modules DIR --page DIR --work DIR
 *
 * The page's weight (prints it; not a test): what index.html transfers
 * before its first frame shows, in Chromium at 1280x960 through the
 * browser tests' drivers (tests/web/browser/drivers.js), file by file from
 * the page's own Resource Timing (bytes over the wire, headers included,
 * and the bodies' bytes), on a first visit (no cache, no service worker
 * yet) and on a second one (the service worker's cache).
 */
'use strict';
const drivers = require('../../tests/web/browser/drivers');

const { args, work } = require('./bench_args')('weight-bench');
const VIEW = [1280, 960];

/* Every file the page had by its first frame: [name, transferred, body]. */
async function loaded(page) {
  await page.waitFor(function () { return !!window.moxuState && window.moxuState.phase === 'ready'; }, null, 'ready');
  await page.click(VIEW[0] / 2, VIEW[1] / 2);
  await page.waitFor(function () { return window.moxuState.firstFrameAt > 0; }, null, 'the first frame');
  return page.evaluate(function () {
    const first = window.moxuState.firstFrameAt;
    return performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
      .filter(function (e) { return e.responseEnd <= first; })
      .map(function (e) { return [e.name.replace(/^.*\//, '') || 'index.html', e.transferSize, e.encodedBodySize]; });
  });
}

function table(label, files) {
  console.log('\n' + label + ':\n');
  console.log('| file | transferred | body |');
  console.log('| --- | --- | --- |');
  let wire = 0, body = 0;
  for (const f of files) {
    console.log('| ' + f[0] + ' | ' + f[1] + ' | ' + f[2] + ' |');
    wire += f[1];
    body += f[2];
  }
  console.log('| all ' + files.length + ' | ' + wire + ' (' + (wire / 1e6).toFixed(2) + ' MB) | ' + body + ' |');
}

(async function () {
  const browser = await drivers.launch('chromium', { work: work });
  const url = await drivers.serve(args.page);
  let page = await browser.open(url + 'index.html', { viewport: VIEW });
  table('index.html, a first visit, before its first frame', await loaded(page));
  await page.waitFor(function () { return window.moxuState.offline === 'ready' && !!navigator.serviceWorker.controller; },
                     null, 'offline ready');
  await page.press('Escape');
  await page.close();
  page = await browser.open(url + 'index.html', { viewport: VIEW });
  table('index.html again (the service worker\'s cache), before its first frame', await loaded(page));
  await page.close();
  await browser.close();
  process.exit(0);
})().catch(function (e) {
  console.error(e);
  process.exit(1);
});
