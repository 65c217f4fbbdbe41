// Shared libraries opened on first use with dlopen, for dependencies only some commands need
// (libsecret and, through it, GLib and D-Bus): linking them would make every start pay for
// loading and relocating them.
//
//   struct Api { int (*getpid)(); };
//   auto lib = TRY(SharedLibrary::open({"libc.so.6"}));
//   Api api;
//   if (!lib.bind(api.getpid, "getpid")) ...
//
// A library once opened stays loaded for the rest of the process: libraries such as GLib start
// threads and register handlers that must not lose their code.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>

#include "base/result.hpp"

namespace quillbox {

class SharedLibrary {
 public:
  // Opens the first of the sonames that loads. The error is the loader's text for the last one.
  static Result<SharedLibrary, std::string> open(std::initializer_list<const char*> sonames);

  // The address of an exported symbol (also from the library's own dependencies), or null.
  void* symbol(const char* name) const;

  // Stores the symbol's address as a function pointer of the slot's type; false when the
  // library does not export it. The caller declares the type, so it must match the library's.
  template <class Fn>
  bool bind(Fn*& slot, const char* name) const {
    static_assert(std::is_function_v<Fn>, "bind resolves functions");
    slot = reinterpret_cast<Fn*>(symbol(name));
    return slot != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace quillbox
