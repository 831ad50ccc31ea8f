// Program entry of the tarvelin executable: everything lives in qx_cli.
#include <cstdio>
#include <cstdlib>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
  const int code = qx::cli::run_main(argc, argv);
#ifdef TARVELIN_QUICK_EXIT
  // Every result is written and closed by now. What exit() would still do is
  // destroy static objects and run the libraries' exit handlers, each on a
  // page of code the run had no other use for; so the program flushes the C
  // streams and leaves through quick_exit, which runs only the handlers
  // registered for it (the PNG converter's font directory is removed by
  // one).
  std::fflush(nullptr);
  std::quick_exit(code);
#else
  return code;
#endif
}
