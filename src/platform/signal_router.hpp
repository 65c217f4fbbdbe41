// The agent server's signal router: the one place that receives SIGINT, SIGTERM and SIGHUP
// while the server runs, so that a secret the server copied is cleared first, a terminal
// prompt ends cleanly (restoring the terminal) instead of dying in raw mode, and only then the
// server stops through its shutdown handler.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace quillbox::platform {

// Installs the router once per process: creates the SignalRouterState with `clipboard`,
// registers the three signals and starts the thread "quillbox-mcp-signal-router", which runs
// until the process ends. Later calls succeed and do nothing. Fails with
// "register MCP process signal listener: {}" or "start MCP process signal listener: {}".
Result<void, std::string> start_mcp_signal_router(std::shared_ptr<Clipboard> clipboard);

// What the router does with one signal (its thread calls it for each signal taken).
void route_signal(int signal);

}  // namespace quillbox::platform
