# The page: Vite builds app/ui into the build folder whenever a source of the
# page changes; mirelanta_page_pack then compresses every output file with
# Brotli into a generated C++ table (PAGE_TABLE_SOURCE). The page's packages
# come from `npm ci` in scripts/deps.sh.
set(UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
set(UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
set(PAGE_TABLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/page_files_data.cpp)

find_program(NODE_EXECUTABLE NAMES node nodejs REQUIRED)
if(NOT EXISTS ${UI_DIR}/node_modules/vite)
  message(WARNING "app/ui/node_modules is missing: run scripts/deps.sh (npm ci) before building")
endif()

file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(APPEND UI_SOURCES ${UI_DIR}/index.html ${UI_DIR}/vite.config.js ${UI_DIR}/package.json
  ${UI_DIR}/package-lock.json)

add_custom_command(
  OUTPUT ${UI_STAMP}
  COMMAND ${NODE_EXECUTABLE} ${UI_DIR}/node_modules/vite/bin/vite.js build
          --logLevel warn --outDir ${UI_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_SOURCES}
  COMMENT "Building the page (Vite)"
  VERBATIM)

add_executable(mirelanta_page_pack tools/page_pack.cpp src/platform/page_pack.cpp
  src/platform/page_files.cpp)
target_include_directories(mirelanta_page_pack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(mirelanta_page_pack PRIVATE mirelanta_common fmt::fmt PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${PAGE_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND mirelanta_page_pack ${UI_DIST} ${PAGE_TABLE_SOURCE}
  DEPENDS ${UI_STAMP} mirelanta_page_pack
  COMMENT "Packing the page files (Brotli)"
  VERBATIM)
