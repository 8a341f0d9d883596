/*
 * Checks that a Library opened by name binds functions into typed pointers, and that a missing
 * library or symbol sets the pointer to null instead of crashing. Each such failure leaves a
 * message in error(), and a later fail() call does not replace the first message.
 */
#include "base/dynlib.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quillmark::dynlib {
namespace {

TEST(Dynlib, BindsTheFunctionsOfALibraryThatIsThere) {
  Library lib("libc.so.6");
  decltype(&::strlen) length = nullptr;
  lib.bind(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(lib.error(), "");
}

// Each failure leaves the pointers null and says what is missing; the first
// failure is the one kept.
TEST(Dynlib, AMissingLibraryOrFunctionIsAnErrorNotACrash) {
  Library gone("libquillmark-no-such-library.so.0");
  // Starts out non-null, so the assertion below shows that bind cleared it.
  decltype(&::strlen) length = &::strlen;
  gone.bind(length, "strlen");
  EXPECT_EQ(length, nullptr);
  EXPECT_NE(gone.error().find("libquillmark-no-such-library.so.0 could not be loaded"), std::string::npos)
      << gone.error();

  Library libc("libc.so.6");
  decltype(&::strlen) missing = &::strlen;
  decltype(&::strlen) present = nullptr;
  libc.bind(missing, "quillmark_no_such_function");
  libc.bind(present, "strlen");
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(present, nullptr);
  EXPECT_EQ(libc.error(), "libc.so.6 has no function quillmark_no_such_function");
  libc.fail("a later failure");
  EXPECT_EQ(libc.error(), "libc.so.6 has no function quillmark_no_such_function");
}

}  // namespace
}  // namespace quillmark::dynlib
