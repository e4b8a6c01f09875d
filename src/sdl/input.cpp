/* input.cpp - the SDL keyboard driver and the window's events.
 *
 * sdl_pump_events() runs on the caller's thread, from the graphics driver's
 * vsync(), so once a frame.  It takes every event SDL has for the window,
 * handles the keys, the close button and the focus itself, and reports
 * what the display must do (the graphics driver does it):
 *   - key presses and releases, in order, through the library's own
 *     _handle_key_press() / _handle_key_release(), so key[] and the
 *     library's keyboard_lowlevel_callback see every one.  A key pressed
 *     and released between two pumps keeps its release until the next
 *     pump: the frame loop reads key[] once a frame, and an instant tap
 *     (xdotool key, a remote desktop) must still be seen there.  SDL's own
 *     repeats are dropped: the library's key[] holds a key down;
 *   - Alt+Enter switches fullscreen and window (and is not a key press).
 *     The presses of one pump count only by their parity, and the switch
 *     is asked for once, after the events, and not at all when Escape or
 *     the close button came in the same pump: a burst of presses costs one
 *     switch a frame at most, and never holds Escape back;
 *   - the X screen's new size (the root window's ConfigureNotify, as
 *     SDL_SYSWMEVENT), the last of the pump, which fullscreen follows;
 *   - the close button (and SDL's quit) calls set_close_button_callback()'s
 *     procedure, which the demo treats as Escape;
 *   - focus lost releases every key held, as the library's X11 driver does.
 * Key codes are the library's scancodes (KEY_*) by position on the
 * keyboard, with the character of the key (ASCII, Shift for capitals) or 0
 * for keys that have none, as the library's drivers give them.
 */
#include <cstring>

#include <SDL_syswm.h>

#include "sdl_layer.h"
#include <allegro/internal/aintern.h>

/* SDL scancode -> the library's scancode, beyond letters, digits and F1..F12,
 * which run in the same order in both. */
static const struct {
   SDL_Scancode sdl;
   int key;
} key_table[] = {
   { SDL_SCANCODE_ESCAPE, KEY_ESC },           { SDL_SCANCODE_GRAVE, KEY_TILDE },
   { SDL_SCANCODE_MINUS, KEY_MINUS },          { SDL_SCANCODE_EQUALS, KEY_EQUALS },
   { SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE },  { SDL_SCANCODE_TAB, KEY_TAB },
   { SDL_SCANCODE_LEFTBRACKET, KEY_OPENBRACE }, { SDL_SCANCODE_RIGHTBRACKET, KEY_CLOSEBRACE },
   { SDL_SCANCODE_RETURN, KEY_ENTER },         { SDL_SCANCODE_SEMICOLON, KEY_COLON },
   { SDL_SCANCODE_APOSTROPHE, KEY_QUOTE },     { SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH },
   { SDL_SCANCODE_NONUSHASH, KEY_BACKSLASH },  { SDL_SCANCODE_NONUSBACKSLASH, KEY_BACKSLASH2 },
   { SDL_SCANCODE_COMMA, KEY_COMMA },          { SDL_SCANCODE_PERIOD, KEY_STOP },
   { SDL_SCANCODE_SLASH, KEY_SLASH },          { SDL_SCANCODE_SPACE, KEY_SPACE },
   { SDL_SCANCODE_INSERT, KEY_INSERT },        { SDL_SCANCODE_DELETE, KEY_DEL },
   { SDL_SCANCODE_HOME, KEY_HOME },            { SDL_SCANCODE_END, KEY_END },
   { SDL_SCANCODE_PAGEUP, KEY_PGUP },          { SDL_SCANCODE_PAGEDOWN, KEY_PGDN },
   { SDL_SCANCODE_LEFT, KEY_LEFT },            { SDL_SCANCODE_RIGHT, KEY_RIGHT },
   { SDL_SCANCODE_UP, KEY_UP },                { SDL_SCANCODE_DOWN, KEY_DOWN },
   { SDL_SCANCODE_KP_DIVIDE, KEY_SLASH_PAD },  { SDL_SCANCODE_KP_MULTIPLY, KEY_ASTERISK },
   { SDL_SCANCODE_KP_MINUS, KEY_MINUS_PAD },   { SDL_SCANCODE_KP_PLUS, KEY_PLUS_PAD },
   { SDL_SCANCODE_KP_PERIOD, KEY_DEL_PAD },    { SDL_SCANCODE_KP_ENTER, KEY_ENTER_PAD },
   { SDL_SCANCODE_KP_0, KEY_0_PAD },           { SDL_SCANCODE_KP_1, KEY_1_PAD },
   { SDL_SCANCODE_KP_2, KEY_2_PAD },           { SDL_SCANCODE_KP_3, KEY_3_PAD },
   { SDL_SCANCODE_KP_4, KEY_4_PAD },           { SDL_SCANCODE_KP_5, KEY_5_PAD },
   { SDL_SCANCODE_KP_6, KEY_6_PAD },           { SDL_SCANCODE_KP_7, KEY_7_PAD },
   { SDL_SCANCODE_KP_8, KEY_8_PAD },           { SDL_SCANCODE_KP_9, KEY_9_PAD },
   { SDL_SCANCODE_KP_EQUALS, KEY_EQUALS_PAD }, { SDL_SCANCODE_PRINTSCREEN, KEY_PRTSCR },
   { SDL_SCANCODE_PAUSE, KEY_PAUSE },          { SDL_SCANCODE_INTERNATIONAL1, KEY_ABNT_C1 },
   { SDL_SCANCODE_INTERNATIONAL3, KEY_YEN },   { SDL_SCANCODE_INTERNATIONAL2, KEY_KANA },
   { SDL_SCANCODE_INTERNATIONAL4, KEY_CONVERT }, { SDL_SCANCODE_INTERNATIONAL5, KEY_NOCONVERT },
   { SDL_SCANCODE_LSHIFT, KEY_LSHIFT },        { SDL_SCANCODE_RSHIFT, KEY_RSHIFT },
   { SDL_SCANCODE_LCTRL, KEY_LCONTROL },       { SDL_SCANCODE_RCTRL, KEY_RCONTROL },
   { SDL_SCANCODE_LALT, KEY_ALT },             { SDL_SCANCODE_RALT, KEY_ALTGR },
   { SDL_SCANCODE_LGUI, KEY_LWIN },            { SDL_SCANCODE_RGUI, KEY_RWIN },
   { SDL_SCANCODE_APPLICATION, KEY_MENU },     { SDL_SCANCODE_SCROLLLOCK, KEY_SCRLOCK },
   { SDL_SCANCODE_NUMLOCKCLEAR, KEY_NUMLOCK }, { SDL_SCANCODE_CAPSLOCK, KEY_CAPSLOCK },
};

void (*sdl_close_callback)(void) = NULL;

static unsigned char key_of[SDL_NUM_SCANCODES]; /* SDL scancode -> KEY_*, 0: none */
static unsigned char held[KEY_MAX];             /* pressed, release not yet given */
static unsigned char pressed_now[KEY_MAX];      /* pressed during this pump */
static unsigned char release_due[KEY_MAX];      /* released during the pump it was pressed in */

static void build_key_map(void)
{
   memset(key_of, 0, sizeof(key_of));
   for (int i = 0; i < 26; i++)
      key_of[SDL_SCANCODE_A + i] = KEY_A + i;
   key_of[SDL_SCANCODE_0] = KEY_0;
   for (int i = 0; i < 9; i++)
      key_of[SDL_SCANCODE_1 + i] = KEY_1 + i;
   for (int i = 0; i < 12; i++)
      key_of[SDL_SCANCODE_F1 + i] = KEY_F1 + i;
   for (const auto &entry : key_table)
      key_of[entry.sdl] = entry.key;
}

static int key_character(const SDL_Keysym &keysym)
{
   const SDL_Keycode sym = keysym.sym;
   if (sym <= 0 || sym >= 128)
      return 0;
   if (sym >= 'a' && sym <= 'z' && (keysym.mod & (KMOD_SHIFT | KMOD_CAPS)))
      return sym - 'a' + 'A';
   return sym;
}

static void release(int key)
{
   held[key] = 0;
   release_due[key] = 0;
   _handle_key_release(key);
}

static void key_down(const SDL_Keysym &keysym)
{
   const int key = key_of[keysym.scancode];
   if (!key)
      return;
   if (release_due[key])
      release(key);
   held[key] = 1;
   pressed_now[key] = 1;
   _handle_key_press(key_character(keysym), key);
}

static void key_up(const SDL_Keysym &keysym)
{
   const int key = key_of[keysym.scancode];
   if (!key || !held[key])
      return;
   if (pressed_now[key])
      release_due[key] = 1;
   else
      release(key);
}

static void release_all(void)
{
   for (int key = 1; key < KEY_MAX; key++)
      if (held[key])
         release(key);
}

void sdl_pump_events(sdl_events *events)
{
   events->toggle = events->screen_w = events->screen_h = 0;
   for (int key = 1; key < KEY_MAX; key++)
      if (release_due[key])
         release(key);
   memset(pressed_now, 0, sizeof(pressed_now));

   int toggles = 0, ending = 0;
   SDL_Event e;
   while (SDL_PollEvent(&e)) {
      switch (e.type) {
      case SDL_KEYDOWN:
         if (e.key.repeat)
            break;
         if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
             (e.key.keysym.mod & KMOD_ALT)) {
            toggles++;
            break;
         }
         ending |= e.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
         key_down(e.key.keysym);
         break;
      case SDL_KEYUP:
         key_up(e.key.keysym);
         break;
      case SDL_QUIT:
         ending = 1;
         if (sdl_close_callback)
            sdl_close_callback();
         break;
      case SDL_WINDOWEVENT:
         if (e.window.event == SDL_WINDOWEVENT_CLOSE && sdl_close_callback) {
            ending = 1;
            sdl_close_callback();
         }
         else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            release_all();
         }
         break;
      case SDL_SYSWMEVENT:
         if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent &x = e.syswm.msg->msg.x11.event;
            if (x.type == ConfigureNotify &&
                x.xconfigure.window == DefaultRootWindow(x.xany.display)) {
               events->screen_w = x.xconfigure.width;
               events->screen_h = x.xconfigure.height;
            }
         }
         break;
      }
   }
   events->toggle = (toggles & 1) && !ending;
}

static int kbd_init(void)
{
   build_key_map();
   memset(held, 0, sizeof(held));
   memset(pressed_now, 0, sizeof(pressed_now));
   memset(release_due, 0, sizeof(release_due));
   return 0;
}

static void kbd_exit(void)
{
}

KEYBOARD_DRIVER keyboard_sdl = {
   KEYBOARD_SDL, "", "", "SDL keyboard",
   FALSE,                  /* autorepeat: off, so the library asks for no timer */
   kbd_init, kbd_exit,
   NULL,                   /* poll: none, key[] changes as the events come */
   NULL, NULL, NULL, NULL, NULL, NULL
};
