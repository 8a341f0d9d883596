// save_image: an attached image copied into assets/, never over anything.
#include "agent/tools/save_image.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/ids.hpp"
#include "support/theme_copy.hpp"

namespace quillmark::tools::save_image {
namespace {

namespace stdfs = std::filesystem;
using attachments::Attachment;
using attachments::AttachmentKind;
using nlohmann::json;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1015, 'p');  // 1,023 bytes
// kPng is 1,023 bytes and kJpeg is 3,004. The replies below report 0 KB and 2 KB (3,004 / 1,024 =
// 2.93), so sizes are rounded down to whole KB.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'j');  // 2 KB and a bit

Attachment image(const std::string& name, const std::string& mime, const std::string& bytes) {
  // The bytes are stored base64-encoded, as attachments carry them. The remaining fields are left
  // empty.
  return {name, AttachmentKind::Image, mime, ids::base64_encode(bytes), std::nullopt, ""};
}

// The refusal for any path outside the top level of assets/ or without an image extension.
const std::string kAsSent = "Save images as assets/<name>.png, .jpg, .gif or .webp.";

class SaveImage : public ::testing::Test {
 protected:
  ToolOutput save(const std::string& name, const json& path) {
    // The path is passed as raw JSON, so tests can also send null or the wrong type.
    return run(copy.root, {{"image", name}, {"path", path}}, attached);
  }
  // Each test gets a fresh copy of the classic theme, so writes never carry over between tests.
  agent_testing::ThemeCopy copy{"classic"};
  // The text attachment checks that only images are found by name.
  std::vector<Attachment> attached = {image("hero.jpg", "image/jpeg", kJpeg), image("logo.png", "image/png", kPng),
                                      {"notes.txt", AttachmentKind::Text, "text/plain", "just text", std::nullopt, ""}};
};

// The saved file is the request's change, as the path it was saved under.
TEST_F(SaveImage, SavesTheBytesWithTheLiquidToUseThem) {
  // Surrounding spaces and "./" are dropped. The changed list holds the cleaned path, and the
  // Liquid tag names only the file.
  EXPECT_EQ(save("logo.png", " ./assets/logo-1.png "),
            (ToolOutput{"Saved assets/logo-1.png (0 KB). Use it with {{ 'logo-1.png' | asset_url }}.",
                        {"assets/logo-1.png"},
                        true}));
  EXPECT_EQ(copy.read("assets/logo-1.png"), kPng);
  // The saved file must not be writable by others.
  EXPECT_EQ(stdfs::status(copy.root / "assets/logo-1.png").permissions() & stdfs::perms::others_write,
            stdfs::perms::none);
  // A JPEG under .JPEG, compared lower-cased.
  EXPECT_EQ(save("hero.jpg", "assets/hero.JPEG"),
            (ToolOutput{"Saved assets/hero.JPEG (2 KB). Use it with {{ 'hero.JPEG' | asset_url }}.",
                        {"assets/hero.JPEG"},
                        true}));
  EXPECT_EQ(copy.read("assets/hero.JPEG"), kJpeg);
}

TEST_F(SaveImage, RefusalsWriteNothing) {
  const auto before = copy.files();
  const struct {
    std::string image;
    json path;
    std::string text;
  } rows[] = {
      {"notes.txt", "assets/notes.png", "No attached image is named “notes.txt”."},
      {"Logo.png", "assets/x.png", "No attached image is named “Logo.png”."},
      {"logo.png", "assets/x/y.png", kAsSent},
      {"logo.png", "hero.png", kAsSent},
      {"logo.png", "assets/hero", kAsSent},
      {"logo.png", "snippets/x.png", kAsSent},
      {"logo.png", "assets/x.svg", kAsSent},
      {"logo.png", json(), kAsSent},
      {"logo.png", "assets/x.jpg", "This image is a .png file; save it with that extension."},
      {"hero.jpg", "assets/x.png", "This image is a .jpg file; save it with that extension."},
      {"logo.png", "assets/../x.png", kAsSent},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.image + " " + row.path.dump());
    EXPECT_EQ(save(row.image, row.path), ToolOutput::failed(row.text));
  }
  EXPECT_EQ(run(copy.root, {{"path", "assets/x.png"}}, attached), ToolOutput::failed("missing “image”"));
  // Comparing the whole file list shows that no refusal wrote anything.
  EXPECT_EQ(copy.files(), before);
}

TEST_F(SaveImage, NeverOverAnExistingFileOrLink) {
  const std::string css = copy.read("assets/base.css");
  copy.write("assets/taken.png", "old");
  // An existing file is refused and left with its old contents.
  EXPECT_EQ(save("logo.png", "assets/taken.png"), ToolOutput::failed("assets/taken.png already exists; choose a new name."));
  EXPECT_EQ(copy.read("assets/taken.png"), "old");

  // A link in its place, to a file outside the project: neither is touched.
  const stdfs::path outside = copy.root.parent_path() / (copy.root.filename().string() + "-outside.png");
  copy.write("../" + outside.filename().string(), "outside");
  stdfs::create_symlink(outside, copy.root / "assets/linked.png");
  stdfs::create_symlink(copy.root / "missing.png", copy.root / "assets/dangling.png");
  for (const char* path : {"assets/linked.png", "assets/dangling.png"}) {
    SCOPED_TRACE(path);
    // Both a live link and a dangling one are refused, and each is still a link afterwards.
    const ToolOutput out = save("logo.png", path);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(stdfs::is_symlink(copy.root / path));
  }
  EXPECT_EQ(theme::testing::slurp(outside), "outside");
  // Saving didn't create the dangling link's target.
  EXPECT_FALSE(stdfs::exists(copy.root / "missing.png"));
  stdfs::remove(outside);
  EXPECT_EQ(copy.read("assets/base.css"), css);
}

TEST_F(SaveImage, AnUnreadableImageIsNotSavedEmpty) {
  // The data is not valid base64. The save is refused rather than writing an empty file.
  attached.push_back({"broken.png", AttachmentKind::Image, "image/png", "not base64!", std::nullopt, ""});
  EXPECT_EQ(save("broken.png", "assets/broken.png"), ToolOutput::failed("The attached image “broken.png” couldn't be read."));
  EXPECT_FALSE(stdfs::exists(copy.root / "assets/broken.png"));
}

}  // namespace
}  // namespace quillmark::tools::save_image
