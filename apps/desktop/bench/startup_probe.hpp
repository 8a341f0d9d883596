// The first-frame probe shared by the start-up benchmark's two programs (the
// shipped program and the bare WebKitGTK window), so both report the same
// frames the same way. Only the way a report leaves the page differs.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quillmark::bench {

// A native milestone on standard error: "[bench] mark <name> <CLOCK_MONOTONIC ns>".
inline void mark(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "[bench] mark %s %lld\n", name,
               static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
}

// The process id, so the benchmark can find the process tree (web and network
// processes) whose memory it reads once the first screen shows.
inline void announce_pid() { std::fprintf(stderr, "[bench] pid %d\n", static_cast<int>(::getpid())); }

// `send_js` is a JavaScript function expression taking one text, which must
// reach standard error as "[webview] [bench] <text>".
//
// A frame's rendering runs after its animation-frame callbacks and before the
// next task, so a message posted from the callback arrives once that frame has
// been rendered. First paint: the first frame in which #root has content;
// first screen: the first frame whose `#root > .app[data-screen]` is not
// "blank". Just before the first screen, the page's own performance marks whose
// names start with "qm-" are reported as "page-marks name=ms ...".
inline std::string paint_probe_script(const std::string& send_js) {
  return "(() => {\n'use strict';\nif (window.top !== window) return;\nconst send = " + send_js + ";\n" + R"JS(
  const report = (event) => send(`[bench] ${event} ${performance.now().toFixed(3)}`);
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
      const marks = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('qm-'));
      afterThisFrame(['page-marks', ...marks.map((m) => `${m.name}=${m.startTime.toFixed(3)}`)].join(' '));
      afterThisFrame('first-screen ' + app.getAttribute('data-screen'));
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
})();
)JS";
}

}  // namespace quillmark::bench
