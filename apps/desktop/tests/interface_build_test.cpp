// The build's step that builds the interface (ui_build.cmake), run on a small
// stand-in of the interface's folder: it stops with a sentence naming `npm ci`
// unless node_modules holds what package-lock.json asks for, and otherwise runs
// the folder's build into the embedded asset folder and touches its stamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmark;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const char* kLock = R"({
  "name": "stand-in", "lockfileVersion": 3, "requires": true,
  "packages": {
    "": { "name": "stand-in" },
    "node_modules/left": { "version": "1.0.0", "integrity": "sha512-left" },
    "node_modules/only-elsewhere": { "version": "2.0.0", "integrity": "sha512-else", "optional": true }
  }
})";

// What npm ci records of the tree it installed: the lock file's packages, the
// optional package for another system left out.
std::string installed(const std::string& left_version, const std::string& extra = "") {
  return R"({ "lockfileVersion": 3, "packages": { "node_modules/left": { "version": ")" + left_version +
         R"(", "integrity": "sha512-left" })" + extra + " } }";
}

TEST(InterfaceBuild, StopsWithASentenceUnlessThePackagesMatchTheLockFile) {
  const char* npm_ci = "run `npm ci` in apps/desktop/ui, or scripts/build.sh, which runs it, and build again";
  struct Case {
    const char* name;
    std::optional<std::string> record;  // node_modules/.package-lock.json; none: no node_modules at all
    std::string why;                    // empty: the build runs
  };
  const Case cases[] = {
      {"no node_modules", std::nullopt, "node_modules is missing"},
      {"not made by npm", "", "node_modules was not put there by npm ci"},
      {"an older version", installed("0.9.0"), "node_modules/left is 0.9.0, the lock file wants 1.0.0"},
      {"a package too many", installed("1.0.0", R"(, "node_modules/right": { "version": "1.0.0" })"),
       "node_modules/right is installed but not in the lock file"},
      {"as the lock file asks", installed("1.0.0"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fs::path(::testing::TempDir()) / "interface-build" / c.name;
    fs::remove_all(root);
    const fs::path ui = root / "ui";
    // The stand-in's build writes the page into the folder Vite is given.
    put(ui / "package.json", R"({ "name": "stand-in", "private": true, "scripts": { "build": "node make.mjs" } })");
    put(ui / "make.mjs",
        "import fs from 'node:fs';\n"
        "const out = process.argv[process.argv.indexOf('--outDir') + 1];\n"
        "fs.mkdirSync(out, { recursive: true });\n"
        "fs.writeFileSync(out + '/index.html', '<!doctype html>');\n");
    put(ui / "package-lock.json", kLock);
    fs::copy_file(fs::path(QM_SOURCE_ROOT) / "apps/desktop/ui/check-packages.mjs", ui / "check-packages.mjs");
    if (c.record) {
      fs::create_directories(ui / "node_modules");
      if (!c.record->empty()) put(ui / "node_modules/.package-lock.json", *c.record);
    }
    const fs::path out = root / "ui-dist", stamp = root / "ui-dist.stamp";

    process::Spec spec;
    spec.argv = {QM_CMAKE, "-DUI_DIR=" + ui.string(), "-DOUT_DIR=" + out.string(), "-DSTAMP=" + stamp.string(), "-P",
                 std::string(QM_SOURCE_ROOT) + "/apps/desktop/ui_build.cmake"};
    spec.env = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/local/bin:/usr/bin:/bin"},
                {"HOME", root.string()}};
    auto ran = process::run(spec);
    ASSERT_TRUE(ran.ok()) << ran.error();
    if (c.why.empty()) {
      EXPECT_TRUE(ran.value().success()) << ran.value().err;
      EXPECT_TRUE(fs::exists(out / "index.html"));
      EXPECT_TRUE(fs::exists(stamp));
    } else {
      EXPECT_NE(ran.value().exit_code, 0);
      EXPECT_NE(ran.value().err.find(c.why), std::string::npos) << ran.value().err;
      EXPECT_NE(ran.value().err.find(npm_ci), std::string::npos) << ran.value().err;
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(stamp));
    }
    fs::remove_all(root);
  }
}

}  // namespace
