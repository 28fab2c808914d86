// Opens two movies at the path given, one after the other, and prints a line
// for each: "ok" or "error: " and the reason. Run by the movie library tests
// with a library path of their choosing, which only a new process takes.

#include <stdio.h>

#include <string>

#include "platform/movie/movie_writer.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  for (int i = 0; i < 2; ++i) {
    std::string error;
    auto writer = zem::movie::MovieWriter::open(argv[1], 16, 16, &error);
    if (writer && writer->finish(&error)) {
      printf("ok\n");
    } else {
      printf("error: %s\n", error.c_str());
    }
  }
  return 0;
}
