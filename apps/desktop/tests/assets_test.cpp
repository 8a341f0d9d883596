#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/assets.hpp"

using namespace quillmark;
namespace fs = std::filesystem;

TEST(Assets, EveryFileOfTheAssetFolderRoundTrips) {
  const fs::path root = QM_ASSET_DIR;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string path = "/" + fs::relative(e.path(), root).generic_string();
    auto asset = assets::find(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->bytes, ss.str()) << path;
    EXPECT_EQ(asset->content_type, assets::content_type_for(path));
  }
  EXPECT_EQ(assets::entries().size(), files);
  ASSERT_TRUE(assets::find("/index.html"));
  EXPECT_EQ(assets::find("/index.html")->content_type, "text/html");
  EXPECT_FALSE(assets::find("index.html"));
  EXPECT_FALSE(assets::find("/"));
  EXPECT_FALSE(assets::find("/missing.js"));
}

TEST(Assets, StoredCompressedAndCorruptDataRefused) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "const value = " + std::to_string(i % 7) + ";\n";
  std::string packed = assets::compress(text);
  EXPECT_LT(packed.size(), text.size() / 10);
  EXPECT_EQ(assets::decompress(packed), text);
  EXPECT_EQ(assets::decompress(assets::compress("")), "");
  EXPECT_FALSE(assets::decompress(packed.substr(0, packed.size() / 2)));  // truncated
  EXPECT_FALSE(assets::decompress(packed + "junk"));                     // trailing bytes
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(assets::content_type_for("/index.html"), "text/html");
  EXPECT_EQ(assets::content_type_for("/assets/index-1a2b.js"), "text/javascript");
  EXPECT_EQ(assets::content_type_for("/assets/index-1a2b.css"), "text/css");
  EXPECT_EQ(assets::content_type_for("/assets/geist-sans-latin-400-normal-9f.woff2"), "font/woff2");
  EXPECT_EQ(assets::content_type_for("/assets/geist-mono-vietnamese-400-normal-3c.woff"), "font/woff");
  EXPECT_EQ(assets::content_type_for("/assets/x.SVG"), "image/svg+xml");
  EXPECT_EQ(assets::content_type_for("/assets/blob"), "application/octet-stream");
}
