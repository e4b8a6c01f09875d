/* sound.cpp - the SDL digital sound driver: SDL's audio device playing the
 * frames' sound.
 *
 * SDLA opens SDL's default output (PipeWire, PulseAudio or ALSA, whichever
 * SDL finds) at 44100 Hz, 16-bit signed stereo, exactly as asked (SDL
 * converts if the device differs).  The library's mixer is pulled once a
 * frame on the program's thread, 735 sample frames, the chunk moxu-capture
 * records for that frame (src/rules/frame_sound.h), and resampled into a queue by
 * the sound clock's control loop; SDL's audio thread calls
 * _mix_some_samples() for every buffer, and that name (mixer_hooks.cpp's)
 * takes the next frames of the queue.  The buffer is [sdl] sound_buffer
 * sample frames (default 256, 5.8 ms; a power of two from 128 to 8192):
 * frame n's chunk is heard a chunk, a buffer and a little more (the
 * queue's target, sound_clock.h) after frame n shows, and the server adds
 * its own latency.  When no frame comes (the program stalled) the queue
 * fades out and pauses within a chunk, and picks up in step with the next
 * frame.  At the end the queue plays out before the
 * device closes.
 *
 * The audio thread touches only the queue (a single-producer,
 * single-consumer ring), never the mixer, which the program's thread alone
 * pulls.  No device: detect answers FALSE (autodetection goes on to the
 * library's drivers) and install_sound() fails; the demo then plays
 * silently.
 *
 * A sound server that does not answer (PulseAudio stopped with SIGSTOP, a
 * hung PipeWire) would hold the demo in SDL's audio start, in opening the
 * device or in closing it, for good.  So every call that talks to the
 * server (SDL's here, and the library's own sound drivers' detect, init and
 * exit) goes through sound_call(): it runs on a thread of its own, and one
 * that has not come back within ANSWER_WITHIN_MS is given up.  The demo
 * says so once on stderr, goes on without sound (or ends, when it was the
 * close), and makes no further sound call: the thread stays where it is
 * stuck, never joined, and the process ends around it.  A stop signal
 * (stop_requested()) ends the wait the same way, without the line, once
 * the call has had STOP_WAIT_MS more to come back.  One merely under way
 * (a driver's detect reading the library's configuration) comes back by
 * then, and must: the library is shut down next, its configuration freed
 * under a call still reading it.  One that does not is ended with the
 * process before that by the stop's own timer (main.cpp: a fifth of a
 * second, touching nothing; a demo started with SIGALRM blocked has no
 * such timer, and goes on after this wait).  The demo is ending: no call
 * after it, the close included, waits for the server.
 *
 * The sound drivers the system driver hands out (sound_driver_list()):
 * SDLA first, then the library's own Unix ones (ALSA, OSS, ... as its
 * modules.lst loads them) in copies whose detect, init and exit go through
 * sound_call(), each started with the library's background thread, which
 * only they need: without them no thread wakes every millisecond.  The
 * library's own X11 system, when it runs instead, hands out the same
 * copies (its own ALSA driver waited 30 s for a stopped PulseAudio), and
 * runs its background thread itself.
 */
#include <cstring>
#include <dlfcn.h>
#include <ctime>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "sdl_layer.h"
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include "mixer_driver.h"

#define ANSWER_WITHIN_MS 2000
#define STOP_LOOK_MS 10         /* a waiting call looks for a stop signal this often */
#define STOP_WAIT_MS 250        /* ... and after one, waits this much more for the call:
                                   longer than the stop's timer (200 ms) */

static SDL_AudioDeviceID device = 0;
static int buffer_frames = 256;
static int audio_started = 0;
static volatile int closing = 0;    /* the device is being closed: pull() mixes no more */

/* ---- calls into the sound server's client, each with a bound ---- */

static pthread_mutex_t call_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t call_answered;
static pthread_once_t call_once = PTHREAD_ONCE_INIT;
static struct {
   int (*work)(int, int);
   int a, b;
   int result;
   int done;
} call;                             /* the one call under way (calls never overlap) */
static int server_gone = 0;         /* a call did not come back, or a stop came: no more calls */

static void make_call_cond(void)
{
   pthread_condattr_t attr;
   pthread_condattr_init(&attr);
   pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
   pthread_cond_init(&call_answered, &attr);
   pthread_condattr_destroy(&attr);
}

static void *run_call(void *unused)
{
   (void)unused;
   const int result = call.work(call.a, call.b);
   pthread_mutex_lock(&call_lock);
   call.result = result;
   call.done = 1;
   pthread_cond_signal(&call_answered);
   pthread_mutex_unlock(&call_lock);
   return NULL;
}

static struct timespec ms_after(struct timespec t, long ms)
{
   t.tv_sec += ms / 1000;
   t.tv_nsec += ms % 1000 * 1000000L;
   if (t.tv_nsec >= 1000000000L) {
      t.tv_sec++;
      t.tv_nsec -= 1000000000L;
   }
   return t;
}

static int before(const struct timespec &a, const struct timespec &b)
{
   return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/* work(a, b) on a thread of its own; `failed` when it has not come back
 * within the bound (said once on stderr) or a stop signal came first, and
 * at once from then on. */
static int sound_call(int (*work)(int, int), int a, int b, int failed)
{
   if (server_gone || stop_requested()) {
      server_gone = 1;
      return failed;
   }
   pthread_once(&call_once, make_call_cond);
   call.work = work;
   call.a = a;
   call.b = b;
   call.result = failed;
   call.done = 0;

   /* The thread takes no signals: they are the program's (main.cpp). */
   sigset_t all, was;
   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, &was);
   pthread_attr_t attr;
   pthread_attr_init(&attr);
   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
   pthread_t thread;
   const int made = pthread_create(&thread, &attr, run_call, NULL);
   pthread_attr_destroy(&attr);
   pthread_sigmask(SIG_SETMASK, &was, NULL);
   if (made != 0)
      return work(a, b);

   struct timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   struct timespec deadline = ms_after(now, ANSWER_WITHIN_MS);
   int stopping = 0;
   pthread_mutex_lock(&call_lock);
   while (!call.done && before(now, deadline)) {
      if (!stopping && stop_requested()) {
         stopping = 1;
         const struct timespec last = ms_after(now, STOP_WAIT_MS);
         if (before(last, deadline))
            deadline = last;
      }
      struct timespec look = ms_after(now, STOP_LOOK_MS);
      pthread_cond_timedwait(&call_answered, &call_lock, before(look, deadline) ? &look : &deadline);
      clock_gettime(CLOCK_MONOTONIC, &now);
   }
   const int done = call.done, result = call.result;
   pthread_mutex_unlock(&call_lock);
   if (done)
      return result;

   server_gone = 1;
   if (stop_requested())
      return failed;
   static const char line[] = "MOXU vs WORLD: the sound device does not answer; no sound from now on\n";
   ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
   (void)written;
   return failed;
}

int sound_given_up(void)
{
   return server_gone;
}

/* ---- alsa-lib's complaints ---- */

/* alsa-lib prints every failed step of its search for a device on stderr
 * ("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'", ten lines
 * on a machine without a sound card), whoever asks: SDL's audio, the
 * library's ALSA driver, ALSA's PulseAudio plugin.  A missing device is no
 * error of the demo's, which plays silently: the lines go. */
static void alsa_quiet(const char *, int, const char *, int, const char *, ...)
{
}

void sound_quiet_alsa(void)
{
   typedef void (*handler)(const char *, int, const char *, int, const char *, ...);
   /* Loaded for good: the handler must stay where alsa-lib calls it. */
   void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
   if (!alsa)
      return;
   auto set_handler = (int (*)(handler))dlsym(alsa, "snd_lib_error_set_handler");
   if (set_handler)
      set_handler(alsa_quiet);
}

/* ---- the driver ---- */

static void pull(void *unused, Uint8 *stream, int len)
{
   (void)unused;
   if (len == buffer_frames * 4 && !closing)
      _mix_some_samples((uintptr_t)stream, 0, TRUE);
   else
      memset(stream, 0, (size_t)len);
}

static int init_audio(int, int)
{
   return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

static int start_audio(void)
{
   if (!audio_started && sound_call(init_audio, 0, 0, 0))
      audio_started = 1;
   return audio_started;
}

static int quit_audio(int, int)
{
   SDL_QuitSubSystem(SDL_INIT_AUDIO);
   return 1;
}

static void stop_audio(void)
{
   if (audio_started)
      sound_call(quit_audio, 0, 0, 0);
   audio_started = 0;
}

static SDL_AudioSpec wanted;

static int open_device(int, int)
{
   SDL_AudioSpec have;
   const SDL_AudioDeviceID id = SDL_OpenAudioDevice(NULL, 0, &wanted, &have, 0);
   if (id == 0)
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, SDL_GetError());
   return (int)id;
}

static int close_device(int id, int)
{
   SDL_CloseAudioDevice((SDL_AudioDeviceID)id);
   return 1;
}

static int digi_detect(int input)
{
   if (input)
      return FALSE;
   return start_audio();
}

static int digi_init(int input, int voices)
{
   if (input || !start_audio())
      return -1;
   buffer_frames = get_config_int("sdl", "sound_buffer", 256);
   if (buffer_frames < 128 || buffer_frames > 8192 || (buffer_frames & (buffer_frames - 1)))
      buffer_frames = 256;

   SDL_zero(wanted);
   wanted.freq = MIX_RATE;
   wanted.format = AUDIO_S16SYS;
   wanted.channels = 2;
   wanted.samples = (Uint16)buffer_frames;
   wanted.callback = pull;
   closing = 0;
   device = (SDL_AudioDeviceID)sound_call(open_device, 0, 0, 0);
   if (device == 0) {
      if (sound_given_up())
         ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "the sound device does not answer");
      stop_audio();
      return -1;
   }
   digi_sdl.voices = voices;
   if (_mixer_init(buffer_frames * 2, MIX_RATE, TRUE, TRUE, &digi_sdl.voices) != 0) {
      closing = 1;
      sound_call(close_device, (int)device, 0, 0);
      device = 0;
      stop_audio();
      return -1;
   }
   SDL_PauseAudioDevice(device, 0);
   return 0;
}

static void digi_exit(int input)
{
   if (input || !device)
      return;
   closing = 1;
   sound_call(close_device, (int)device, 0, 0);
   device = 0;
   /* A device left behind may still be pulling from the mixer. */
   if (!sound_given_up())
      _mixer_exit();
   stop_audio();
}

static int digi_buffer_size(void)
{
   return buffer_frames;
}

DIGI_DRIVER digi_sdl = MIXER_DIGI_DRIVER(DIGI_SDL, "SDL audio", digi_detect, digi_init, digi_exit,
                                           digi_buffer_size);

/* ---- the library's sound drivers, started with its background thread ---- */

#define LIBRARY_DIGI_MAX 8

static DIGI_DRIVER library_digi[LIBRARY_DIGI_MAX];   /* our copies, as the library sees them */
static DIGI_DRIVER *library_digi_own[LIBRARY_DIGI_MAX]; /* the library's originals */
static _DRIVER_INFO digi_list[LIBRARY_DIGI_MAX + 2];
static int bg_ours = 0;           /* the background thread is ours to start (SDL's system) */
static int bg_started = 0;

/* install_sound() sets digi_driver before each call it makes. */
static DIGI_DRIVER *library_original(void)
{
   for (int i = 0; i < LIBRARY_DIGI_MAX; i++)
      if (digi_driver == &library_digi[i])
         return library_digi_own[i];
   return NULL;
}

static DIGI_DRIVER *calling;      /* the driver of the sound_call() under way */

static int call_detect(int input, int)
{
   return calling->detect(input);
}

static int call_init(int input, int voices)
{
   return calling->init(input, voices);
}

static int call_exit(int input, int)
{
   calling->exit(input);
   return 0;
}

/* A call given up is still running in the driver's module, which must stay
 * mapped: the library's X11 system unloads its modules at exit. */
static void keep_module_of(DIGI_DRIVER *own)
{
   Dl_info where;
   if (sound_given_up() && dladdr((void *)own->init, &where) && where.dli_fname)
      dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

/* Their detect, init and exit talk to the sound server (ALSA's PulseAudio
 * plugin among others), which may not answer: sound_call() bounds them. */
static int library_digi_detect(int input)
{
   DIGI_DRIVER *own = library_original();
   if (!own || sound_given_up())
      return FALSE;
   calling = own;
   const int r = sound_call(call_detect, input, 0, FALSE);
   keep_module_of(own);
   return r;
}

static int library_digi_init(int input, int voices)
{
   DIGI_DRIVER *own = library_original();
   if (!own || sound_given_up())
      return -1;
   if (bg_ours && !bg_started) {
      _unix_bg_man = &_bg_man_pthreads;
      if (_unix_bg_man->init() != 0)
         return -1;
      bg_started = 1;
   }
   calling = own;
   const int r = sound_call(call_init, input, voices, -1);
   keep_module_of(own);
   /* Drivers keep their voice count in their own struct. */
   digi_driver->voices = own->voices;
   return r;
}

static void library_digi_exit(int input)
{
   DIGI_DRIVER *own = library_original();
   if (own) {
      calling = own;
      sound_call(call_exit, input, 0, 0);
      keep_module_of(own);
   }
}

void sound_make_driver_list(int with_sdl)
{
   int n = 0, k = 0;
   if (with_sdl)
      digi_list[n++] = { DIGI_SDL, &digi_sdl, TRUE };
   bg_ours = with_sdl;
   for (int i = 0; _unix_digi_driver_list && _unix_digi_driver_list[i].driver &&
                   k < LIBRARY_DIGI_MAX; i++, k++) {
      DIGI_DRIVER *own = (DIGI_DRIVER *)_unix_digi_driver_list[i].driver;
      library_digi_own[k] = own;
      library_digi[k] = *own;
      library_digi[k].detect = library_digi_detect;
      library_digi[k].init = library_digi_init;
      library_digi[k].exit = library_digi_exit;
      digi_list[n++] = { _unix_digi_driver_list[i].id, &library_digi[k],
                         _unix_digi_driver_list[i].autodetect };
   }
   digi_list[n] = { 0, NULL, 0 };
}

_DRIVER_INFO *sound_driver_list(void)
{
   return digi_list;
}

void sound_stop_background(void)
{
   if (bg_started) {
      _unix_bg_man->exit();
      bg_started = 0;
   }
}
