// Program entry: the staged main of the executable.
#include "cli/entry.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>
#include <source_location>
#include <stdexcept>
#include <string_view>

#include "cli/dispatch.hpp"
#include "cli/exit_code.hpp"
#include "cli/grammar/extract.hpp"
#include "cli/grammar/parser.hpp"
#include "cli/grammar/tree.hpp"
#include "cli/preflight.hpp"
#include "cli/support/kept_inputs.hpp"
#include "core/live_temporaries.hpp"
#include "core/log.hpp"
#include "core/progress.hpp"
#include "core/terminal.hpp"

namespace qx::cli {

namespace {

int code(ExitCode c) { return static_cast<int>(c); }

void write_all(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Writes the pieces as they are. The out-of-memory texts go through here
// alone: when memory is short, building a message could itself fail.
void write_pieces(std::FILE* f, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), f);
  std::fflush(f);
}

constexpr std::string_view kOutOfMemoryTail = "the input needs more memory than is available\n";

void write_out_of_memory(std::FILE* f, std::string_view command) {
  if (command.empty()) {
    write_pieces(f, {"Error: out of memory; ", kOutOfMemoryTail});
  } else {
    write_pieces(f, {"Error: out of memory while running `", command, "`; ", kOutOfMemoryTail});
  }
}

std::string panic_text(const std::string& what, const std::source_location& where) {
  return "panic in thread 'main' at " + std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":\n" +
         what + "\nnote: this build cannot print a backtrace; run the program under a debugger to get one\n";
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// "import histfactory": the chosen command and subcommands of a parse.
std::string command_path(const Matched& matched) {
  std::string out;
  for (const Matched* m = &matched; m != nullptr && !m->subcommand.empty(); m = m->sub.get()) {
    if (!out.empty()) out += ' ';
    out += m->subcommand;
  }
  return out;
}

// A request too large for this machine is the input's fault, not a defect:
// an ordinary failure, not a panic. The message is written without
// allocating.
int out_of_memory(std::string_view command) {
  std::fflush(stdout);
  write_out_of_memory(stderr, command);
  return code(ExitCode::Failure);
}

}  // namespace

int run_program(const std::vector<std::string>& args, const std::string& bin_name) {
  const CommandSpec root = build_root_command();
  const ParseStyles styles{Style{colour_for_fd(STDOUT_FILENO)}, Style{colour_for_fd(STDERR_FILENO)}};
  auto matched = parse_command_line(root, args, bin_name, styles);
  if (!matched) {
    write_all(matched.error().to_stderr ? stderr : stdout, matched.error().text);
    return matched.error().exit_code;
  }
  const std::string command = command_path(*matched);
  auto cli = cli_from_parsed(root, *matched);
  if (!cli) {
    const CommandSpec fresh = build_root_command();
    const CommandPath path{bin_name, {&fresh}};
    write_all(stderr, format_error(path, cli.error().message, {}, styles.err));
    return code(ExitCode::Usage);
  }
  // Colour only for a person at a terminal: a log redirected to a file or a
  // pipe stays plain text.
  core::log::install(cli->log_level, core::log::colour_from_env() && core::stderr_is_terminal());
  // A progress line likewise only on a terminal, and not when the user asked
  // for errors alone.
  core::progress::enable_for_terminal(cli->log_level >= core::log::Level::Warn);
  commands::HandlerResult outcome;
  try {
    outcome = preflight(cli->command, cli->bundle, command);
    if (outcome && cli->bundle && writes_repro_bundle(cli->command)) support::keep_inputs_for_bundle();
    if (outcome) outcome = dispatch(cli->command, cli->bundle, cli->interp_defaults == InterpDefaults::Root);
  } catch (const std::bad_alloc&) {
    return out_of_memory(command);
  } catch (const std::length_error&) {
    // A container asked for more elements than it can ever hold: the same
    // input fault as an allocation the machine cannot give.
    return out_of_memory(command);
  }
  std::fflush(stdout);
  if (!outcome) {
    write_all(stderr, outcome.error().render());
    return code(ExitCode::Failure);
  }
  return code(ExitCode::Success);
}

int run_guarded(const std::function<int()>& body, std::FILE* err) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Outside a command's own work (parsing, printing the outcome): still
    // the input's fault, not a defect.
    std::fflush(stdout);
    write_out_of_memory(err, {});
    return code(ExitCode::Failure);
  } catch (const std::length_error&) {
    std::fflush(stdout);
    write_out_of_memory(err, {});
    return code(ExitCode::Failure);
  } catch (...) {
    std::fflush(stdout);
    try {
      write_all(err, panic_text(describe_current_exception(), std::source_location::current()));
    } catch (...) {
      write_pieces(err, {"panic in thread 'main': an exception whose description could not be built\n"});
    }
    return code(ExitCode::Panic);
  }
}

void install_panic_handler() {
  std::set_terminate([] {
    // A bad_alloc that reaches here (thrown where no exception may pass,
    // such as a destructor freeing a large document) is out of memory, not
    // a defect; nothing may be allocated to say so.
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        write_out_of_memory(stderr, {});
        std::_Exit(code(ExitCode::Failure));
      } catch (const std::length_error&) {
        std::fflush(stdout);
        write_out_of_memory(stderr, {});
        std::_Exit(code(ExitCode::Failure));
      } catch (...) {
      }
    }
    try {
      std::string what = "explicit panic";
      if (std::current_exception()) what = describe_current_exception();
      write_all(stderr, panic_text(what, std::source_location::current()));
    } catch (...) {
      write_pieces(stderr, {"panic in thread 'main': an exception whose description could not be built\n"});
    }
    std::_Exit(code(ExitCode::Panic));
  });
}

std::string program_name(const char* argv0) {
  if (argv0 == nullptr) return "tarvelin";
  // What follows the last '/', as std::filesystem::path::filename() gives it
  // (without building a path at every start).
  const std::string_view invoked = argv0;
  std::string name(invoked.substr(invoked.find_last_of('/') + 1));
  return name.empty() ? "tarvelin" : name;
}

int run_main(int argc, char** argv) {
  install_panic_handler();
  // An interrupted write leaves no temporary behind.
  core::remove_temporaries_on_signals();
  const std::string bin_name = program_name(argc > 0 ? argv[0] : nullptr);
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_guarded([&] { return run_program(args, bin_name); }, stderr);
}

}  // namespace qx::cli
