#include "base/panic.hpp"

namespace quillbox {

void panic(const char* message) { throw Panic(message); }

}  // namespace quillbox
