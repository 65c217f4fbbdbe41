// A stdio stream whose output a test reads back: a temporary file behind a FILE*.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quillbox::test {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) { EXPECT_NE(file_, nullptr); }
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }

  // Everything written so far.
  std::string text() const {
    std::fflush(file_);
    long end = std::ftell(file_);
    std::string out(static_cast<std::size_t>(end < 0 ? 0 : end), '\0');
    std::rewind(file_);
    std::size_t n = std::fread(out.data(), 1, out.size(), file_);
    out.resize(n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace quillbox::test
