// The shipped program with a probe in its main page, for the start-up
// benchmark only (never installed). It runs exactly what the release entry
// point runs; the probe only watches the page and reports, through the page's
// own bridge and the dispatcher's frontend_log, the first frame after the
// interface's root has rendered and the first frame that shows a screen.
//
// Lines on standard error, read by the benchmark:
//   [bench] mark <name> <CLOCK_MONOTONIC nanoseconds>   (native milestones)
//   [bench] pid <pid>
//   [webview] [bench] <event> <ms since navigation start> (from the page)
#include "shell/program.hpp"
#include "startup_probe.hpp"

int main(int argc, char** argv) {
  namespace bench = quillmark::bench;
  bench::mark("main");
  bench::announce_pid();
  quillmark::shell::ShellOptions options;
  options.extra_main_script = bench::paint_probe_script(R"JS((text) => {
    const shell = window.__QUILLMARK_SHELL__;
    if (shell) shell.post({ page: 'bench-probe', cmd: 'frontend_log', args: { message: text } });
  })JS");
  options.on_main_loaded = [] { bench::mark("loaded"); };
  return quillmark::shell::run_program(argc, argv, std::move(options));
}
