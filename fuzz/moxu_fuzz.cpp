/* moxu_fuzz.cpp - libFuzzer target over the start-up's datafile step:
 * whatever an input makes of ./moxu_data.dat, start_up() must play or fail
 * cleanly; a crash, a sanitizer report or a hang is a finding.
 *
 * The first byte of an input says how the rest becomes the file:
 *   0  the bytes as they stand on disk (password, packing and all)
 *   1  plain datafile bytes ("ALL." onwards), written unpacked with the
 *      password, as dat writes them
 *   2  plain datafile bytes, written packed whole with the password
 * Modes 1 and 2 let the mutations work on what the loader interprets; mode
 * 0 reaches the packfile layer itself (headers, packed chunks).
 *
 * MOXU_FUZZ_KEEP=path copies the file an input became to path before it is
 * tried: that is how a crash becomes a case in tests/robustness/crashers/.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "datafile_tools.h"

static std::string dir;

static void remove_dir(void)
{
   unlink((dir + "/moxu_data.dat").c_str());
   rmdir(dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   if (!start_library()) {
      fprintf(stderr, "moxu_fuzz: install_allegro failed\n");
      exit(1);
   }
   const char *tmp = getenv("TMPDIR");
   struct stat st;
   std::string base = tmp ? tmp : stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
   std::string tmpl = base + "/moxu-fuzz-XXXXXX";
   char *made = mkdtemp(&tmpl[0]);
   if (!made || chdir(made) != 0) {
      perror("moxu_fuzz: work folder");
      exit(1);
   }
   dir = made;
   atexit(remove_dir);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1)
      return 0;
   std::string rest((const char *)data + 1, size - 1);
   unlink("moxu_data.dat");
   if (data[0] % 3 == 0)
      write_file("moxu_data.dat", rest);
   else
      write_stream("moxu_data.dat", rest, MOXU_DATA_PASSWORD, data[0] % 3 == 2);
   if (const char *keep = getenv("MOXU_FUZZ_KEEP"))
      write_file(keep, read_file("moxu_data.dat"));
   start_up(MOXU_DATA_PASSWORD);
   return 0;
}
