#include "platform/clipboard.hpp"

#include <utility>

#include "base/shared_errors.hpp"
#include "base/utf8.hpp"

namespace quillbox::platform {
namespace {

ClipboardError unavailable() {
  return ClipboardError{ClipboardError::Kind::kUnavailable, std::string(kNoClipboardUtilities)};
}

ClipboardError command_error(std::string message) {
  return ClipboardError{ClipboardError::Kind::kCommand, std::move(message)};
}

class SystemClipboard final : public Clipboard {
 public:
  explicit SystemClipboard(std::shared_ptr<CommandRunner> runner)
      : runner_(std::move(runner)), backend_(select_clipboard_backend(*runner_)) {}

  Result<void, ClipboardError> copy(ByteView text) override {
    return run_clipboard_copy(*runner_, backend_, text);
  }

 private:
  std::shared_ptr<CommandRunner> runner_;
  std::optional<ClipboardBackend> backend_;
};

class GetClipboard final : public ReadableClipboard {
 public:
  explicit GetClipboard(std::shared_ptr<CommandRunner> runner)
      : runner_(std::move(runner)), backend_(select_clipboard_backend(*runner_)) {}

  Result<void, std::string> copy(ByteView text) override {
    auto copied = run_clipboard_copy(*runner_, backend_, text);
    if (!copied) return unexpected(std::move(copied.error().message));
    return {};
  }

  Result<SecretString, std::string> read() override {
    auto raw = read_clipboard(*runner_, backend_);
    if (!raw) return unexpected(std::move(raw.error().message));
    return utf8_lossy_secret(as_text(raw->span()));
  }

 private:
  std::shared_ptr<CommandRunner> runner_;
  std::optional<ClipboardBackend> backend_;
};

class UnavailableClipboard final : public Clipboard {
 public:
  Result<void, ClipboardError> copy(ByteView) override {
    return unexpected(ClipboardError{ClipboardError::Kind::kUnavailable,
                                     std::string(kClipboardBackendUnavailable)});
  }
  Result<void, ClipboardError> clear() override { return {}; }
};

class NoPasteboard final : public ConcealedPasteboard {
 public:
  Result<std::int64_t, PasteboardWriteError> write_concealed(ByteView, std::string_view) override {
    return unexpected(PasteboardWriteError{std::string(kPasteboardUnavailable), false});
  }
  Result<bool, std::string> clear_if_unchanged(std::int64_t) override {
    return unexpected(std::string(kPasteboardUnavailable));
  }
  Result<std::optional<PasteboardContent>, std::string> read_marker() override {
    return std::optional<PasteboardContent>();
  }
  Result<std::int64_t, std::string> change_count() override {
    return unexpected(std::string(kPasteboardUnavailable));
  }
};

}  // namespace

std::optional<ClipboardBackend> select_clipboard_backend(const CommandRunner& runner) {
  auto on_path = [&](std::string_view program) { return runner.is_on_path(program); };
  std::optional<std::string> wayland = runner.env_var("WAYLAND_DISPLAY");
  if (wayland && !wayland->empty() && on_path("wl-copy") && on_path("wl-paste")) {
    return ClipboardBackend{"wl-copy", {}, "wl-paste", {"--no-newline"}, false};
  }
  if (on_path("xclip")) {
    return ClipboardBackend{"xclip",
                            {"-in", "-selection", "clipboard"},
                            "xclip",
                            {"-out", "-selection", "clipboard"},
                            false};
  }
  if (on_path("xsel")) {
    return ClipboardBackend{
        "xsel", {"--input", "--clipboard"}, "xsel", {"--output", "--clipboard"}, false};
  }
  if (on_path("termux-clipboard-set") && on_path("termux-clipboard-get")) {
    return ClipboardBackend{"termux-clipboard-set", {}, "termux-clipboard-get", {}, false};
  }
  if (on_path("clip.exe") && on_path("powershell.exe")) {
    return ClipboardBackend{"clip.exe", {}, "powershell.exe", {"Get-Clipboard"}, true};
  }
  return std::nullopt;
}

Result<void, ClipboardError> run_clipboard_copy(const CommandRunner& runner,
                                                const std::optional<ClipboardBackend>& backend,
                                                ByteView text) {
  if (!backend) return unexpected(unavailable());
  auto ran = pipe_to(runner, backend->copy_program, backend->copy_args, text,
                     ChildEnvMode::kWholeEnvironment);
  if (!ran) return unexpected(command_error(std::move(ran.error().message)));
  if (!ran->exit.success()) return unexpected(command_error(format_exit_status(ran->exit)));
  return {};
}

Result<SecretBytes, ClipboardError> read_clipboard(const CommandRunner& runner,
                                                   const std::optional<ClipboardBackend>& backend) {
  if (!backend) return unexpected(unavailable());
  auto ran = run_program(runner, backend->paste_program, backend->paste_args, {}, true,
                         ChildEnvMode::kWholeEnvironment);
  if (!ran) return unexpected(command_error(std::move(ran.error().message)));
  if (!ran->exit.success()) return unexpected(command_error(format_exit_status(ran->exit)));
  SecretBytes bytes = std::move(ran->output);
  if (backend->strip_crlf && bytes.size() >= 2) bytes.resize(bytes.size() - 2);
  return bytes;
}

std::shared_ptr<Clipboard> new_system_clipboard() {
  return new_system_clipboard(new_system_command_runner());
}

std::shared_ptr<Clipboard> new_system_clipboard(std::shared_ptr<CommandRunner> runner) {
  return std::make_shared<SystemClipboard>(std::move(runner));
}

std::shared_ptr<ReadableClipboard> open_clipboard_for_get() {
  return open_clipboard_for_get(new_system_command_runner());
}

std::shared_ptr<ReadableClipboard> open_clipboard_for_get(std::shared_ptr<CommandRunner> runner) {
  return std::make_shared<GetClipboard>(std::move(runner));
}

std::shared_ptr<Clipboard> new_unavailable_clipboard() {
  return std::make_shared<UnavailableClipboard>();
}

std::shared_ptr<ConcealedPasteboard> new_system_pasteboard() {
  return std::make_shared<NoPasteboard>();
}

}  // namespace quillbox::platform
