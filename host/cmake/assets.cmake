# The embedded interface: host/tools/embed-assets.mjs turns ui/build (built first by ./dev build)
# and templates/*.html into generated/assets/asset_table.cpp, linked into the window side
# (host_gui). The globs are re-checked on every build, so a new interface build (new hashed file
# names) or a changed template regenerates the table.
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

file(GLOB_RECURSE _tv_ui_files CONFIGURE_DEPENDS "${TARVELIN_UI_BUILD}/*")
file(GLOB _tv_template_files CONFIGURE_DEPENDS "${TARVELIN_TEMPLATES}/*.html")
set(_tv_excluded_dep "")
if(EXISTS "${TARVELIN_UI_WINDOW_EXCLUDED}")
  set(_tv_excluded_dep "${TARVELIN_UI_WINDOW_EXCLUDED}")
endif()
set(_tv_assets_out "${CMAKE_CURRENT_BINARY_DIR}/generated/assets/asset_table.cpp")
set(_tv_embed_tool "${CMAKE_CURRENT_SOURCE_DIR}/tools/embed-assets.mjs")

add_custom_command(
  OUTPUT "${_tv_assets_out}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated/assets"
  COMMAND "${TARVELIN_NODE}" "${_tv_embed_tool}"
          --ui-build "${TARVELIN_UI_BUILD}" --templates "${TARVELIN_TEMPLATES}"
          --parser-from "${PROJECT_SOURCE_DIR}/ui" --icon "${PROJECT_SOURCE_DIR}/icons/32x32.png"
          --exclude-list "${TARVELIN_UI_WINDOW_EXCLUDED}" --out "${_tv_assets_out}"
  DEPENDS "${_tv_embed_tool}" ${_tv_ui_files} ${_tv_template_files} "${PROJECT_SOURCE_DIR}/icons/32x32.png" ${_tv_excluded_dep}
  COMMENT "Embedding the interface (ui/build, templates) into the host"
  VERBATIM)
list(APPEND HOST_GUI_GENERATED "${_tv_assets_out}")
