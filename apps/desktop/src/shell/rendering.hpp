// How the web views draw on this machine: whether there is a GPU to composite
// with, and the environment GTK and WebKit are given when there is none.
// Header-only on purpose: the start-up benchmark's bare window uses the same
// logic without linking the shell (and everything the shell links), so the
// reference it measures against draws the way the program does.
#pragma once

#include <glib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quillmark::shell {

// Whether the machine has a GPU that the web view's compositor could draw
// with: a DRM render node, or the proprietary NVIDIA driver's device. Without
// one, GL is a software rasteriser, and compositing the page through it costs
// both the first frame's time and the memory of its buffers and shader
// caches, for the same picture that plain CPU drawing gives. Looked at once:
// the environment set before GTK starts and every view's settings follow the
// same answer.
inline bool has_gpu() {
  static const bool found = [] {
    std::error_code ec;
    if (std::filesystem::exists("/dev/nvidiactl", ec)) return true;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
  }();
  return found;
}

// Without a GPU, turns off the GL that GTK and WebKit would otherwise set up
// through Mesa's software rasteriser: GTK's GLX (set up as it opens the
// display) and WebKit's EGL for handing frames over as DMA-BUFs. With software
// GL both load and start the rasteriser, which costs start-up time and memory
// and draws nothing the CPU path does not. It writes the environment (which
// the web processes inherit), so it is called while the process has one
// thread, before GTK starts. A value the environment already has stands.
inline void prepare_rendering_environment() {
  if (has_gpu()) return;
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace quillmark::shell
