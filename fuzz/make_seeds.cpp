/* make_seeds.cpp - the fuzzer's seed corpus, from datafiles dat wrote.
 *   make_seeds out-folder demo.dat fixture.dat [more.dat...]
 * For every datafile: its bytes as they are (mode 0), and its plain bytes to
 * be written unpacked (mode 1) and packed (mode 2); see moxu_fuzz.cpp.  The
 * first file, the demo's own 4 MB datafile, is cut down to its small objects
 * (hero, text font, palette, swing sound, the two texts) first, so that the
 * fuzzer's inputs stay short.
 */
#include <cstdio>
#include <string>

#include "datafile_tools.h"

static std::string out;
static int made;

static void seed(const std::string &name, char mode, const std::string &bytes)
{
   write_file((out + "/" + name).c_str(), std::string(1, mode) + bytes);
   made++;
}

static std::string base_name(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

int main(int argc, char **argv)
{
   if (argc < 3) {
      fprintf(stderr, "usage: make_seeds out-folder demo.dat datafile...\n");
      return 1;
   }
   if (!start_library())
      return 1;
   out = argv[1];
   const char *pw = MOXU_DATA_PASSWORD;
   for (int i = 2; i < argc; i++) {
      std::string name = base_name(argv[i]);
      std::string plain = read_stream(argv[i], pw);
      if (plain.size() < 8) {
         fprintf(stderr, "make_seeds: cannot read %s\n", argv[i]);
         return 1;
      }
      if (i == 2) {
         std::vector<object_at> o = objects_of(plain);
         std::string small = plain.substr(0, 4) + be32s(6);
         for (int k : { 0, 2, 3, 4, 11, 13 })
            small += plain.substr(o[k].start, o[k].end - o[k].start);
         plain = small;
         name = "small-" + name;
         write_stream("seed.tmp", plain, pw, 0);
         seed("raw-" + name, 0, read_file("seed.tmp"));
         remove("seed.tmp");
      }
      else {
         seed("raw-" + name, 0, read_file(argv[i]));
      }
      seed("plain-" + name, 1, plain);
      seed("packed-" + name, 2, plain);
   }
   printf("make_seeds: %d seeds in %s\n", made, out.c_str());
   return 0;
}
