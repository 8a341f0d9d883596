// Whether a runtime folder holds a complete Node.js and store CLI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shopify/runtime_ready.hpp"

using namespace quillmark;
namespace stdfs = std::filesystem;

namespace {
void touch(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}
}  // namespace

TEST(RuntimeReady, EachPieceDecides) {
  char tmpl[] = "/tmp/qm-runtime-XXXXXX";
  stdfs::path root = ::mkdtemp(tmpl);
  const auto node = root / "node-22.23.3" / "bin" / "node";
  const auto cli = root / "shopify-cli-4.8.2" / "node_modules" / ".bin" / "shopify";
  const auto ready = root / "shopify-cli-4.8.2" / ".ready";
  EXPECT_FALSE(runtime::is_ready(root));
  EXPECT_FALSE(runtime::is_ready(root / "missing"));
  touch(node);
  touch(ready);
  EXPECT_FALSE(runtime::is_ready(root));  // no CLI launcher
  stdfs::create_directories(cli.parent_path());
  stdfs::create_symlink("../@shopify/cli/bin/run.js", cli);
  EXPECT_FALSE(runtime::is_ready(root));  // a dangling launcher link does not exist
  touch(root / "shopify-cli-4.8.2" / "node_modules" / "@shopify" / "cli" / "bin" / "run.js");
  EXPECT_TRUE(runtime::is_ready(root));
  stdfs::remove(ready);
  stdfs::create_directories(ready);
  EXPECT_FALSE(runtime::is_ready(root));  // the marker must be a file
  stdfs::remove(ready);
  touch(ready);
  stdfs::remove(node);
  stdfs::create_directories(node);
  EXPECT_FALSE(runtime::is_ready(root));  // node must be a file
  stdfs::remove_all(root);
}

TEST(RuntimeReady, VersionsAreTheInstalledOnes) {
  EXPECT_EQ(runtime::NODE_VERSION, "22.23.3");
  EXPECT_EQ(runtime::CLI_VERSION, "4.8.2");
  EXPECT_EQ(runtime::node_folder("/r"), stdfs::path("/r/node-22.23.3"));
  EXPECT_EQ(runtime::cli_folder("/r"), stdfs::path("/r/shopify-cli-4.8.2"));
}
