#pragma once
// Process-wide values set once by the application's set-up hook, when the data
// folder is known. Until then each reads as unset.
#include <filesystem>
#include <string>

#include "protocol/once_cell.hpp"

namespace quillmark::secrets {
// The application's data folder (absolute). The secret store fails with
// "the app's data folder isn't ready" while it is unset.
extern OnceCell<std::filesystem::path> DATA_DIR;
}  // namespace quillmark::secrets

namespace quillmark::runtime {
// The data folder joined with "runtime": where Node.js and the store CLI live.
extern OnceCell<std::filesystem::path> ROOT;
}  // namespace quillmark::runtime

namespace quillmark::shopify {
// The HTTP user agent of the runtime installer and onboarding: "Quillmark/<version>".
extern OnceCell<std::string> USER_AGENT;
}  // namespace quillmark::shopify
