// node_run.js - a --pre-js for programs built with -sNODERAWFS=1 and run by
// node, so that they see the process as a native program does.
//
// - getenv() reads node's own environment (emcc's runtime otherwise offers
//   a fixed, made-up one).
// - A file that is not a regular file (a FIFO, a pipe such as /dev/fd/N or
//   /dev/stdout, a terminal) cannot be written at an offset: emcc 3.1.6's
//   NODERAWFS takes every file it opens for seekable, so it writes with
//   pwrite() and fails with ESPIPE.  Such streams are marked unseekable
//   when opened, so they are written in order with write(), as C expects.
Module['preRun'] = (Module['preRun'] || []).concat([function () {
  for (var name in process.env)
    ENV[name] = process.env[name];

  var nodeFs = require('fs');
  var open = FS.open;
  FS.open = function () {
    var stream = open.apply(this, arguments);
    if (stream && stream.nfd !== undefined && !stream.stream_ops &&
        !nodeFs.fstatSync(stream.nfd).isFile())
      stream.seekable = false;
    return stream;
  };
}]);
