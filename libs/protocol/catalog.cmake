# The model catalog is compiled in: catalog.json becomes a byte array at build
# time, so an edit of the document rebuilds the program without a reconfigure.
set(QM_CATALOG_JSON ${CMAKE_CURRENT_SOURCE_DIR}/catalog.json)
set(QM_CATALOG_CPP ${CMAKE_CURRENT_BINARY_DIR}/catalog_data.cpp)
add_custom_command(
  OUTPUT ${QM_CATALOG_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QM_CATALOG_JSON} -DOUTPUT=${QM_CATALOG_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed.cmake
  DEPENDS ${QM_CATALOG_JSON} ${CMAKE_CURRENT_SOURCE_DIR}/embed.cmake
  COMMENT "Embedding the model catalog"
  VERBATIM)
target_sources(qm_protocol PRIVATE ${QM_CATALOG_CPP})
