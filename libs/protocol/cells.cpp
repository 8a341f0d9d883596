/*
 * Defines the three cells the header declares; each starts unset.
 */
#include "protocol/cells.hpp"

namespace quillmark::secrets {
OnceCell<std::filesystem::path> DATA_DIR;
}
namespace quillmark::runtime {
OnceCell<std::filesystem::path> ROOT;
}
namespace quillmark::shopify {
OnceCell<std::string> USER_AGENT;
}
