// Program entry of the tarvelin executable.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::printf("tarvelin 0.10.1\n");
    return 0;
  }
  std::fprintf(stderr, "Usage: tarvelin <COMMAND>\n");
  return 2;
}
