// Finding the program's own Python tooling for the commands that hand work
// to a Python child: the interpreter to run when none is named, the source
// repository above the current directory, and the PYTHONPATH that lets the
// child import the repository's copy of the package.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qx::cli::support {

// The environment variable naming the interpreter of the Python children
// where a command is given no --python.
inline constexpr const char* kPythonVariable = "TARVELIN_PYTHON";

// The interpreter a Python child runs where the command is given no
// --python: the value of TARVELIN_PYTHON when it is set and not empty, else
// "python3" as PATH finds it. Nothing in the working folder is looked at: a
// ".venv" there is never run unless the user names it.
std::string default_python_executable();

// Why a Python child could not be started, naming the interpreter and how
// one is chosen: "cannot start the Python interpreter `X` (...): <error>".
std::string python_start_failure(const std::string& python, const std::string& error);

// `named` (a command's --python) when given, else default_python_executable().
std::string python_executable(const std::optional<std::filesystem::path>& named);

// The current directory or one of its nine nearest ancestors, the first
// holding both a "tests" and a "docs" directory (links followed) that are,
// like the folder itself, the user's alone (untrusted_reason); none when the
// current directory cannot be read or no such directory is met. A folder
// passed over for its owner or permissions is named in a warning.
std::optional<std::filesystem::path> find_repo_root();

// Why `dir` (links followed) cannot be trusted to hold the tools that run:
// it belongs to another user, anyone can write to it, or a group other than
// the user's own private group can; none when it is the user's alone.
std::optional<std::string> untrusted_reason(const std::filesystem::path& dir);

// PYTHONPATH for a child: `package_dir` when given, then the inherited
// PYTHONPATH when set and not empty, joined by ":"; possibly empty.
std::string python_path_with_package(const std::optional<std::filesystem::path>& package_dir);

// PYTHONPATH for a child that must run no code from the working folder: the
// absolute entries of the inherited PYTHONPATH (an empty or relative entry
// would name the working folder) and `package_dir` when given, after them
// (before them with `package_first`), joined by ":"; possibly empty.
std::string absolute_python_path(const std::optional<std::filesystem::path>& package_dir, bool package_first = false);

// The running program's own file (by /proc/self/exe); none when unreadable.
std::optional<std::filesystem::path> own_executable();

// The bundled stand-in package's directory ("bindings/qx-py/python", or
// "share/tarvelin/python" of an installation or a build tree, holding
// "tarvelin/__init__.py"), looked for from the running program's directory
// and its nearest ancestors only; absolute, links resolved. None when it is
// not there.
std::optional<std::filesystem::path> bundled_python_dir_beside_executable();

}  // namespace qx::cli::support
