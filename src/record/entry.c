/* moxu-record's entry: the program that `moxu-record` names.
 *
 * It owns one thing: no stop signal is lost while the recorder starts.  A
 * python program can handle a signal only once the interpreter is up and
 * its own code runs, a tenth of a second or more after exec; until then
 * SIGHUP and SIGTERM end it without a word and SIGINT prints a traceback.
 * So this entry blocks SIGHUP, SIGINT and SIGTERM first of all, then runs
 * the recorder script under Debian's python3.  A blocked signal stays
 * pending across exec; the script installs its handlers and unblocks them,
 * and a signal that came in the meantime is handled then, like any other.
 *
 * The script is moxu-record.py beside this program (the build folder), or
 * in MOXU_RECORD_SCRIPT_DIR relative to this program's folder (installed:
 * the folder of moxu-capture).  Symbolic links to this program are
 * followed.  Exit status 1, with one line on stderr, when it cannot be run;
 * otherwise the script's own. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef MOXU_RECORD_SCRIPT_DIR
#define MOXU_RECORD_SCRIPT_DIR "."
#endif
#define PYTHON "/usr/bin/python3"
#define SCRIPT "moxu-record.py"

int main(int argc, char **argv)
{
   sigset_t stops;
   sigemptyset(&stops);
   sigaddset(&stops, SIGHUP);
   sigaddset(&stops, SIGINT);
   sigaddset(&stops, SIGTERM);
   sigprocmask(SIG_BLOCK, &stops, NULL);

   static char self[4096], script[8192];
   ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
   if (n <= 0) {
      fprintf(stderr, "moxu-record: cannot find its own folder: %s\n", strerror(errno));
      return 1;
   }
   self[n] = 0;
   *strrchr(self, '/') = 0;
   snprintf(script, sizeof script, "%s/%s", self, SCRIPT);
   if (access(script, R_OK) != 0)
      snprintf(script, sizeof script, "%s/%s/%s", self, MOXU_RECORD_SCRIPT_DIR, SCRIPT);
   if (access(script, R_OK) != 0) {
      fprintf(stderr, "moxu-record: no recorder script at %s\n", script);
      return 1;
   }

   /* python3 -I: no user site, no PYTHON* variables, no script folder on
    * the import path; the recorder needs only the standard library. */
   char **args = calloc((size_t)argc + 3, sizeof *args);
   if (!args)
      return 1;
   args[0] = PYTHON;
   args[1] = "-I";
   args[2] = script;
   for (int i = 1; i < argc; i++)
      args[i + 2] = argv[i];
   execv(PYTHON, args);
   fprintf(stderr, "moxu-record: cannot run %s: %s\n", PYTHON, strerror(errno));
   return 1;
}
