# The section library's Liquid sources are compiled in: every sections/*.liquid
# becomes a byte array of a generated .cpp at build time, so an edit of a
# source rebuilds the program; a new or removed file is seen at the next
# configure (the glob is re-checked by the build).
file(GLOB QM_SECTION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sections/*.liquid)
list(SORT QM_SECTION_SOURCES)
set(QM_SECTIONS_CPP ${CMAKE_CURRENT_BINARY_DIR}/section_sources.cpp)
add_custom_command(
  OUTPUT ${QM_SECTIONS_CPP}
  COMMAND ${CMAKE_COMMAND} "-DINPUTS=${QM_SECTION_SOURCES}" -DOUTPUT=${QM_SECTIONS_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/sections/embed_sections.cmake
  DEPENDS ${QM_SECTION_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/sections/embed_sections.cmake
  COMMENT "Embedding the section library"
  VERBATIM)
target_sources(qm_agent PRIVATE ${QM_SECTIONS_CPP})
