/* main.cpp - the demo runner: start-up, the asset table, the frame loop with
 * its scene script, and shutdown.
 *
 * Contract: no arguments are read.  The datafile "moxu_data.dat" is read from
 * the current directory with the password given at build time
 * (MOXU_DATA_PASSWORD).  Exit status 0 after the finale or Escape (every
 * press counts, however short, and the window's close button counts as
 * Escape), -1 when the library, the graphics mode or the datafile fails; only
 * the datafile failure shows a message.  A signal that the library would
 * catch (Ctrl-C, Ctrl-\, SIGTERM and the rest of stop_signals[]) ends the
 * demo at the next frame, or at the next step of the start-up, the display
 * back in text mode, and then the process by that signal, without the
 * closing line; one the demo was started ignoring stays ignored.  That holds
 * from main()'s first line; a sound call under way is given up at once and
 * none is made after it, and when the demo is stuck (a stopped X server)
 * the signal ends the process by itself STOP_GRACE_MS later.  A display or a window that goes away mid-run ends
 * the process at once with status 1 and one line on stderr
 * (display_lost.cpp).
 */
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "datacheck.h"
#include "moxu.h"

#ifndef MOXU_DATA_PASSWORD
#error "MOXU_DATA_PASSWORD must be defined by the build"
#endif

int scene_index = 0;
int scene_frame = 0;
int sprite_x = 0;
int sprite_y = 0;
int swing_angle = 0;
float swing_amp = 0.0f;
int swing_amp_int = 0;

DATAFILE *demo_data = NULL;
BITMAP *back_buffer = NULL;
BITMAP *hero_bmp = NULL;
BITMAP *clock_bmp = NULL;
BITMAP *friends_bmp = NULL;
BITMAP *furniture_bmp = NULL;
FONT *title_font = NULL;
FONT *text_font = NULL;
SAMPLE *swing_spl = NULL;
SAMPLE *part_spl = NULL;
SAMPLE *score_spl = NULL;
SAMPLE *flyby_spl = NULL;
SAMPLE *rise_spl = NULL;
SAMPLE *bubble_spl = NULL;
SAMPLE *finale_spl = NULL;

/* Set from the library's window thread when the user closes the window. */
static volatile int close_requested = 0;

static void close_button_pressed(void)
{
   close_requested = 1;
}
END_OF_FUNCTION(close_button_pressed)

/* Set by the library's keyboard handler on every press of Escape.  key[]
 * only tells whether Escape is down at the top of a frame, and a tap that
 * goes down and up between two frames would be lost. */
static volatile int escape_pressed = 0;

static void key_event(int scancode)
{
   if (scancode == KEY_ESC)
      escape_pressed = 1;
}
END_OF_FUNCTION(key_event)

/* The datafile contract: objects are addressed by index, and these indices
 * must hold these types.  Indices 11 and 13 are free for any object. */
static const struct {
   int index;
   int type;
} asset_table[] = {
   {  0, DAT_BITMAP  },   /* hero_bmp */
   {  1, DAT_FONT    },   /* title_font */
   {  2, DAT_FONT    },   /* text_font */
   {  3, DAT_PALETTE },   /* the palette, made current once */
   {  4, DAT_SAMPLE  },   /* swing_spl */
   {  5, DAT_BITMAP  },   /* clock_bmp */
   {  6, DAT_BITMAP  },   /* furniture_bmp */
   {  7, DAT_BITMAP  },   /* friends_bmp */
   {  8, DAT_SAMPLE  },   /* finale_spl */
   {  9, DAT_SAMPLE  },   /* flyby_spl */
   { 10, DAT_SAMPLE  },   /* score_spl */
   { 12, DAT_SAMPLE  },   /* part_spl */
   { 14, DAT_SAMPLE  },   /* bubble_spl */
   { 15, DAT_SAMPLE  },   /* rise_spl */
};

#define ASSET_COUNT 16

/* A datafile that loads but is not ours (too few objects, or another type
 * at a used index) must not reach the scenes: they would draw through the
 * wrong pointers. */
int assets_match_table(const DATAFILE *data)
{
   int count = 0;
   while (count < ASSET_COUNT && data[count].type != DAT_END)
      count++;
   if (count < ASSET_COUNT)
      return 0;
   for (const auto &entry : asset_table)
      if (data[entry.index].type != entry.type || !data[entry.index].dat)
         return 0;
   return 1;
}

void load_assets(void)
{
   set_palette((RGB *)demo_data[3].dat);

   hero_bmp = (BITMAP *)demo_data[0].dat;
   title_font = (FONT *)demo_data[1].dat;
   text_font = (FONT *)demo_data[2].dat;
   swing_spl = (SAMPLE *)demo_data[4].dat;
   clock_bmp = (BITMAP *)demo_data[5].dat;
   furniture_bmp = (BITMAP *)demo_data[6].dat;
   friends_bmp = (BITMAP *)demo_data[7].dat;
   finale_spl = (SAMPLE *)demo_data[8].dat;
   flyby_spl = (SAMPLE *)demo_data[9].dat;
   score_spl = (SAMPLE *)demo_data[10].dat;
   part_spl = (SAMPLE *)demo_data[12].dat;
   bubble_spl = (SAMPLE *)demo_data[14].dat;
   rise_spl = (SAMPLE *)demo_data[15].dat;

   back_buffer = create_bitmap(640, 480);
}

void free_assets(void)
{
   unload_datafile(demo_data);
   demo_data = NULL;
   destroy_bitmap(back_buffer);
   back_buffer = NULL;
}

/* The signals the library's own handler catches.  That handler shuts the
 * library down from inside the signal: under the running loop, which then
 * crashes in its next blit, and with an abort and a core dump when the
 * signal lands in one of its X calls (vsync and blit make them every
 * frame).  So a signal is only noted here and acted on at the top of the
 * next frame, like Escape; once the display is back, the demo ends by that
 * signal.  The demo's handler is in place from main()'s first line (before
 * it, a signal finds the default action, which dumps core for Ctrl-\) and is
 * put back after allegro_init(), which may install the library's.
 *
 * The start-up looks for a signal after each of its steps, and the
 * backend's sound calls, which wait up to seconds for a sound server, give
 * up as soon as one has come (stop_requested()).  A demo stuck in a call
 * that does not come back (an X server stopped with SIGSTOP) never reaches
 * the next frame.  So the first stop signal also sets a timer: when it
 * rings and the demo has not taken a step since (demo_steps: a frame, a
 * step of the start-up or of the shutdown), the timer's handler ends the
 * process by the stop signal there and then, touching nothing of the
 * display.  It rings as SIGALRM: a demo started with SIGALRM blocked (a
 * test of the steps themselves) has no such end. */
static const int stop_signals[] = { SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGFPE, SIGILL, SIGSEGV };

#define STOP_GRACE_MS 200        /* ms a stop signal waits for the demo to move */

static volatile std::sig_atomic_t stop_signal = 0;
static volatile std::sig_atomic_t demo_steps = 0;
static volatile std::sig_atomic_t steps_at_alarm = 0;

/* setitimer(): alarm() counts whole seconds.  A system call on Linux, and
 * safe in a signal handler there (emscripten has none: nor signals). */
static void set_stop_timer(void)
{
   struct itimerval grace = {};
   grace.it_value.tv_usec = STOP_GRACE_MS * 1000;
   setitimer(ITIMER_REAL, &grace, NULL);
}

int stop_requested(void)
{
   return stop_signal != 0;
}

/* The process ends by the signal that stopped the demo.  Its core, where
 * the signal's default action makes one (Ctrl-\), would only show a clean
 * shutdown or a wait, so none is written.  Safe in a signal handler, on
 * any thread (which may have been made with the signal blocked). */
static void end_by_signal(int sig)
{
   const struct rlimit no_core = { 0, 0 };
   setrlimit(RLIMIT_CORE, &no_core);
   struct sigaction action = {};
   action.sa_handler = SIG_DFL;
   sigemptyset(&action.sa_mask);
   sigaction(sig, &action, NULL);
   sigset_t only;
   sigemptyset(&only);
   sigaddset(&only, sig);
   pthread_sigmask(SIG_UNBLOCK, &only, NULL);
   raise(sig);
}

static void stop_overdue(int)
{
   if (demo_steps != steps_at_alarm) {
      steps_at_alarm = demo_steps;
      set_stop_timer();
      return;
   }
   end_by_signal(stop_signal);
}

static void stop_signal_arrived(int sig, siginfo_t *info, void *)
{
   /* A real fault of this process (not a kill) cannot wait for the next
    * frame: returning would run the faulting instruction again.  It takes
    * its default action there and then, a crash like any other. */
   if (info->si_code > 0 && sig != SIGINT && sig != SIGQUIT && sig != SIGTERM) {
      std::signal(sig, SIG_DFL);
      return;
   }
   if (stop_signal)
      return;
   stop_signal = sig;
   steps_at_alarm = demo_steps;
   set_stop_timer();
}

/* Installs the demo's handler on every stop signal but those in `ignored`
 * (bit n: signal n was ignored when the demo started, as a shell leaves
 * SIGINT and SIGQUIT ignored for a background job), which stay ignored. */
static void take_stop_signals(unsigned long ignored)
{
   for (int sig : stop_signals) {
      struct sigaction action = {};
      sigemptyset(&action.sa_mask);
      if (ignored & (1UL << sig)) {
         action.sa_handler = SIG_IGN;
      } else {
         action.sa_sigaction = stop_signal_arrived;
         action.sa_flags = SA_SIGINFO | SA_RESTART;
      }
      sigaction(sig, &action, NULL);
   }
   struct sigaction alarm_action = {};
   sigemptyset(&alarm_action.sa_mask);
   alarm_action.sa_handler = stop_overdue;
   alarm_action.sa_flags = SA_RESTART;
   sigaction(SIGALRM, &alarm_action, NULL);
}

static unsigned long ignored_stop_signals(void)
{
   unsigned long ignored = 0;
   for (int sig : stop_signals) {
      struct sigaction now;
      if (sigaction(sig, NULL, &now) == 0 && now.sa_handler == SIG_IGN)
         ignored |= 1UL << sig;
   }
   return ignored;
}

/* A step of the start-up is done: a stop signal that came meanwhile ends
 * the demo here, the library shut down first (the display back), as after
 * the frame loop. */
static void start_up_step(void)
{
   demo_steps++;
   if (stop_signal) {
      allegro_exit();
      end_by_signal(stop_signal);
   }
}

/* Every exit of main(): a stop signal that came meanwhile ends the process
 * by that signal instead. */
static int end_with(int status)
{
   if (stop_signal)
      end_by_signal(stop_signal);
   return status;
}

/* A scene's cue: made by the loop on the scene's first frame only. */
static void cue(SAMPLE *sample, int frequency)
{
   if (scene_frame == 0)
      play_sample(sample, 255, 128, frequency, 0);
}

int main(void)
{
   const unsigned long ignored = ignored_stop_signals();
   take_stop_signals(ignored);
   /* A server that goes away while a request is being written would end the
    * demo by SIGPIPE before Xlib could see the connection close. */
   std::signal(SIGPIPE, SIG_IGN);

   set_uformat(U_ASCII);
   /* Without a reachable display the library cannot start, and the device
    * calls after it would crash: end as a refused graphics mode does. */
   if (allegro_init() != 0)
      return end_with(-1);
   take_stop_signals(ignored);
   watch_display();
   install_keyboard();
   LOCK_FUNCTION(key_event);
   LOCK_VARIABLE(escape_pressed);
   keyboard_lowlevel_callback = key_event;
   set_window_title("MOXU vs WORLD");
   LOCK_FUNCTION(close_button_pressed);
   LOCK_VARIABLE(close_requested);
   set_close_button_callback(close_button_pressed);
   start_up_step();

   set_color_depth(16);
   if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) < 0)
      return end_with(-1);
   watch_display();   /* again: a graphics driver may have set a handler of its own */
   start_up_step();

   install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, NULL);
   set_volume(255, 0);
   start_up_step();

   packfile_password(MOXU_DATA_PASSWORD);
   /* The loader crashes on a damaged file: it only sees one it can read,
    * from a copy taken before the check, which nothing can change. */
   demo_data = load_checked_datafile("moxu_data.dat");
   packfile_password(NULL);
   start_up_step();

   if (demo_data && !assets_match_table(demo_data)) {
      unload_datafile(demo_data);
      demo_data = NULL;
   }
   if (!demo_data) {
      set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
      allegro_message("Error loading moxu_data.dat");
      return end_with(-1);
   }

   load_assets();

   swing_amp = 500.0f;
   scene_index = 0;
   scene_frame = 0;

   /* The frame loop.  Every test reads scene_index afresh, so a scene that
    * ends during this pass hands over to the next one in the same frame. */
   for (;;) {
      demo_steps++;
      if (key[KEY_ESC] || escape_pressed || close_requested || stop_signal)
         break;

      clear_bitmap(back_buffer);

      if (scene_index == 0)
         title_scene();
      if (scene_index == 1) {
         cue(part_spl, 1000);
         caption_card("part 1", "the clock");
      }
      if (scene_index == 2)
         dialogue_scene(clock_bmp, clock_bmp->w, clock_bmp->h,
                        "I wonder", "if that clock can", "really be good as",
                        "MOXU ?");
      if (scene_index == 3) {
         cue(score_spl, 1000);
         caption_card("MOXU vs WORLD", "1 - 0");
      }
      if (scene_index == 4) {
         cue(flyby_spl, 800);
         flyby_scene(640, 240, -2, 0);
      }
      if (scene_index == 5) {
         cue(part_spl, 1000);
         caption_card("part 2", "friends");
      }
      if (scene_index == 6)
         dialogue_scene(friends_bmp, friends_bmp->w, friends_bmp->h,
                        "Friends", "can never be as", "   flexible as",
                        "MOXU !");
      if (scene_index == 7) {
         cue(score_spl, 1000);
         caption_card("MOXU vs WORLD", "2 - 0");
      }
      if (scene_index == 8) {
         cue(flyby_spl, 800);
         flyby_scene(400, 480, -1, -2);
      }
      if (scene_index == 9) {
         cue(part_spl, 1000);
         caption_card("part 3", "ergonomic furniture");
      }
      if (scene_index == 10)
         dialogue_scene(furniture_bmp, furniture_bmp->w, furniture_bmp->h,
                        "Ergonomic", "YES! But how'ld", "she work without",
                        "MOXU ?");
      if (scene_index == 11) {
         cue(score_spl, 1000);
         caption_card("MOXU vs WORLD", "3 - 0");
      }
      if (scene_index == 12) {
         cue(finale_spl, 1000);
         finale_scene();
      }

      /* The finale's last step is drawn but never shown. */
      if (scene_index == 13)
         break;

      wait_for_frame();
      blit(back_buffer, screen, 0, 0, 0, 0, 640, 480);
   }

   free_assets();
   demo_steps++;
   allegro_exit();
   if (stop_signal)
      end_by_signal(stop_signal);
   printf("Thank you for supporting MOXU!");
   return 0;
}
END_OF_MAIN()
