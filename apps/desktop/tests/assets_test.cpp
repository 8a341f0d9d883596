/*
 * Checks the embedded asset table. Every file under QM_ASSET_DIR is found by its "/"-prefixed
 * relative path, with the same bytes and the content type its extension gives. The start page
 * points at the built entry script and style sheet unless the placeholder interface was
 * configured. compress and decompress round-trip and refuse damaged data, and the generator run on
 * a fixture folder keeps every byte and emits quoted 'sha256-…' hashes for inline scripts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "context/assets.hpp"

using namespace quillmark;
namespace fs = std::filesystem;

// Equal counts mean the table holds no entry without a file. Lookups need the leading slash, and
// "/" does not map to the index page.
TEST(Assets, EveryFileOfTheAssetFolderRoundTrips) {
  const fs::path root = QM_ASSET_DIR;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // generic_string gives forward slashes on every platform, matching the table's keys.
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

// The build at hand embeds the interface its own build made: the start page
// loads the interface's entry script and style sheet, both in the table. Only
// a build configured for the C++ side alone holds the placeholder page, and
// then the table carries the mark that keeps it out of a package.
TEST(Assets, TheTableHoldsTheInterfaceUnlessThePlaceholderWasAsked) {
  auto index = assets::find("/index.html");
  ASSERT_TRUE(index);
  // The placeholder page is recognised by its sentence and must match the build's
  // QM_PLACEHOLDER_UI setting.
  const bool placeholder = index->bytes.find("The Quillmark interface has not been built yet.") != std::string::npos;
  EXPECT_EQ(placeholder, static_cast<bool>(QM_PLACEHOLDER_UI)) << index->bytes;
  // The mark is non-empty only in a placeholder build.
  EXPECT_EQ(assets::placeholder_mark(), QM_PLACEHOLDER_UI ? assets::kPlaceholderMark : "");
  if (QM_PLACEHOLDER_UI) return;

  std::smatch script;
  // Takes the hashed entry-script path from the module script tag; the pattern needs these
  // attributes in this exact order.
  ASSERT_TRUE(std::regex_search(index->bytes, script,
                                std::regex(R"re(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)")re")))
      << index->bytes;
  auto entry = assets::find(script[1].str());
  ASSERT_TRUE(entry) << script[1];
  EXPECT_EQ(entry->content_type, "text/javascript");
  // Checks that the entry script mounts into the "root" element.
  EXPECT_NE(entry->bytes.find("getElementById(\"root\")"), std::string::npos) << "no interface mounts in " << script[1];
  std::smatch sheet;
  ASSERT_TRUE(std::regex_search(index->bytes, sheet,
                                std::regex(R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[^"]+\.css)")re")))
      << index->bytes;
  EXPECT_TRUE(assets::find(sheet[1].str())) << sheet[1];
}

TEST(Assets, StoredCompressedAndCorruptDataRefused) {
  std::string text;
  // 2000 lines of 17 bytes make 34000 bytes, which must pack into fewer than 3400.
  for (int i = 0; i < 2000; ++i) text += "const value = " + std::to_string(i % 7) + ";\n";
  std::string packed = assets::compress(text);
  EXPECT_LT(packed.size(), text.size() / 10);
  EXPECT_EQ(assets::decompress(packed), text);
  // Empty input round-trips to an empty string rather than failing.
  EXPECT_EQ(assets::decompress(assets::compress("")), "");
  EXPECT_FALSE(assets::decompress(packed.substr(0, packed.size() / 2)));  // truncated
  EXPECT_FALSE(assets::decompress(packed + "junk"));                     // trailing bytes
}

// Extensions match case-insensitively (.SVG), and a path without one falls back to
// application/octet-stream.
TEST(Assets, ContentTypes) {
  EXPECT_EQ(assets::content_type_for("/index.html"), "text/html");
  EXPECT_EQ(assets::content_type_for("/assets/index-1a2b.js"), "text/javascript");
  EXPECT_EQ(assets::content_type_for("/assets/index-1a2b.css"), "text/css");
  EXPECT_EQ(assets::content_type_for("/assets/geist-sans-latin-400-normal-9f.woff2"), "font/woff2");
  EXPECT_EQ(assets::content_type_for("/assets/geist-mono-vietnamese-400-normal-3c.woff"), "font/woff");
  EXPECT_EQ(assets::content_type_for("/assets/x.SVG"), "image/svg+xml");
  EXPECT_EQ(assets::content_type_for("/assets/blob"), "application/octet-stream");
}

// The generator run over tests/fixtures/assets into its own namespace, with
// nested/all-bytes.bin also given as a page script.
namespace quillmark::fixture_assets {
// Accessors of the fixture table, whose definitions come from the generated code linked into this
// test.
std::span<const assets::Entry> entries();
std::span<const std::string_view> script_hashes();
std::span<const assets::PageHashes> page_hashes();
}  // namespace quillmark::fixture_assets

TEST(AssetGenerator, EveryByteSurvivesAndHashesAreComputed) {
  const fs::path root = QM_FIXTURE_ASSET_DIR;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto entries = fixture_assets::entries();
  // Two entries, sorted by path, so the nested file comes first.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/nested/all-bytes.bin");
  EXPECT_EQ(entries[1].path, "/page.html");
  for (const auto& e : entries) {
    auto plain = assets::decompress(std::string_view(reinterpret_cast<const char*>(e.data), e.size));
    ASSERT_TRUE(plain) << e.path;
    EXPECT_EQ(*plain, read(root / std::string(e.path).substr(1))) << e.path;
  }
  // The fixture file is 535 bytes long.
  EXPECT_EQ(read(root / "nested/all-bytes.bin").size(), 535u);
  // sha256 of the fixture's bytes and of the page's one inline script, in base64.
  ASSERT_EQ(fixture_assets::script_hashes().size(), 1u);
  EXPECT_EQ(fixture_assets::script_hashes()[0].substr(0, 8), "'sha256-");
  // 8 characters for "'sha256-", 44 for base64 of a 32-byte digest (11 groups of 4), and 1 for the
  // closing quote.
  EXPECT_EQ(fixture_assets::script_hashes()[0].size(), 8u + 44u + 1u);
  ASSERT_EQ(fixture_assets::page_hashes().size(), 1u);
  EXPECT_EQ(fixture_assets::page_hashes()[0].page, "/page.html");
  ASSERT_EQ(fixture_assets::page_hashes()[0].sources.size(), 1u);
  // printf 'window.x = 1;' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(fixture_assets::page_hashes()[0].sources[0], "'sha256-U1BU0BfAhaBREBgsEDDctSYokOF3U7hQUIj6mrtukfw='");
}
