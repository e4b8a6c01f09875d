/* datafile_tools.h - what the robustness tests and the fuzzer share: the
 * demo's datafile step run without a display, and plain-byte access to a
 * datafile for building damaged ones.
 */
#ifndef DATAFILE_TOOLS_H
#define DATAFILE_TOOLS_H

#include <string>
#include <vector>

#include <allegro.h>

/* The library up with no display, 16-bit colour as in the demo, U_ASCII
 * text; a canvas for start_up() to draw on.  0 when the library failed. */
int start_library(void);

/* The demo's datafile step on ./moxu_data.dat (load_checked_datafile(),
 * assets_match_table()), then every object used and the
 * datafile unloaded: 1 played, 0 the failure path. */
int start_up(const char *password);

std::string read_file(const std::string &path);
void write_file(const char *path, const std::string &bytes);   /* _exit(3) on error */

/* A datafile's plain bytes ("ALL." onwards) with the password and the
 * packing undone; empty when it cannot be opened. */
std::string read_stream(const std::string &path, const char *password);
/* Writes plain bytes as dat does, unpacked (packed = 0) or packed whole. */
void write_stream(const char *path, const std::string &plain, const char *password, int packed);

unsigned long be32(const std::string &s, size_t at);
void put32(std::string &s, size_t at, unsigned long v);
std::string be32s(unsigned long v);
std::string tag(int type);

/* Where one object lies in plain bytes: its first property, its type, its
 * chunk header, its chunk's data and its end. */
struct object_at {
   size_t start, type, chunk, data, end;
};
/* The objects of the datafile body at `body` (4: after "ALL."). */
std::vector<object_at> objects_of(const std::string &plain, size_t body = 4);
/* An object of `type` with no properties holding `content` unpacked. */
std::string object_bytes(int type, const std::string &content);

#endif
