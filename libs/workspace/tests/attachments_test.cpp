/*
 * Tests the attachment helpers against fixed tables. sniff_image_type decides an image type from
 * the leading bytes alone. Attachment::bytes returns text as stored and decodes image data
 * strictly, giving empty bytes for any flaw. The tests also check extension_for, random ids,
 * thumbnail_path and change_title. Each table case runs under SCOPED_TRACE, so a failure names its
 * case.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/ids.hpp"
#include "workspace/attachments.hpp"
#include "workspace/overview.hpp"

using namespace quillmark;
using attachments::Attachment;
using attachments::AttachmentKind;

namespace {

// Builds a string from integer byte values, so bytes such as zero and values above 0x7F can be
// written without escapes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

}  // namespace

TEST(Attachments, SniffsImageTypesByTheirFirstBytes) {
  const std::string png = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  // A type of none means the bytes are not recognised. The RIFF pair shows the sniffer expects at
  // least 13 bytes for webp: the 12-byte input fails and the 13-byte one passes.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> type;
  } cases[] = {
      {"png signature", png, "image/png"},
      {"png with data", png + "IHDR....", "image/png"},
      {"png cut short", png.substr(0, 7), std::nullopt},
      {"jpeg marker alone", bytes({0xFF, 0xD8, 0xFF}), "image/jpeg"},
      {"jpeg with data", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}) + "JFIF", "image/jpeg"},
      {"two bytes", bytes({0xFF, 0xD8}), std::nullopt},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a", "image/gif"},
      {"gif short", "GIF89", std::nullopt},
      {"gif other version", "GIF90a", std::nullopt},
      {"webp of 12 bytes", std::string("RIFF\x10\0\0\0WEBP", 12), std::nullopt},
      {"webp of 13 bytes", std::string("RIFF\x10\0\0\0WEBPV", 13), "image/webp"},
      {"riff wave", std::string("RIFF\x10\0\0\0WAVEf", 13), std::nullopt},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"pdf", "%PDF-1.7\n", std::nullopt},
      {"empty", "", std::nullopt},
      // A file named like an image proves nothing: only the bytes count.
      {"text named photo.png", "just some text, not a picture", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(attachments::sniff_image_type(c.bytes), c.type);
  }
}

TEST(Attachments, PayloadAndExtensions) {
  // A text attachment's bytes are its data as given, with "=+/" and line feeds untouched.
  Attachment text{"notes.txt", AttachmentKind::Text, "text/plain", "caf\xC3\xA9 =+/ \n", std::nullopt, ""};
  EXPECT_EQ(text.bytes(), "caf\xC3\xA9 =+/ \n");

  // Image data must be strict standard base64: padding required, no surplus padding, no white
  // space, no URL alphabet and no stray bits. Each of these flaws gives empty bytes rather than a
  // partial result.
  struct Case {
    std::string data, bytes;
  } cases[] = {
      {ids::base64_encode("\x89PNG\r\n\x1a\n"), "\x89PNG\r\n\x1a\n"},
      {"aGk=", "hi"},
      {"aGk", ""},        // fill missing
      {"aGk==", ""},      // surplus fill
      {"aG k=", ""},      // white space
      {"aGk=\n", ""},
      {"a-_=", ""},       // URL alphabet
      {"aGl=", ""},       // stray bits after the last byte
      {"", ""},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Attachment image{"photo.png", AttachmentKind::Image, "image/png", c.data, std::nullopt, ""};
    EXPECT_EQ(image.bytes(), c.bytes);
  }

  EXPECT_EQ(attachments::extension_for("image/png"), "png");
  EXPECT_EQ(attachments::extension_for("image/jpeg"), "jpg");
  EXPECT_EQ(attachments::extension_for("image/gif"), "gif");
  EXPECT_EQ(attachments::extension_for("image/webp"), "webp");
  // The lookup is case-sensitive and knows only the four sniffed types, so "IMAGE/JPEG" and SVG
  // get none.
  EXPECT_EQ(attachments::extension_for("IMAGE/JPEG"), std::nullopt);
  EXPECT_EQ(attachments::extension_for("image/svg+xml"), std::nullopt);
}

TEST(Attachments, RandomIds) {
  std::set<std::string> seen;
  // Each id must be 43 characters with none of "=+/". All 100 draws must differ, which the set
  // size checks.
  for (int i = 0; i < 100; ++i) {
    std::string id = ids::random_id();
    ASSERT_EQ(id.size(), 43u);
    EXPECT_EQ(id.find_first_of("=+/"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Overview, ThumbnailPaths) {
  std::filesystem::path data = "/data";
  EXPECT_EQ(overview::thumbnail_path(data, "Ab-9_z"), std::filesystem::path("/data/thumbnails/Ab-9_z.jpg"));
  // 200 characters is still accepted; 201 is the first length refused.
  EXPECT_TRUE(overview::thumbnail_path(data, std::string(200, 'a')).has_value());
  // Refused: an empty name, a dot, a non-ASCII letter, any slash or a space. Only names like
  // "Ab-9_z" pass.
  for (std::string bad : {std::string(201, 'a'), std::string(), std::string("a.b"), std::string("\xC3\xA9"),
                          std::string("../x"), std::string("a/b"), std::string("a b")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(overview::thumbnail_path(data, bad), std::nullopt);
  }
}

TEST(Overview, ChangeTitles) {
  // Blank or punctuation-only text falls back to "AI change". Other text has its white space
  // collapsed, trailing dots and spaces removed, and its first letter capitalised, including
  // non-ASCII ("ß" becomes "SS"). Only the exact prefix "Context:" switches to the quoted section
  // name. An unclosed quote still takes the rest of the text; no quote or an empty quote gives
  // "Change a section".
  struct Case {
    std::string text, title;
  } cases[] = {
      {"", "AI change"},
      {" \n\t ", "AI change"},
      {"...", "AI change"},
      {"add a size chart.", "Add a size chart"},
      {"  add   a\n\nsize \t chart  ", "Add a size chart"},
      {"Make it pop . . ", "Make it pop"},
      {"Context: the merchant picked \"Image banner\" on the home page", "Change the Image banner section"},
      {"Context:\"Hero\"", "Change the Hero section"},
      {"Context: \"Footer", "Change the Footer section"},
      {"Context: no quote here", "Change a section"},
      {"Context: \"\" empty", "Change a section"},
      {"context: \"x\"", "Context: \"x\""},
      {"\xC3\xA9t\xC3\xA9 sale.", "\xC3\x89t\xC3\xA9 sale"},
      {"\xC3\x9F" "e", "SSe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(overview::change_title(c.text), c.title);
  }
}
