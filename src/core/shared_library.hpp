// System libraries bound at run time. A library that only a few commands use
// (the HTTP client, the archive reader, the SVG rasteriser) is opened the
// first time one of those commands needs it, rather than by the program
// loader at every start of the program: loading and relocating it and the
// dozens of libraries it depends on costs more than most commands do.
//
//   LibraryBinder lib("libcurl.so.4");
//   lib.bind(api.easy_init, "curl_easy_init");
//   if (lib.error()) return *lib.error();
//
// Declare each function pointer with the library's own header
// (decltype(&::curl_easy_init)), so the compiler checks every call; bind by
// the soname of the interface that header describes. A library once opened
// stays loaded for the life of the process.
#pragma once

#include <optional>
#include <string>

namespace qx::core {

class LibraryBinder {
 public:
  // Opens the library (a soname such as "libcurl.so.4", searched for the
  // way the program loader searches for its own libraries).
  explicit LibraryBinder(std::string soname);
  LibraryBinder(const LibraryBinder&) = delete;
  LibraryBinder& operator=(const LibraryBinder&) = delete;

  // Points `fn` at the function `name` of the library; null when the library
  // did not open or has no such function (then error() says which).
  template <class F>
  void bind(F*& fn, const char* name) {
    fn = reinterpret_cast<F*>(address(name));
  }

  // The first failure: "cannot load libcurl.so.4: <the loader's text>" or
  // "libcurl.so.4 has no function curl_easy_init"; none when the library and
  // every bound function were found.
  const std::optional<std::string>& error() const { return error_; }

 private:
  void* address(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace qx::core
