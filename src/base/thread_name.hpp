// Names the calling thread, as ps, top and debuggers show it.
#pragma once

#include <string_view>

namespace quillbox {

// The kernel keeps 15 bytes of a thread's name; a longer name is cut there rather than refused
// ("quillbox-mcp-signal-router" shows as "quillbox-mcp-si").
void name_current_thread(std::string_view name);

}  // namespace quillbox
