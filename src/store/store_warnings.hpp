// The store reports its warnings through the process's one warning sink type.
#pragma once

#include "base/warning_sink.hpp"

namespace quillbox::store {

using quillbox::stderr_warnings;
using quillbox::WarningSink;

}  // namespace quillbox::store
