// Reading what the user types or pipes: a prompt on the terminal with echo off, a line of
// standard input when it is not a terminal, and QUILLBOX_PASSPHRASE where the vault's settings
// or QUILLBOX_ALLOW_ENV_PASSPHRASE allow it. Every prompt and every piped secret goes through
// here. Buffers that hold typed or piped bytes are wiped when released; bytes handed out of the
// shared standard-input buffer are wiped there.
//
// The errors begin "read {label}: "; the vault passphrase's carry their kind (a failed prompt, a
// locked vault), which the exit-status mappers turn into status 4 with the unlock hint.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "sync/open_error.hpp"

namespace quillbox::cli {

struct StdinLine {
  SecretBytes bytes;  // up to and including the line feed, when there was one
  bool end_of_input = false;
};

// One line of standard input through the process-wide shared reader (a 4096-byte buffer behind
// a lock), so that input read ahead for one call serves the next.
Result<StdinLine, IoError> read_stdin_raw();

// One line through the shared reader, bytes that are not UTF-8 each replaced by U+FFFD, the
// line feed kept; nothing on a read error or when input ended before any byte.
std::optional<SecretString> read_stdin_to_string();

// "Passphrase: " gives "Passphrase": trailing blanks, then trailing ":", then blanks removed.
std::string prompt_label(std::string_view prompt);

// Writes the prompt to standard error and reads one line, trimmed, invalid UTF-8 replaced by
// U+FFFD. From a terminal: echo off, backspace honoured, carriage returns dropped. From a pipe:
// the non-terminal warning once per process (unless --quiet, --no-pipe-warning or
// QUILLBOX_NO_PIPE_WARNING), then a line through the shared reader, or, without it, byte by
// byte so that what follows the line stays unread for later readers and children.
Result<SecretString, std::string> read_prompt_line(std::string_view prompt, bool use_shared_reader,
                                                   const Environment& env = process_environment());

// Whether QUILLBOX_PASSPHRASE is set, non-empty UTF-8 and allowed by the vault's "config.yaml"
// text (false also when its security section does not parse).
bool read_env_passphrase(std::string_view config_text,
                         const Environment& env = process_environment());

// "QUILLBOX_PASSPHRASE is active — ..." on standard error, unless quiet or
// QUILLBOX_NO_ENV_WARNING is set to something other than "" and "0".
void warn_env_passphrase(const Environment& env = process_environment());

// The vault passphrase: the allowed environment variable, else a prompt when interactive, else
// a locked error ("vault locked: ...") naming what to do. `sessions_shared`: an unlock session of
// this run can serve other processes.
Result<SecretString, sync::OpenError> obtain_vault_passphrase(
    std::string_view config_text, bool interactive, bool sessions_shared,
    const Environment& env = process_environment());

}  // namespace quillbox::cli
