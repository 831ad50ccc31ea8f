// Finding the program's own Python tooling for the commands that hand work
// to a Python child: the interpreter to run when none is named, the package
// beside the program, and the PYTHONPATH that lets the child import it and
// nothing from the working folder.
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
