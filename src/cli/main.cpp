// Program entry of the tarvelin executable: everything lives in qx_cli.
#include "cli/entry.hpp"

int main(int argc, char** argv) { return qx::cli::run_main(argc, argv); }
