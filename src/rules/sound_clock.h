/* sound_clock.h - one clock for picture and sound: the demo's time is its
 * frames, and the sound follows the frames.
 *
 * Frame n's 735 sample frames are the n-th chunk of the library's mix.  The
 * program mixes one chunk a presented frame and hands it over when its frame
 * shows; a consumer (an audio callback, a worklet) plays a queue at the
 * device's own clock.  Two clocks that never quite agree (a display at
 * 59.94 Hz, a device 500 ppm fast) meet here, in two halves:
 *
 * The producer, sound_clock, on the program's thread, once a frame:
 *
 *   sound_clock_begin(&c, out_rate, block)
 *       a new run: the consumer plays out_rate sample frames a second and
 *       takes at most `block` of them at a time (SDL's buffer, a worklet's
 *       128-frame quantum).  The queue is kept at sound_clock_target(&c)
 *       frames when a chunk comes, so chunk n is heard that long after
 *       frame n shows (plus the device's own latency): a chunk, a block,
 *       SOUND_CLOCK_FADE and 2 ms, so that a frame up to a frame late
 *       (the pacer keeps its schedule) finds the consumer still playing
 *       (1207 frames, 27.4 ms, for SDL's 256-frame takes).
 *   n = sound_clock_feed(&c, chunk, queued, out)
 *       chunk: the frame's MIX_FRAMES stereo frames (s16, interleaved)
 *       at MIX_RATE; queued: the consumer's sample frames not yet
 *       played, read just now.  Writes n stereo frames to out (room for
 *       SOUND_CLOCK_OUT_MAX), to be put on the queue at once, whole.  The
 *       chunk is resampled to the consumer's rate by c.ratio output frames an
 *       input frame, held within SOUND_CLOCK_SWING of out_rate / 44100 and
 *       steered by the queue's level: the slope of what the consumer took
 *       (the two clocks' ratio) and the level's distance from the target,
 *       both smoothed over a second of chunks, so the level settles on the
 *       target at any steady rate and the ratio does not wobble.  The
 *       samples are a continuous resampling of the chunks in order: none
 *       dropped, none repeated, across stalls too (only a consumer that
 *       stops taking loses any, below).
 *       Four cases besides:
 *         - queued < block + SOUND_CLOCK_FADE: the consumer has run dry and
 *           paused, or will at its next take (at the start, after a stall,
 *           a frame more than a frame late).  out begins with silence, so
 *           that the chunk is heard on time again (c.padded frames), and
 *           the chunk fades in over its first SOUND_CLOCK_FADE frames (not
 *           on the very first chunk, which starts the mix from silence).
 *           c.resumed is set: out goes on the queue after sound_ring_break,
 *           so that what the consumer still plays fades out before the
 *           silence.
 *         - queued above the target by more than two chunks: the consumer
 *           is not playing (a sound server that stopped answering).  n is 0
 *           and the chunk is dropped (c.cuts counts them), so that the
 *           queue, when it plays again, is no later than that.
 *         - queued above the target by more than a chunk for six feeds: the
 *           consumer has come back from a hiccup of its own and plays that
 *           much behind the frames.  The excess, less half a chunk (up to
 *           most of the chunk), is spliced out of the chunk's start with a
 *           SOUND_CLOCK_FADE-frame crossfade (c.splices, c.spliced), so the
 *           sound is back with its frames within a few chunks instead of
 *           the seconds the ratio would take.
 *         - otherwise the chunk itself, resampled.
 *       c.chunk_at is where in out the chunk's first sample falls (the
 *       resampler runs two input frames behind, so the first frames of out
 *       end the chunk before it).
 *
 * The consumer, sound_ring, a single-producer single-consumer queue in
 * memory whose reader keeps the rule of the stalls (the SDL backend's audio
 * thread; a worklet keeps the same rule in its own language):
 *
 *   sound_ring_init(&r, storage, frames, rate)  storage: room for `frames`
 *       stereo frames, a power of two; before either side runs.
 *   sound_ring_put(&r, frames, n)               producer: n frames at the
 *       end (the fewer that fit, when full; the number is returned).
 *   sound_ring_break(&r)                        producer: what is put next
 *       starts afresh: the sound before it fades out and the ring pauses
 *       there, as if it had run dry (a resumed feed's silence follows).
 *   q = sound_ring_queued(&r, now)              producer: frames not yet
 *       played: those in the ring plus what the last take has not played by
 *       `now` at the ring's rate (seconds on the clock the consumer passes).
 *   k = sound_ring_take(&r, out, n, now)        consumer: fills n frames of
 *       out, the first k from the ring, the rest silence.  The rule: while
 *       playing, a take leaves SOUND_CLOCK_FADE frames behind; a take that
 *       cannot (no chunk came: the program stalled; or a break comes
 *       first) fades out over the last SOUND_CLOCK_FADE frames there are
 *       (before the break), plays them to the end, and the ring pauses; paused, it plays silence until a take can be served
 *       whole with the reserve left, and then fades in.  So a stall stops
 *       the sound within one chunk of its picture, without a click, and
 *       every frame the producer put is played once.
 *
 * How the halves meet: a playing ring always holds SOUND_CLOCK_FADE frames
 * after a take, so a producer that finds fewer than a take more knows the
 * consumer has paused, or will at its next take: it breaks the ring there
 * and puts the silence that brings the next chunk back on time before it.  Pure: no
 * clock of its own, no library; the tests drive both halves on fake clocks.
 */
#ifndef SOUND_CLOCK_H
#define SOUND_CLOCK_H

#include <atomic>

#include "backend.h"   /* MIX_RATE, MIX_FRAMES */

#define SOUND_CLOCK_FADE  128      /* frames a stall fades out (and a resume in) over: 2.9 ms */
#define SOUND_CLOCK_SWING 0.005    /* the ratio's largest step from its base: 9 cents */
#define SOUND_CLOCK_TAPS  4        /* input frames each output frame is made from */
/* out's size, in stereo frames: the silence before a resumed chunk is at
 * most half a chunk over the target, the chunk resampled at most 6 frames
 * over one. */
#define SOUND_CLOCK_OUT_MAX(c) ((c)->target + 2 * MIX_FRAMES + 8)
/* Levels smoothed over this many chunks: a whole cadence of every display's
 * holds (2, 3, 4, 5, 6, 12 frames). */
#define SOUND_CLOCK_AVERAGE 60
/* The clocks' ratio is the slope of the frames consumed over the last this
 * many chunks (10 s). */
#define SOUND_CLOCK_SLOPE 600

struct sound_clock {
   double base;            /* out_rate / MIX_RATE */
   int target;             /* queued frames a chunk is put behind */
   int block;              /* the consumer's largest take */
   double ratio;           /* output frames an input frame, last used */
   double clocks;          /* the consumer's frames a chunk, / out_rate / 60: learnt from the level */
   long long put;          /* frames handed out so far (all of them put on the queue) */
   /* Since the consumer last paused: the last SOUND_CLOCK_AVERAGE levels,
    * and the frames consumed by then (put - queued) at the last
    * SOUND_CLOCK_SLOPE feeds. */
   long long since;        /* feeds since then */
   long long levels[SOUND_CLOCK_AVERAGE], level_sum;
   long long consumed[SOUND_CLOCK_SLOPE];
   long long chunks;       /* chunks fed */
   double pos;             /* the next output frame's place in [tail, chunk], input frames */
   short tail[2 * (SOUND_CLOCK_TAPS - 1)]; /* the previous chunk's last frames */
   int fade_in;            /* output frames still to fade in after a resume */
   /* the last feed */
   int padded;             /* silence put before the chunk */
   int resumed;            /* the consumer had run dry: sound_ring_break before the put */
   int chunk_at;           /* where the chunk's first sample fell in out */
   /* counts */
   long long resumes;      /* feeds that found the consumer paused, the first one included */
   long long cuts;         /* chunks dropped because the consumer was not playing */
   long long splices;      /* chunks with a stretch spliced out: the consumer came back late */
   int spliced;            /* the last feed: input frames spliced out */
   int dropped;            /* the last feed: output frames a cut dropped */
};

void sound_clock_begin(sound_clock *c, int out_rate, int block);
int sound_clock_feed(sound_clock *c, const short *chunk, int queued, short *out);
int sound_clock_target(const sound_clock *c);

enum { SOUND_RING_PAUSED, SOUND_RING_PLAYING, SOUND_RING_FADING };

struct sound_ring {
   short *frames;          /* size stereo frames */
   int size;
   int rate;
   std::atomic<long long> written;   /* frames ever put (the producer's) */
   std::atomic<long long> read;      /* frames ever taken (the consumer's) */
   std::atomic<long long> last_take; /* the last take: (microseconds << 16) | frames */
   std::atomic<long long> break_at;  /* the frame a run starts at (sound_ring_break) */
   /* the consumer's own */
   int state;
   long long fade_end;     /* FADING: the frame the fade-out ends at */
   int fade_in;            /* PLAYING: frames still to fade in */
   long long pauses;       /* times a stall paused it */
};

void sound_ring_init(sound_ring *r, short *storage, int frames, int rate);
int sound_ring_put(sound_ring *r, const short *frames, int n);
void sound_ring_break(sound_ring *r);
int sound_ring_queued(const sound_ring *r, double now);
int sound_ring_take(sound_ring *r, short *out, int n, double now);

#endif
