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
 * from main()'s first line; a sound call under way is given up (once it
 * has had a moment to come back) and none is made after it, and when the
 * demo is stuck (a stopped X server, a call that does not come back)
 * the signal ends the process by itself a fifth of a second later.  A
 * display or a window that goes away mid-run ends the process at once with
 * status 1 and one line on stderr (display_lost.cpp).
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

/* The datafile contract: objects are addressed by index, these indices
 * must hold these types, and each goes to its handle (the palette to none:
 * it is made current once).  Indices 11 and 13 are free for any object. */
static const struct {
   int index;
   int type;
   BITMAP **bitmap;       /* where the object goes: the one of its type */
   FONT **font;
   SAMPLE **sample;
} asset_table[] = {
   {  0, DAT_BITMAP,  &hero_bmp,      NULL,        NULL        },
   {  1, DAT_FONT,    NULL,           &title_font, NULL        },
   {  2, DAT_FONT,    NULL,           &text_font,  NULL        },
   {  3, DAT_PALETTE, NULL,           NULL,        NULL        },
   {  4, DAT_SAMPLE,  NULL,           NULL,        &swing_spl  },
   {  5, DAT_BITMAP,  &clock_bmp,     NULL,        NULL        },
   {  6, DAT_BITMAP,  &furniture_bmp, NULL,        NULL        },
   {  7, DAT_BITMAP,  &friends_bmp,   NULL,        NULL        },
   {  8, DAT_SAMPLE,  NULL,           NULL,        &finale_spl },
   {  9, DAT_SAMPLE,  NULL,           NULL,        &flyby_spl  },
   { 10, DAT_SAMPLE,  NULL,           NULL,        &score_spl  },
   { 12, DAT_SAMPLE,  NULL,           NULL,        &part_spl   },
   { 14, DAT_SAMPLE,  NULL,           NULL,        &bubble_spl },
   { 15, DAT_SAMPLE,  NULL,           NULL,        &rise_spl   },
};

/* A datafile that loads but is not ours (too few objects, or another type
 * at a used index) must not reach the scenes: they would draw through the
 * wrong pointers.  Ours holds every index of the table. */
int assets_match_table(const DATAFILE *data)
{
   int needed = 0;
   for (const auto &entry : asset_table)
      if (entry.index + 1 > needed)
         needed = entry.index + 1;
   int count = 0;
   while (count < needed && data[count].type != DAT_END)
      count++;
   if (count < needed)
      return 0;
   for (const auto &entry : asset_table)
      if (data[entry.index].type != entry.type || !data[entry.index].dat)
         return 0;
   return 1;
}

/* The palette first: it is current before anything is drawn. */
void load_assets(void)
{
   for (const auto &entry : asset_table)
      if (entry.type == DAT_PALETTE)
         set_palette((RGB *)demo_data[entry.index].dat);

   for (const auto &entry : asset_table) {
      void *object = demo_data[entry.index].dat;
      if (entry.bitmap)
         *entry.bitmap = (BITMAP *)object;
      if (entry.font)
         *entry.font = (FONT *)object;
      if (entry.sample)
         *entry.sample = (SAMPLE *)object;
   }

   back_buffer = create_bitmap(FRAME_W, FRAME_H);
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
 * up soon after one has come (stop_requested()), or are ended with the
 * process by the timer below.  A demo stuck in a call that does not come
 * back (an X server stopped with SIGSTOP) never reaches the next frame.
 * So the first stop signal also sets a timer: when it rings and the demo
 * has not taken a step since (demo_steps: a frame, a step of the start-up
 * or of the shutdown), the timer's handler ends the process by the stop
 * signal there and then, touching nothing of the display.  It rings as SIGALRM: a demo started with SIGALRM blocked (a
 * test of the steps themselves) has no such end. */
const int stop_signals[STOP_SIGNAL_COUNT] = { SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGFPE, SIGILL,
                                              SIGSEGV };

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

/* The scene script: what each of the thirteen scenes runs, in order.  Its
 * routine's kind, the cue the loop starts on the scene's first frame (none
 * for the title and the dialogues) at its frequency, the texts, the
 * opponent's picture, and the fly-by's start and step.  How long a scene
 * lasts is its routine's rule (the hero's size enters most of them). */
enum scene_kind { TITLE, CARD, DIALOGUE, FLYBY, FINALE };

static const struct {
   enum scene_kind kind;
   SAMPLE **cue;
   int cue_frequency;
   const char *text[4];
   BITMAP **picture;
   int x0, y0, dx, dy;
} scene_script[] = {
   /*  0 */ { TITLE,    NULL,        0,    { NULL }, NULL, 0, 0, 0, 0 },
   /*  1 */ { CARD,     &part_spl,   1000, { "part 1", "the clock" }, NULL, 0, 0, 0, 0 },
   /*  2 */ { DIALOGUE, NULL,        0,    { "I wonder", "if that clock can", "really be good as",
                                             "MOXU ?" }, &clock_bmp, 0, 0, 0, 0 },
   /*  3 */ { CARD,     &score_spl,  1000, { "MOXU vs WORLD", "1 - 0" }, NULL, 0, 0, 0, 0 },
   /*  4 */ { FLYBY,    &flyby_spl,  800,  { NULL }, NULL, 640, 240, -2, 0 },
   /*  5 */ { CARD,     &part_spl,   1000, { "part 2", "friends" }, NULL, 0, 0, 0, 0 },
   /*  6 */ { DIALOGUE, NULL,        0,    { "Friends", "can never be as", "   flexible as",
                                             "MOXU !" }, &friends_bmp, 0, 0, 0, 0 },
   /*  7 */ { CARD,     &score_spl,  1000, { "MOXU vs WORLD", "2 - 0" }, NULL, 0, 0, 0, 0 },
   /*  8 */ { FLYBY,    &flyby_spl,  800,  { NULL }, NULL, 400, 480, -1, -2 },
   /*  9 */ { CARD,     &part_spl,   1000, { "part 3", "ergonomic furniture" }, NULL, 0, 0, 0, 0 },
   /* 10 */ { DIALOGUE, NULL,        0,    { "Ergonomic", "YES! But how'ld", "she work without",
                                             "MOXU ?" }, &furniture_bmp, 0, 0, 0, 0 },
   /* 11 */ { CARD,     &score_spl,  1000, { "MOXU vs WORLD", "3 - 0" }, NULL, 0, 0, 0, 0 },
   /* 12 */ { FINALE,   &finale_spl, 1000, { NULL }, NULL, 0, 0, 0, 0 },
};

#define SCENE_COUNT (int)(sizeof(scene_script) / sizeof(scene_script[0]))

static int scenes_begun = 0;    /* scenes that have taken a step */

/* The demo state before the first frame: the script at its start. */
static void start_values(void)
{
   scene_index = 0;
   scene_frame = 0;
   scenes_begun = 0;
   sprite_x = 0;
   sprite_y = 0;
   swing_angle = 0;
   swing_amp = 500.0f;
   swing_amp_int = 0;
}

/* One step of scene n.  On its first step the backend hears of it, and on
 * a step at scene_frame 0 the cue starts (the title holds scene_frame at 0
 * through its swing, and has no cue), both before the routine runs. */
static void scene_step(int n)
{
   const auto &row = scene_script[n];
   if (n == scenes_begun) {
      scenes_begun++;
      scene_started(n);
   }
   if (row.cue && scene_frame == 0)
      play_sample(*row.cue, 255, 128, row.cue_frequency, 0);
   switch (row.kind) {
   case TITLE:
      title_scene();
      break;
   case CARD:
      caption_card(row.text[0], row.text[1]);
      break;
   case DIALOGUE:
      dialogue_scene(*row.picture, (*row.picture)->w, (*row.picture)->h, row.text[0],
                     row.text[1], row.text[2], row.text[3]);
      break;
   case FLYBY:
      flyby_scene(row.x0, row.y0, row.dx, row.dy);
      break;
   case FINALE:
      finale_scene();
      break;
   }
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
   if (set_gfx_mode(GFX_AUTODETECT, FRAME_W, FRAME_H, 0, 0) < 0)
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
   start_values();

   /* The frame loop.  The script's scenes are tested in ascending order,
    * each test reading scene_index afresh, so a scene that ends during this
    * pass hands over to the next one in the same frame. */
   for (;;) {
      demo_steps++;
      if (key[KEY_ESC] || escape_pressed || close_requested || stop_signal)
         break;
      if (rewind_wanted())
         start_values();

      clear_bitmap(back_buffer);

      for (int n = 0; n < SCENE_COUNT; n++)
         if (scene_index == n)
            scene_step(n);

      /* The finale's last step is drawn but never shown. */
      if (scene_index == SCENE_COUNT)
         break;

      wait_for_frame();
      blit(back_buffer, screen, 0, 0, 0, 0, FRAME_W, FRAME_H);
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
