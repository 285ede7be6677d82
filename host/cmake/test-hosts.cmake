# Test hosts: this build's host linked once more with other built-in settings (and, where the
# interface was built with them, another asset table), for the end-to-end checks that need a host
# pointed at a server on this machine (scripts/update-test-build, scripts/server-test-build), or
# that answers the path chooser from a file the tests write (the update check's host does both).
# Every other object is this build's own, so a test host costs a settings source, at most an
# asset table, and a link.
#
# Each one is described by a file BUILD_DIR/test-hosts/NAME.json that those scripts write:
#   { "output": DIR, "settings": FILE,
#     "updateTestCa": FILE, "backendTestCa": FILE, "backendTestCert": FILE,  (optional)
#     "uiBuild": DIR, "uiWindowExcluded": FILE,                                (optional)
#     "chooserAnswerVariable": NAME }                                          (optional)
# and becomes the target test-host-NAME, built only when named, which leaves DIR/host/tarvelin.
# The release executable and the unit tests keep the release settings and interface, and no
# path chooser answer: a release build never reads one.
file(GLOB _tv_test_host_files CONFIGURE_DEPENDS "${CMAKE_BINARY_DIR}/test-hosts/*.json")

function(_tv_test_host_field out json key)
  string(JSON _value ERROR_VARIABLE _err GET "${json}" ${key})
  if(_err)
    set(_value "")
  endif()
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

function(_tv_test_host file)
  get_filename_component(name "${file}" NAME_WE)
  if(NOT name MATCHES "^[a-z0-9][a-z0-9-]*$")
    message(FATAL_ERROR "test host ${file}: the name must be lower-case letters, digits and dashes")
  endif()
  file(READ "${file}" json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  foreach(key output settings updateTestCa backendTestCa backendTestCert uiBuild uiWindowExcluded chooserAnswerVariable)
    _tv_test_host_field(${key} "${json}" ${key})
  endforeach()
  if(NOT IS_ABSOLUTE "${output}" OR NOT IS_ABSOLUTE "${settings}")
    message(FATAL_ERROR "test host ${file}: \"output\" and \"settings\" must be absolute paths")
  endif()
  # A test folder removed since: the host is left out until its script writes it again.
  if(NOT EXISTS "${settings}")
    message(STATUS "test host ${name}: ${settings} is gone, left out")
    return()
  endif()

  set(target test-host-${name})
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}")
  tarvelin_settings_source("${generated}/settings_data.cpp" "${settings}"
    "${updateTestCa}" "${backendTestCa}" "${backendTestCert}" "${chooserAnswerVariable}")
  tarvelin_settings_library(${target}-settings "${generated}/settings_data.cpp")
  set_target_properties(${target}-settings PROPERTIES EXCLUDE_FROM_ALL ON)

  add_executable(${target} EXCLUDE_FROM_ALL src/app/main.cpp)
  target_link_libraries(${target} PRIVATE host_gui host_core)
  set_target_properties(${target} PROPERTIES
    TARVELIN_HOST_SETTINGS ${target}-settings
    OUTPUT_NAME tarvelin
    RUNTIME_OUTPUT_DIRECTORY "${output}/host")
  if(uiBuild)
    if(NOT EXISTS "${uiBuild}/index.html")
      message(FATAL_ERROR "test host ${file}: no interface build in ${uiBuild}")
    endif()
    tarvelin_asset_library(${target}-assets "${uiBuild}" "${uiWindowExcluded}")
    set_target_properties(${target}-assets PROPERTIES EXCLUDE_FROM_ALL ON)
    set_target_properties(${target} PROPERTIES TARVELIN_HOST_ASSETS ${target}-assets)
  endif()
endfunction()

# After the directory is read: the host's libraries are created after the fragments.
function(_tv_test_hosts)
  foreach(file ${_tv_test_host_files})
    _tv_test_host("${file}")
  endforeach()
endfunction()
cmake_language(DEFER CALL _tv_test_hosts)
