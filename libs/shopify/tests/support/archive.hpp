#pragma once
// Writes a tar.gz for a test from entries {name, type ("dir", "file",
// "symlink"), mode, data, link} with Python's tarfile, which writes any name
// it is given (a ".." entry included).
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/process.hpp"

namespace quillmark::testing_support {

inline void make_archive(const std::filesystem::path& out, const nlohmann::json& entries) {
  static const char* kScript = R"(
import io, json, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as tar:
    for e in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(e["name"])
        info.mode = e.get("mode", 0o644)
        data = e.get("data", "").encode()
        kind = e.get("type", "file")
        if kind == "dir":
            info.type = tarfile.DIRTYPE
            tar.addfile(info)
        elif kind == "symlink":
            info.type = tarfile.SYMTYPE
            info.linkname = e["link"]
            tar.addfile(info)
        else:
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
)";
  process::Spec spec;
  spec.argv = {"/usr/bin/python3", "-c", kScript, out.string(), entries.dump()};
  spec.env = process::current_env();
  auto r = process::run(spec);
  if (!r || r->exit_code != 0) throw std::runtime_error("make_archive: " + (r ? r->err : r.error()));
}

}  // namespace quillmark::testing_support
