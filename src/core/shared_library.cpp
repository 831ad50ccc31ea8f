#include "core/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace qx::core {

LibraryBinder::LibraryBinder(std::string soname) : soname_(std::move(soname)) {
  // The library is never closed: functions bound from it may be called until
  // the process ends.
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error_ = "cannot load " + soname_ + ": " + (text != nullptr ? text : "unknown loader error");
  }
}

void* LibraryBinder::address(const char* name) {
  if (handle_ == nullptr) return nullptr;
  dlerror();
  void* p = dlsym(handle_, name);
  if (p == nullptr && !error_) error_ = soname_ + " has no function " + name;
  return p;
}

}  // namespace qx::core
