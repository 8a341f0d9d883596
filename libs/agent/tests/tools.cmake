# The tools tier: the store platform's real CLI runs Theme Check over the
# fixture theme that holds every library section. scripts/install-shopify-cli.sh
# installs Node.js and the CLI into QM_TOOLS_CACHE (by default build/.tools,
# or $QM_TOOLS_CACHE when set at configure time); the test is told that folder
# and fails, saying how to install, when the CLI is not there.
if(NOT QM_TOOLS_CACHE)
  if(DEFINED ENV{QM_TOOLS_CACHE} AND NOT "$ENV{QM_TOOLS_CACHE}" STREQUAL "")
    set(QM_TOOLS_CACHE_DEFAULT "$ENV{QM_TOOLS_CACHE}")
  else()
    set(QM_TOOLS_CACHE_DEFAULT "${CMAKE_BINARY_DIR}/.tools")
  endif()
  set(QM_TOOLS_CACHE "${QM_TOOLS_CACHE_DEFAULT}" CACHE PATH
      "Folder where scripts/install-shopify-cli.sh installs Node.js and the store platform's CLI")
endif()
qm_tests(agent LABEL tools GLOB "tests/*_tools.cpp" DEPS qm::agent)
if(TARGET agent_tools_tests)
  target_compile_definitions(agent_tools_tests PRIVATE QM_TOOLS_DIR="${QM_TOOLS_CACHE}")
  # Copies of the shared fixture themes.
  target_sources(agent_tools_tests PRIVATE ${QM_SOURCE_ROOT}/libs/theme/tests/support/temp_theme.cpp)
endif()
