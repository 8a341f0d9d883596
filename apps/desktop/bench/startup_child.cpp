// The shipped program with a probe in its main page, for the start-up
// benchmark only (never installed). It runs exactly what the release entry
// point runs; the probe only watches the page and reports, through the page's
// own bridge and the dispatcher's frontend_log, the first frame after the
// interface's root has rendered and the first frame that shows a screen.
//
// Lines on standard error, read by the benchmark:
//   [bench] mark <name> <CLOCK_MONOTONIC nanoseconds>   (native milestones)
//   [webview] [bench] <event> <ms since navigation start> (from the page)
#include <time.h>

#include <cstdio>

#include "shell/program.hpp"

namespace {

void mark(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "[bench] mark %s %lld\n", name,
               static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
}

// A frame's rendering runs after its animation-frame callbacks and before the
// next task, so a message posted from the callback arrives once that frame has
// been rendered.
constexpr const char* kPaintProbe = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const report = (event) => {
    const shell = window.__QUILLMARK_SHELL__;
    if (!shell) return;
    shell.post({ page: 'bench-probe', cmd: 'frontend_log',
                 args: { message: `[bench] ${event} ${performance.now().toFixed(3)}` } });
  };
  // One channel for the whole page: a port that is only referenced by a
  // closure may be collected with its message still pending.
  const channel = new MessageChannel();
  channel.port1.onmessage = (e) => report(e.data);
  window.__qmBenchChannel = channel;
  const afterThisFrame = (event) => channel.port2.postMessage(event);
  let painted = false;
  const watch = () => {
    const root = document.getElementById('root');
    if (!painted && root && root.firstElementChild) {
      painted = true;
      afterThisFrame('first-paint');
    }
    const app = document.querySelector('#root > .app[data-screen]');
    if (painted && app && app.getAttribute('data-screen') !== 'blank') {
      afterThisFrame('first-screen ' + app.getAttribute('data-screen'));
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  quillmark::shell::ShellOptions options;
  options.extra_main_script = kPaintProbe;
  options.on_main_loaded = [] { mark("loaded"); };
  return quillmark::shell::run_program(argc, argv, std::move(options));
}
