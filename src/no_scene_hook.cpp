/* no_scene_hook.cpp - scene_started() where the backend has nothing to do
 * when a scene starts (backend.h).
 *
 * Its own member of the moxu_core archive, as no_display.cpp is, so the
 * linker takes it only when no object of the program defines
 * scene_started() (moxu-capture's logs the scenes).
 */
#include "backend.h"

void scene_started(int scene)
{
   (void)scene;
}
