# Builds the interface into the folder the program embeds (run by the build,
# core.cmake, whenever the interface's sources change):
#
#   cmake -DUI_DIR=<apps/desktop/ui> -DOUT_DIR=<folder> -DSTAMP=<file> -P ui_build.cmake
#
# Stops with a sentence saying what to run when node or the interface's
# packages are missing, or when node_modules no longer matches
# package-lock.json; otherwise runs the interface's build (type check and
# Vite) with its output in OUT_DIR and then touches STAMP.
cmake_minimum_required(VERSION 3.25)
foreach(var UI_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ui_build.cmake needs -D${var}=...")
  endif()
endforeach()

# The sentence (its pieces joined) on a line of its own, which CMake would
# wrap, then the failure.
function(qm_stop)
  list(JOIN ARGV "" sentence)
  message(NOTICE "${sentence}")
  message(FATAL_ERROR "The interface was not built.")
endfunction()

set(qm_alone "or configure with -DQM_PLACEHOLDER_UI=ON to build the C++ side alone, with a placeholder page")
find_program(QM_NODE node)
find_program(QM_NPM npm)
if(NOT QM_NODE OR NOT QM_NPM)
  qm_stop(
    "The interface needs Node.js and npm, which are not installed: run scripts/setup.sh, "
    "then `npm ci` in apps/desktop/ui (scripts/build.sh does both), and build again (${qm_alone}).")
endif()

execute_process(
  COMMAND ${QM_NODE} ${UI_DIR}/check-packages.mjs ${UI_DIR}
  RESULT_VARIABLE qm_fresh
  ERROR_VARIABLE qm_why
  ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT qm_fresh EQUAL 0)
  qm_stop(
    "The interface's packages in apps/desktop/ui are not installed as package-lock.json asks (${qm_why}): "
    "run `npm ci` in apps/desktop/ui, or scripts/build.sh, which runs it, and build again (${qm_alone}).")
endif()

file(REMOVE ${STAMP})
# `npm run build` type-checks the whole interface and then runs Vite; the
# arguments after "--" go to Vite.
execute_process(
  COMMAND ${QM_NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE qm_built)
if(NOT qm_built EQUAL 0)
  qm_stop("The interface's build failed (npm run build in apps/desktop/ui); its messages are above.")
endif()
if(NOT EXISTS ${OUT_DIR}/index.html)
  qm_stop("The interface's build made no ${OUT_DIR}/index.html.")
endif()
file(TOUCH ${STAMP})
