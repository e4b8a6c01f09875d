/* moxu_library.js - the page's side of the browser drivers (emcc
 * --js-library): each function here is one that web.h declares.
 *
 * The page (moxu_page.js) hands the module a `moxu` object with what these
 * need: the canvas and its painter, the key queue, the sound output and
 * the message area.  Times are seconds of performance.now().
 */
mergeInto(LibraryManager.library, {
  /* Sleeps the program (Asyncify) until the page's next animation frame. */
  web_retrace: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['moxu'].retrace(function(t) { wakeUp(t / 1000); });
    });
  },

  /* Sleeps the program (Asyncify) until the page opens its gate: the
   * gesture that starts the demo. */
  web_gate: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['moxu'].gate(function() { wakeUp(0); });
    });
  },

  /* Sleeps the program (Asyncify) until the page has run what waits:
   * a long seek gives it its turn. */
  web_yield: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      setTimeout(function() { wakeUp(0); }, 0);
    });
  },

  web_seek_mode: function() {
    return Module['moxu'].seekMode();
  },

  web_seek_request: function() {
    return Module['moxu'].seekRequest();
  },

  web_preview: function(rgba, frame) {
    Module['moxu'].preview(new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, 640 * 480 * 4), 640, 480),
                           frame);
  },

  web_retrace_times: function(times, max) {
    var seen = Module['moxu'].retraceTimes();
    var n = Math.min(seen.length, max);
    for (var i = 0; i < n; i++)
      HEAPF64[(times >> 3) + i] = seen[seen.length - n + i] / 1000;
    return n;
  },

  web_view_size: function(w, h) {
    var size = Module['moxu'].viewSize();
    HEAP32[w >> 2] = size[0];
    HEAP32[h >> 2] = size[1];
    return 1;
  },

  web_place: function(x, y, w, h, sharp) {
    Module['moxu'].place(x, y, w, h, sharp);
  },

  /* The page paints from the program's memory itself: an ImageData over
   * the RGBA frame, made again only when the memory grows (its buffer is
   * then a new one). */
  web_present: function(rgba, frame, retraces, shown, top, bottom) {
    var m = Module['moxu'];
    if (bottom > top && (!m.frameImage || m.frameImage.data.buffer !== HEAPU8.buffer ||
                         m.frameImage.data.byteOffset !== rgba))
      m.frameImage = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, 640 * 480 * 4), 640, 480);
    m.present(frame, retraces, shown, top, bottom);
  },

  web_next_key: function() {
    return Module['moxu'].nextKey();
  },

  web_message: function(text) {
    Module['moxu'].message(UTF8ToString(text));
  },

  web_audio_open: function(rate) {
    return Module['moxu'].audioOpen(rate) ? 1 : 0;
  },

  web_audio_rate: function() {
    return Module['moxu'].audioRate();
  },

  web_audio_block: function() {
    return Module['moxu'].audioBlock();
  },

  web_audio_queued: function() {
    return Module['moxu'].audioQueued();
  },

  web_audio_chunk: function(samples, frames, at, what, ratio) {
    Module['moxu'].audioChunk(HEAP16.subarray(samples >> 1, (samples >> 1) + frames * 2), at, what, ratio);
  },

  web_audio_flush: function() {
    Module['moxu'].audioFlush();
  },
});
