#include "base/shared_library.hpp"

#include <dlfcn.h>

namespace quillbox {

Result<SharedLibrary, std::string> SharedLibrary::open(std::initializer_list<const char*> sonames) {
  std::string error = "no library named";
  for (const char* soname : sonames) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they can never
    // interpose on ours; RTLD_NODELETE keeps its code mapped for its own threads.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle != nullptr) return SharedLibrary(handle);
    const char* text = dlerror();
    error = text != nullptr ? text : std::string("cannot open ") + soname;
  }
  return unexpected(std::move(error));
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace quillbox
