#include "base/shared_library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillbox {
namespace {

TEST(SharedLibrary, OpensTheFirstThatLoadsAndBindsFunctions) {
  auto lib = SharedLibrary::open({"libquillbox-no-such-library.so.0", "libc.so.6"});
  ASSERT_TRUE(lib) << lib.error();
  pid_t (*get_pid)() = nullptr;
  ASSERT_TRUE(lib->bind(get_pid, "getpid"));
  EXPECT_EQ(get_pid(), getpid());
  int (*missing)(int) = nullptr;
  EXPECT_FALSE(lib->bind(missing, "quillbox_no_such_symbol"));
  EXPECT_EQ(missing, nullptr);
}

TEST(SharedLibrary, ReportsTheLoaderErrorWhenNoneLoads) {
  auto lib = SharedLibrary::open({"libquillbox-no-such-library.so.0"});
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().find("libquillbox-no-such-library.so.0"), std::string::npos) << lib.error();
}

}  // namespace
}  // namespace quillbox
