# The headless core of the desktop application: generated asset table, the
# qm::desktop link target (whole archive, so that every command module's
# self-registration is linked in), its tests.

# --- updater key -------------------------------------------------------------
# The base64 text of the minisign public-key file that update packages must be
# signed with. The default is the committed key in src/updater/updater.pubkey,
# whose private half is not in the repository: a release build passes its own
# key here (docs/updates.md).
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/updater/updater.pubkey qm_default_updater_pubkey LIMIT_COUNT 1)
set(QM_UPDATER_PUBKEY "${qm_default_updater_pubkey}"
    CACHE STRING "Updater public key (base64 of a minisign public-key file)")

# --- embedded assets ---------------------------------------------------------
# The interface, built from ui/ by its own build (ui_build.cmake: `npm run
# build` with its output in the build folder) whenever its sources change; the
# stamp file stands for the folder it makes. With QM_PLACEHOLDER_UI the
# placeholder page instead, and the table marks the program so that
# scripts/package.sh refuses it.
set(QM_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ui)
if(QM_PLACEHOLDER_UI)
  set(QM_ASSET_DIR ${CMAKE_CURRENT_SOURCE_DIR}/placeholder)
  file(GLOB_RECURSE qm_asset_inputs CONFIGURE_DEPENDS ${QM_ASSET_DIR}/*)
  set(qm_asset_flags --placeholder)
else()
  set(QM_ASSET_DIR ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
  set(qm_ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
  file(GLOB_RECURSE qm_ui_sources CONFIGURE_DEPENDS ${QM_UI_DIR}/src/*)
  add_custom_command(
    OUTPUT ${qm_ui_stamp}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QM_UI_DIR} -DOUT_DIR=${QM_ASSET_DIR} -DSTAMP=${qm_ui_stamp}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/ui_build.cmake
    DEPENDS ${qm_ui_sources} ${QM_UI_DIR}/index.html ${QM_UI_DIR}/package.json ${QM_UI_DIR}/package-lock.json
            ${QM_UI_DIR}/tsconfig.json ${QM_UI_DIR}/vite.config.ts ${QM_UI_DIR}/check-packages.mjs
            ${CMAKE_CURRENT_SOURCE_DIR}/ui_build.cmake
    COMMENT "Building the interface (npm run build in apps/desktop/ui)"
    VERBATIM)
  set(qm_asset_inputs ${qm_ui_stamp})
  set(qm_asset_flags)
endif()
# Scripts the shell places into every page itself; their hashes join script-src.
file(GLOB qm_page_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/page_scripts/*.js)
list(SORT qm_page_scripts)

add_executable(qm_asset_gen tools/asset_gen.cpp src/context/assets_codec.cpp)
target_include_directories(qm_asset_gen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(qm_asset_gen PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(QM_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_data.cpp)
add_custom_command(
  OUTPUT ${QM_ASSETS_CPP}
  COMMAND qm_asset_gen ${qm_asset_flags} ${QM_ASSETS_CPP} ${QM_ASSET_DIR} ${qm_page_scripts}
  DEPENDS qm_asset_gen ${qm_asset_inputs} ${qm_page_scripts}
  COMMENT "Embedding the interface's assets from ${QM_ASSET_DIR}"
  VERBATIM)

# The preview's inspector script, compiled in.
set(QM_INSPECTOR_JS ${CMAKE_CURRENT_SOURCE_DIR}/src/preview/inspector.js)
set(QM_INSPECTOR_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/inspector_script.cpp)
add_custom_command(
  OUTPUT ${QM_INSPECTOR_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QM_INSPECTOR_JS} -DOUTPUT=${QM_INSPECTOR_CPP}
          -DNAMESPACE=quillmark::inspector -DSYMBOL=kInspectorScript
          -P ${QM_SOURCE_ROOT}/libs/protocol/embed.cmake
  DEPENDS ${QM_INSPECTOR_JS} ${QM_SOURCE_ROOT}/libs/protocol/embed.cmake
  COMMENT "Embedding the preview's inspector script"
  VERBATIM)

# --- the core library ----------------------------------------------------------
target_sources(qm_desktop_core PRIVATE ${QM_ASSETS_CPP} ${QM_INSPECTOR_CPP})
target_link_libraries(qm_desktop_core PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
                                             PkgConfig::BROTLI PkgConfig::SODIUM)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/context/context.cpp PROPERTIES COMPILE_DEFINITIONS
  "QM_VERSION=\"${PROJECT_VERSION}\";QM_UPDATER_PUBKEY=\"${QM_UPDATER_PUBKEY}\"")

# Link qm::desktop (not qm_desktop_core) so that command modules, which
# register themselves, are never dropped by the linker.
add_library(qm_desktop INTERFACE)
target_link_libraries(qm_desktop INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qm_desktop_core>")
add_library(qm::desktop ALIAS qm_desktop)

# --- the program --------------------------------------------------------------
# The program is the shell's (src/shell/CMakeLists.txt): a build without the
# shell has the core, its tests and fuzz targets, and no program.

# --- tests ----------------------------------------------------------------------
if(QM_BUILD_TESTS)
  # Runs start-up steps in a fresh process (the environment clean-up, the
  # context's thread) and reports the result.
  add_executable(qm_env_probe tests/probe/env_probe.cpp)
  target_link_libraries(qm_env_probe PRIVATE qm::desktop)

  qm_tests(desktop LABEL unit DEPS qm::desktop)
  # The real store CLI of the tools cache through the commands.
  qm_tests(desktop LABEL tools GLOB "tests/*_tools.cpp" DEPS qm::desktop)
  if(TARGET desktop_unit_tests)
    add_dependencies(desktop_unit_tests qm_env_probe)
    target_compile_definitions(desktop_unit_tests PRIVATE QM_ENV_PROBE="$<TARGET_FILE:qm_env_probe>")
  endif()
  if(TARGET desktop_unit_tests)
    # A second table, from a fixture folder holding every byte value, checks the generator itself.
    set(qm_fixture_assets_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/assets)
    file(GLOB_RECURSE qm_fixture_assets CONFIGURE_DEPENDS ${qm_fixture_assets_dir}/*)
    set(qm_fixture_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/fixture_assets_data.cpp)
    add_custom_command(
      OUTPUT ${qm_fixture_assets_cpp}
      COMMAND qm_asset_gen --namespace quillmark::fixture_assets ${qm_fixture_assets_cpp} ${qm_fixture_assets_dir}
              ${qm_fixture_assets_dir}/nested/all-bytes.bin
      DEPENDS qm_asset_gen ${qm_fixture_assets}
      VERBATIM)
    target_sources(desktop_unit_tests PRIVATE ${qm_fixture_assets_cpp})
    target_compile_definitions(desktop_unit_tests PRIVATE QM_ASSET_DIR="${QM_ASSET_DIR}"
                                                           QM_PLACEHOLDER_UI=$<BOOL:${QM_PLACEHOLDER_UI}>
                                                           QM_CMAKE="${CMAKE_COMMAND}"
                                                           QM_FIXTURE_ASSET_DIR="${qm_fixture_assets_dir}")
  endif()
endif()
