// preview_pages: the page picker's list (preview/pages.hpp).
#include "dispatch/dispatcher.hpp"
#include "preview/pages.hpp"
#include "preview/preview.hpp"

namespace quillmark::preview {

QM_COMMAND_MODULE(preview_pages) {
  registry.add("preview_pages", [](dispatch::Invocation& inv) -> dispatch::Reply {
    return preview_pages(inv.state.get<PreviewServer>(), backend(inv.state).timing);
  });
}

}  // namespace quillmark::preview
