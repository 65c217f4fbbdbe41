// Internationalised domain names: a host name written in Unicode turned into the ASCII form that
// DNS, certificates and URLs carry ("bücher.example" is "xn--bcher-kva.example"), by UTS #46
// non-transitional processing as browsers read a URL's host: letters case-folded and
// normalised, full-width dots read as dots, "ß" kept.
//
// libidn2 does the work; it is opened on first use, so a command that never meets a Unicode host
// name never loads it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox {

// The ASCII form of a domain name given as UTF-8 text. Fails with libidn2's reason ("string
// contains a disallowed character", ...) for a name IDNA refuses, for text that is not UTF-8 or
// holds a NUL, and when libidn2 cannot be loaded.
Result<std::string, std::string> domain_to_ascii(std::string_view domain);

}  // namespace quillbox
