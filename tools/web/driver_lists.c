/* driver_lists.c - the driver lists of the web build's Allegro that no
 * platform layer of this project fills: no timer, mouse or joystick driver.
 *
 * The library's Unix lists (usystem.c, utimer.c, umouse.c, ...) are not
 * compiled in: they name drivers that are not there.  The lists of the
 * drivers a platform layer brings (system, graphics, digital sound, MIDI,
 * keyboard) are the program's own, and the link fails without them.  These
 * three are weak, so a platform layer may still bring one.
 */
#include "allegro.h"
#include "allegro/internal/aintern.h"

__attribute__((weak)) _DRIVER_INFO _timer_driver_list[] = {
   { 0, NULL, 0 }
};

__attribute__((weak)) _DRIVER_INFO _mouse_driver_list[] = {
   { 0, NULL, 0 }
};

__attribute__((weak)) _DRIVER_INFO _joystick_driver_list[] = {
   { 0, NULL, 0 }
};
