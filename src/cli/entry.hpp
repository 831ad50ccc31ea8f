// The life of the process: build the command tree, parse the arguments, read
// the globals and the command record, install the log, dispatch, and map the
// outcome to the exit code. Help, version and command-line errors end inside
// the parse, before anything is logged.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qx::cli {

// Runs the program on `args` (without the program path); `bin_name` is shown
// in usage lines. Writes to the real standard streams; returns the exit code.
int run_program(const std::vector<std::string>& args, const std::string& bin_name);

// The name shown in usage lines: the file name of the program's path
// (argv[0]); "tarvelin" when there is none.
std::string program_name(const char* argv0);

// main(): run_program under the panic guard, with the file name of argv[0].
int run_main(int argc, char** argv);

// Runs `body`; an exception escaping it is reported on `err` as a panic
// ("thread 'main' panicked at ...") and gives exit code 101.
int run_guarded(const std::function<int()>& body, std::FILE* err);

// Makes exceptions that escape any thread end the process with the panic
// message and exit code 101.
void install_panic_handler();

}  // namespace qx::cli
