/* capture.cpp - moxu-capture: the demo's own start-up, frame loop and scenes
 * (moxu_core), run headless and unpaced, with every presented frame and the
 * mixed sound written out.  It replaces pace.cpp: wait_for_frame() is vsync()
 * and vsync() does not wait.
 *
 * How the library is steered: this module defines the library's driver lists
 * (_system_driver_list, _gfx_driver_list, _digi_driver_list,
 * _keyboard_driver_list, _midi_driver_list).  liballeg reaches its lists
 * through the GOT, so the executable's definitions interpose on the shared
 * library's own, and allegro_init(), set_gfx_mode(GFX_AUTODETECT),
 * install_sound(DIGI_AUTODETECT) and install_keyboard() find only the
 * capture drivers below.  The web build's static library (tools/web) has
 * no lists of its own, so there these are simply the lists.  No X display,
 * sound card or timer thread is used; the first presented frame checks that
 * the library really took these drivers and stops the program (status 3)
 * if it did not.
 *
 * Environment (all optional; with none set the demo plays headless and its
 * output is discarded):
 *   MOXU_CAPTURE_VIDEO=path   every presented frame, once, in order, as
 *                             640x480 RGB565 little-endian raw, 614400 bytes
 *                             a frame, appended to path (file, FIFO,
 *                             /dev/stdout, /dev/fd/N).
 *   MOXU_CAPTURE_AUDIO=path   the library's mix, s16le stereo 44100 Hz,
 *                             exactly 735 sample frames (2940 bytes) per
 *                             presented frame; chunk k is mixed right after
 *                             frame k is presented, so a sample started while
 *                             frame k is composed starts at the top of chunk
 *                             k.  Silence when the sound driver is not running.
 *   MOXU_CAPTURE_LOG=path     text, one event a line:
 *                               frame N                    frame N (from 1) presented
 *                               scene S F                  scene S (0..12) took its first step
 *                               play F OBJ VOL PAN HZ LOOP VOICE
 *                               adjust F OBJ VOL PAN HZ LOOP VOICE
 *                             F is the frame being composed (presented + 1),
 *                             OBJ the datafile index of the SAMPLE (-1 when it
 *                             is none of demo_data's), VOL/PAN as given to the
 *                             mixer (0..255), HZ the playback rate the library
 *                             hands the driver (the sample's rate x the
 *                             per-mille argument / 1000, C integer division;
 *                             exactly the sample's rate for 1000), LOOP 0/1,
 *                             VOICE the mixer voice.  A call that found no
 *                             voice (adjust of a sample no longer holding one)
 *                             reaches no driver and logs nothing.
 *   MOXU_CAPTURE_ESCAPE_AT=N  Escape reads as pressed from the top of loop
 *                             pass N (N >= 1; 1 = before the first frame is
 *                             drawn), so exactly N-1 frames are presented.
 *   MOXU_CAPTURE_NOSOUND=1    the sound driver refuses to start
 *                             (install_sound fails); frames are unchanged.
 * Outputs are opened in the order video, audio, log (a FIFO blocks until its
 * reader opens it).  A capture output that cannot be opened or written, or a
 * bad setting, ends the program at once with a message on stderr and status
 * 3.  allegro_message() writes its text to stderr, unchanged, and never
 * blocks.  The demo's own contract holds otherwise: moxu_data.dat from the
 * current directory, status 0 and the closing line on stdout after the end
 * or Escape.
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "moxu.h"
#include <allegro/internal/aintern.h>
#include "rules/memory_screen.h"
#include "rules/mixer_driver.h"

/* Outputs are bytes as written, on every system (Windows would turn the
 * log's line ends into CRLF). */
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

#define CAPTURE_FAIL       3

static int video_fd = -1;
static int audio_fd = -1;
static FILE *log_file = NULL;
static int escape_at = 0;                      /* 0: never */
static int refuse_sound = 0;

static int frames_presented = 0;
static int sound_running = 0;
static int drivers_checked = 0;

static short mix_chunk[MIX_FRAMES * 2];

/* What the library last told the mixer about each voice; a voice between
 * init_voice and start_voice is being set up by play_sample. */
static struct {
   const SAMPLE *sample;
   int vol, pan, hz, loop;
   int starting;
} voice_state[MIXER_MAX_SFX];

static void capture_fail(const char *what, const char *detail)
{
   fprintf(stderr, "moxu-capture: %s: %s\n", what, detail);
   _exit(CAPTURE_FAIL);
}

static int open_output(const char *variable)
{
   const char *path = getenv(variable);
   if (!path || !path[0])
      return -1;
   int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_BINARY, 0644);
   if (fd < 0)
      capture_fail(path, strerror(errno));
#ifdef F_SETPIPE_SZ
   /* A pipe that holds a whole frame halves the wake-ups on both sides;
    * where the system refuses, the default size only costs speed. */
   struct stat st;
   if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
      fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
   return fd;
}

static void write_all(int fd, const void *data, size_t size, const char *what)
{
   const char *p = (const char *)data;
   while (size > 0) {
      ssize_t n = write(fd, p, size);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         capture_fail(what, n < 0 ? strerror(errno) : "short write");
      p += n;
      size -= (size_t)n;
   }
}

/* printf-like, so the compiler checks every log line's arguments. */
static void log_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void log_event(const char *format, ...)
{
   if (!log_file)
      return;
   va_list ap;
   va_start(ap, format);
   vfprintf(log_file, format, ap);
   va_end(ap);
   if (ferror(log_file))
      capture_fail("log", strerror(errno));
}

static int sample_index(const SAMPLE *sample)
{
   if (!demo_data)
      return -1;
   for (int i = 0; demo_data[i].type != DAT_END; i++)
      if (demo_data[i].dat == sample)
         return i;
   return -1;
}

/* ---- keyboard: silent, except the Escape asked for ---- */

static void press_escape(void)
{
   _handle_key_press(27, KEY_ESC);
}

static int kbd_init(void)
{
   if (escape_at == 1)
      press_escape();
   return 0;
}

static void kbd_exit(void)
{
}

static KEYBOARD_DRIVER capture_keyboard = {
   AL_ID('C','A','P','K'), "", "", "Capture keyboard",
   FALSE,                  /* autorepeat: off, so no repeat timer is asked for */
   kbd_init, kbd_exit,
   NULL,                   /* poll: none, key[] changes at once */
   NULL, NULL, NULL, NULL, NULL, NULL
};

/* ---- sound: the library's own mixer, pulled once per presented frame ---- */

static int digi_detect(int input)
{
   return input ? FALSE : TRUE;
}

/* The drivers have external linkage so they can be named before they are
 * filled in. */
extern DIGI_DRIVER capture_digi;
extern GFX_DRIVER capture_gfx;

static int digi_init(int input, int voices)
{
   if (input)
      return -1;
   if (refuse_sound) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "sound refused (MOXU_CAPTURE_NOSOUND)");
      return -1;
   }
   capture_digi.voices = voices;
   if (_mixer_init(MIX_FRAMES * 2, MIX_RATE, TRUE, TRUE, &capture_digi.voices) != 0)
      return -1;
   memset(voice_state, 0, sizeof(voice_state));
   sound_running = 1;
   return 0;
}

static void digi_exit(int input)
{
   if (input || !sound_running)
      return;
   _mixer_exit();
   sound_running = 0;
}

static int digi_buffer_size(void)
{
   return MIX_FRAMES;
}

/* One sample event of the log, as the voice stands now. */
static void log_voice(const char *event, int voice)
{
   log_event("%s %d %d %d %d %d %d %d\n", event, frames_presented + 1,
             sample_index(voice_state[voice].sample), voice_state[voice].vol,
             voice_state[voice].pan, voice_state[voice].hz, voice_state[voice].loop, voice);
}

static void digi_init_voice(int voice, const SAMPLE *sample)
{
   voice_state[voice].sample = sample;
   voice_state[voice].starting = 1;
   _mixer_init_voice(voice, sample);
}

static void digi_release_voice(int voice)
{
   voice_state[voice].starting = 0;
   _mixer_release_voice(voice);
}

static void digi_start_voice(int voice)
{
   if (voice_state[voice].starting) {
      log_voice("play", voice);
      voice_state[voice].starting = 0;
   }
   _mixer_start_voice(voice);
}

/* play_sample and adjust_sample both end with the play mode; only the one
 * that is not setting up a new voice is an adjustment. */
static void digi_loop_voice(int voice, int playmode)
{
   voice_state[voice].loop = (playmode & PLAYMODE_LOOP) ? 1 : 0;
   _mixer_loop_voice(voice, playmode);
   if (!voice_state[voice].starting)
      log_voice("adjust", voice);
}

static void digi_set_volume(int voice, int volume)
{
   voice_state[voice].vol = volume;
   _mixer_set_volume(voice, volume);
}

static void digi_set_frequency(int voice, int frequency)
{
   voice_state[voice].hz = frequency;
   _mixer_set_frequency(voice, frequency);
}

static void digi_set_pan(int voice, int pan)
{
   voice_state[voice].pan = pan;
   _mixer_set_pan(voice, pan);
}

DIGI_DRIVER capture_digi = {
   AL_ID('C','A','P','D'), "", "", "Capture mixer",
   0, 0, MIXER_MAX_SFX, MIXER_DEF_SFX,
   digi_detect, digi_init, digi_exit,
   mixer_set_device_volume, mixer_get_device_volume,
   NULL, NULL, digi_buffer_size,
   digi_init_voice, digi_release_voice, digi_start_voice, _mixer_stop_voice,
   digi_loop_voice,
   _mixer_get_position, _mixer_set_position,
   _mixer_get_volume, digi_set_volume, _mixer_ramp_volume, _mixer_stop_volume_ramp,
   _mixer_get_frequency, digi_set_frequency, _mixer_sweep_frequency,
   _mixer_stop_frequency_sweep,
   _mixer_get_pan, digi_set_pan, _mixer_sweep_pan, _mixer_stop_pan_sweep,
   _mixer_set_echo, _mixer_set_tremolo, _mixer_set_vibrato,
   0, 0, NULL, NULL, NULL, NULL, NULL, NULL
};

/* ---- graphics: the memory screen, which sees every present ---- */

static void check_drivers(void)
{
   if (system_driver != _system_driver_list[0].driver || gfx_driver != &capture_gfx ||
       keyboard_driver != &capture_keyboard ||
       (digi_driver != &capture_digi && !refuse_sound))
      capture_fail("driver lists", "the library did not take the capture drivers");
   drivers_checked = 1;
}

/* Frame k is out: write it, mix its sound, and let Escape be seen from the
 * top of pass k + 1 if that is the pass asked for. */
static void frame_presented(void)
{
   if (!drivers_checked)
      check_drivers();
   frames_presented++;
   log_event("frame %d\n", frames_presented);

   if (video_fd >= 0)
      write_all(video_fd, memory_screen_pixels, sizeof(memory_screen_pixels), "video");

   if (sound_running)
      _mix_some_samples((uintptr_t)mix_chunk, 0, TRUE);
   else
      memset(mix_chunk, 0, sizeof(mix_chunk));
   if (audio_fd >= 0)
      write_all(audio_fd, mix_chunk, sizeof(mix_chunk), "audio");

   if (escape_at == frames_presented + 1)
      press_escape();
}

/* The raw frames promise RGB565: the memory screen's layout. */
static BITMAP *gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
   return memory_screen_open(&capture_gfx, w, h, v_w, v_h, color_depth,
                             "capture screen is 640x480x16 only", frame_presented);
}

static void gfx_exit(BITMAP *b)
{
   (void)b;
}

/* One retrace per presented frame: the library's voice allocator ages
 * voices by retrace_count. */
static void gfx_vsync(void)
{
   retrace_count++;
}

GFX_DRIVER capture_gfx = MEMORY_SCREEN_GFX_DRIVER(AL_ID('C','A','P','G'), "Capture screen",
                                                  gfx_init, gfx_exit, gfx_vsync);

/* ---- system ---- */

static int parse_escape_at(void)
{
   const char *text = getenv("MOXU_CAPTURE_ESCAPE_AT");
   if (!text || !text[0])
      return 0;
   char *end = NULL;
   errno = 0;
   long n = strtol(text, &end, 10);
   if (errno || *end || n < 1 || n > 1000000000L)
      capture_fail("MOXU_CAPTURE_ESCAPE_AT", "not a frame number >= 1");
   return (int)n;
}

static int sys_init(void)
{
   const char *nosound = getenv("MOXU_CAPTURE_NOSOUND");
   refuse_sound = nosound && nosound[0] && strcmp(nosound, "0") != 0;
   escape_at = parse_escape_at();

   /* A reader that goes away is a write error, reported, not a silent kill. */
   signal(SIGPIPE, SIG_IGN);
   video_fd = open_output("MOXU_CAPTURE_VIDEO");
   audio_fd = open_output("MOXU_CAPTURE_AUDIO");
   int log_fd = open_output("MOXU_CAPTURE_LOG");
   if (log_fd >= 0) {
      log_file = fdopen(log_fd, "ab");
      if (!log_file)
         capture_fail("log", strerror(errno));
   }
   return 0;
}

static void sys_exit(void)
{
   if (log_file) {
      if (fclose(log_file) != 0)
         capture_fail("log", strerror(errno));
      log_file = NULL;
   }
   if (video_fd >= 0)
      close(video_fd);
   if (audio_fd >= 0)
      close(audio_fd);
   video_fd = audio_fd = -1;
}

static void sys_message(const char *msg)
{
   fputs(msg, stderr);
   fflush(stderr);
}

/* The library's mutexes (its mixer takes one), recursive as its own are. */
static void *capture_create_mutex(void)
{
   return new std::recursive_mutex;
}

static void capture_destroy_mutex(void *mutex)
{
   delete (std::recursive_mutex *)mutex;
}

static void capture_lock_mutex(void *mutex)
{
   ((std::recursive_mutex *)mutex)->lock();
}

static void capture_unlock_mutex(void *mutex)
{
   ((std::recursive_mutex *)mutex)->unlock();
}

static SYSTEM_DRIVER capture_system = {
   AL_ID('C','A','P','S'), "", "", "Headless capture",
   sys_init, sys_exit,
   NULL,                   /* get_executable_name: "./" */
   NULL,                   /* find_resource: no per-user or system config */
   NULL, NULL,             /* window title, close button: there is no window */
   sys_message,
   NULL,                   /* assert: the library's default */
   NULL, NULL,             /* console state */
   NULL, NULL, NULL, NULL, NULL, /* bitmaps: plain memory */
   NULL, NULL,             /* palette */
   NULL,                   /* get_vtable: the library's */
   NULL, NULL,             /* display switching */
   NULL, NULL, NULL,       /* desktop depth, resolution, safe mode */
   NULL,                   /* yield_timeslice */
   capture_create_mutex, capture_destroy_mutex, capture_lock_mutex, capture_unlock_mutex,
   NULL, NULL, NULL, NULL, NULL, NULL, NULL /* driver lists: the ones below */
};

/* The library's driver lists, interposed on liballeg's own. */
_DRIVER_INFO _system_driver_list[] = {
   { AL_ID('C','A','P','S'), &capture_system, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _gfx_driver_list[] = {
   { AL_ID('C','A','P','G'), &capture_gfx, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _digi_driver_list[] = {
   { AL_ID('C','A','P','D'), &capture_digi, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _keyboard_driver_list[] = {
   { AL_ID('C','A','P','K'), &capture_keyboard, TRUE },
   { 0, NULL, 0 }
};

/* No MIDI: a note-stealing MIDI driver would take mixer voices. */
_DRIVER_INFO _midi_driver_list[] = {
   { 0, NULL, 0 }
};

/* The loop's pace: none.  vsync() counts the retrace and returns. */
void wait_for_frame(void)
{
   vsync();
}

/* Scene n takes its first step in the frame being composed. */
void scene_started(int scene)
{
   log_event("scene %d %d\n", scene, frames_presented + 1);
}
