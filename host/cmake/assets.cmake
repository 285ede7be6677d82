# The embedded interface: host/tools/embed-assets.mjs turns ui/build (built first by ./dev build)
# and templates/*.html into generated/host_assets/asset_table.cpp, compiled into host_assets, a
# library of its own that the window side (host_gui) brings to whatever links it. The globs are
# re-checked on every build, so a new interface build (new hashed file names) or a changed
# template regenerates the table. A test host built on another interface build (test-hosts.cmake)
# links its own table in its place.
find_program(TARVELIN_NODE node REQUIRED)
set(TARVELIN_UI_BUILD "${PROJECT_SOURCE_DIR}/ui/build" CACHE PATH "The interface build embedded in the host")
# The chunks the window never loads (the in-browser PDF library), listed by the interface build's
# module-graph check (ui/scripts/module-graph.mjs); they stay in ui/build for a plain browser.
set(TARVELIN_UI_WINDOW_EXCLUDED "${PROJECT_SOURCE_DIR}/ui/.svelte-kit/output/window-excluded.json" CACHE FILEPATH
    "The interface files the window never loads, left out of the host")
set(TARVELIN_TEMPLATES "${PROJECT_SOURCE_DIR}/templates" CACHE PATH "The document templates embedded in the host")

if(NOT EXISTS "${TARVELIN_UI_BUILD}/index.html")
  message(WARNING "${TARVELIN_UI_BUILD}/index.html is missing: build the interface first "
                  "(cd ui && npm run build); building the executable will fail until then")
endif()

# tarvelin_asset_library(NAME UI_BUILD WINDOW_EXCLUDED): a library holding the asset table of
# one interface build (and the templates), generated in generated/NAME/asset_table.cpp.
function(tarvelin_asset_library name ui_build window_excluded)
  file(GLOB_RECURSE _tv_ui_files CONFIGURE_DEPENDS "${ui_build}/*")
  file(GLOB _tv_template_files CONFIGURE_DEPENDS "${TARVELIN_TEMPLATES}/*.html")
  set(_tv_excluded_dep "")
  if(EXISTS "${window_excluded}")
    set(_tv_excluded_dep "${window_excluded}")
  endif()
  set(_tv_assets_dir "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}")
  set(_tv_assets_out "${_tv_assets_dir}/asset_table.cpp")
  set(_tv_embed_tool "${CMAKE_CURRENT_SOURCE_DIR}/tools/embed-assets.mjs")

  add_custom_command(
    OUTPUT "${_tv_assets_out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_tv_assets_dir}"
    COMMAND "${TARVELIN_NODE}" "${_tv_embed_tool}"
            --ui-build "${ui_build}" --templates "${TARVELIN_TEMPLATES}"
            --parser-from "${PROJECT_SOURCE_DIR}/ui" --icon "${PROJECT_SOURCE_DIR}/icons/32x32.png"
            --exclude-list "${window_excluded}" --out "${_tv_assets_out}"
    DEPENDS "${_tv_embed_tool}" ${_tv_ui_files} ${_tv_template_files} "${PROJECT_SOURCE_DIR}/icons/32x32.png" ${_tv_excluded_dep}
    COMMENT "Embedding the interface (${ui_build}, templates) into the host"
    VERBATIM)
  add_library(${name} STATIC "${_tv_assets_out}")
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
endfunction()

tarvelin_asset_library(host_assets "${TARVELIN_UI_BUILD}" "${TARVELIN_UI_WINDOW_EXCLUDED}")
# Whatever links host_gui gets this table, unless it names its own asset library in its
# TARVELIN_HOST_ASSETS property (a test host). host_gui is created after the fragments are
# included, hence the deferred link.
cmake_language(DEFER CALL target_link_libraries host_gui INTERFACE
  "$<IF:$<BOOL:$<TARGET_PROPERTY:TARVELIN_HOST_ASSETS>>,$<TARGET_PROPERTY:TARVELIN_HOST_ASSETS>,host_assets>")
