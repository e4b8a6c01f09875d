/* bench_args.js - what the page's benchmarks (bench.js, seek.js,
 * weight.js) share: `--name value` arguments, the paths among them made
 * absolute, the drivers' npm modules (--modules), and a work folder of the
 * benchmark's own inside --work, removed when it exits however it ends.
 *
 *   const { args, work } = require('./bench_args')('seek-bench');
 */
'use strict';
const fs = require('fs');
const path = require('path');
const drivers = require('../../tests/web/browser/drivers');

const PATHS = ['modules', 'page', 'capture', 'data', 'work'];

module.exports = function (name) {
  const args = {};
  for (let i = 2; i < process.argv.length; i += 2)
    args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
  for (const key of PATHS)
    if (args[key])
      args[key] = path.resolve(args[key]);
  drivers.setModules(args.modules);
  const work = fs.mkdtempSync(path.join(args.work, name + '-'));
  process.on('exit', function () { fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); });
  return { args: args, work: work };
};
