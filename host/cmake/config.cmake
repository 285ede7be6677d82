# Built-in deployment settings: config/settings.json (or -DTARVELIN_SETTINGS=<path>) is read and
# checked when CMake configures, and compiled as generated/config/settings_data.cpp into
# host_settings, a library of its own that host_core's users link. A test host (test-hosts.cmake)
# links its own settings in its place and shares every other object of this build.
set(TARVELIN_SETTINGS "${PROJECT_SOURCE_DIR}/config/settings.json" CACHE FILEPATH
    "Deployment settings compiled into the host (back-end origin, keys, update endpoint, CSP hosts)")

# Test builds only: a throw-away CA the updater trusts for loopback update servers (the end-to-end
# check of the update banner). Release builds leave it empty.
set(TARVELIN_UPDATE_TEST_CA "" CACHE FILEPATH "tests only: CA bundle trusted for loopback update servers")
# Test builds only: a throw-away CA and the back end's certificate it signed, trusted by the window
# for the back end's host (the end-to-end check against a back end served over https on this
# machine). Release builds leave both empty.
set(TARVELIN_BACKEND_TEST_CA "" CACHE FILEPATH "tests only: CA that signed the back end's test certificate")
set(TARVELIN_BACKEND_TEST_CERT "" CACHE FILEPATH "tests only: the back end's test server certificate")
function(_tv_setting_text out key)
  string(JSON _value ERROR_VARIABLE _err GET "${_tv_settings_json}" ${key})
  if(_err)
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: \"${key}\" is missing or malformed (${_err})")
  endif()
  string(JSON _type TYPE "${_tv_settings_json}" ${key})
  if(NOT _type STREQUAL "STRING")
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: \"${key}\" must be a string")
  endif()
  if(_value MATCHES "\\)tv\"")
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: \"${key}\" holds an unsupported sequence")
  endif()
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

function(_tv_setting_list out key)
  string(JSON _type ERROR_VARIABLE _err TYPE "${_tv_settings_json}" ${key})
  if(_err OR NOT _type STREQUAL "ARRAY")
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: \"${key}\" must be a list of strings")
  endif()
  string(JSON _n LENGTH "${_tv_settings_json}" ${key})
  set(_items "")
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(i RANGE ${_last})
      string(JSON _t TYPE "${_tv_settings_json}" ${key} ${i})
      if(NOT _t STREQUAL "STRING")
        message(FATAL_ERROR "${TARVELIN_SETTINGS}: \"${key}\"[${i}] must be a string")
      endif()
      string(JSON _v GET "${_tv_settings_json}" ${key} ${i})
      if(_v MATCHES "\\)tv\"")
        message(FATAL_ERROR "${TARVELIN_SETTINGS}: \"${key}\"[${i}] holds an unsupported sequence")
      endif()
      string(APPEND _items "R\"tv(${_v})tv\", ")
    endforeach()
  endif()
  set(${out} "${_items}" PARENT_SCOPE)
endfunction()

# tarvelin_settings_source(OUT_CPP SETTINGS UPDATE_TEST_CA BACKEND_TEST_CA BACKEND_TEST_CERT
#                          [CHOOSER_ANSWER_VARIABLE])
# Checks the settings file and the test files it is given (empty: none) and writes the source
# that compiles them in (rewritten only when its text changes). CHOOSER_ANSWER_VARIABLE, given to
# a test host only, names the environment variable whose file answers the path chooser.
function(tarvelin_settings_source out_cpp settings update_test_ca backend_test_ca backend_test_cert)
  set(_tv_chooser_answer_variable "")
  if(ARGC GREATER 5)
    set(_tv_chooser_answer_variable "${ARGV5}")
  endif()
  if(_tv_chooser_answer_variable AND NOT _tv_chooser_answer_variable MATCHES "^[A-Z][A-Z0-9_]*$")
    message(FATAL_ERROR "the path chooser's answer variable must be upper-case letters, digits and underscores")
  endif()
  set(TARVELIN_SETTINGS "${settings}")
  set(TARVELIN_UPDATE_TEST_CA "${update_test_ca}")
  set(TARVELIN_BACKEND_TEST_CA "${backend_test_ca}")
  set(TARVELIN_BACKEND_TEST_CERT "${backend_test_cert}")
  if(NOT EXISTS "${TARVELIN_SETTINGS}")
    message(FATAL_ERROR "settings file not found: ${TARVELIN_SETTINGS}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARVELIN_SETTINGS}")
  foreach(_tv_test_file TARVELIN_UPDATE_TEST_CA TARVELIN_BACKEND_TEST_CA TARVELIN_BACKEND_TEST_CERT)
    if(${_tv_test_file} AND NOT EXISTS "${${_tv_test_file}}")
      message(FATAL_ERROR "${_tv_test_file} not found: ${${_tv_test_file}}")
    endif()
    if(${_tv_test_file} MATCHES "\\)tv\"")
      message(FATAL_ERROR "${_tv_test_file} holds an unsupported sequence")
    endif()
  endforeach()
  if((TARVELIN_BACKEND_TEST_CA AND NOT TARVELIN_BACKEND_TEST_CERT) OR (TARVELIN_BACKEND_TEST_CERT AND NOT TARVELIN_BACKEND_TEST_CA))
    message(FATAL_ERROR "TARVELIN_BACKEND_TEST_CA and TARVELIN_BACKEND_TEST_CERT go together")
  endif()
  file(READ "${TARVELIN_SETTINGS}" _tv_settings_json)

  _tv_setting_text(TV_BACKEND_URL backendUrl)
  _tv_setting_text(TV_PUBLIC_CLIENT_KEY publicClientKey)
  _tv_setting_text(TV_UPDATE_ENDPOINT updateEndpoint)
  _tv_setting_text(TV_UPDATE_PUBLIC_KEY updatePublicKey)
  _tv_setting_list(TV_STORAGE_HOSTS storageHosts)
  _tv_setting_list(TV_CSP_CONNECT cspConnectSources)

  if(NOT TV_BACKEND_URL MATCHES "^https?://[^/]+")
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: backendUrl must be an http(s) address")
  endif()
  if(NOT TV_UPDATE_ENDPOINT MATCHES "^https://[^/]+/.*latest\\.json$")
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: updateEndpoint must be an https address ending in /latest.json")
  endif()
  string(JSON _tv_csp_n LENGTH "${_tv_settings_json}" cspConnectSources)
  if(NOT _tv_csp_n EQUAL 5)
    message(FATAL_ERROR "${TARVELIN_SETTINGS}: cspConnectSources must hold the five https host sources")
  endif()

  set(_tv_settings_out "${out_cpp}")
  file(WRITE "${_tv_settings_out}.tmp" "// Generated from ${TARVELIN_SETTINGS} by host/cmake/config.cmake. Do not edit.
#include \"config/config.hpp\"

namespace tarvelin::config {
const Settings& compiled_settings() {
  static const Settings settings = [] {
    Settings s;
    s.backend_url = R\"tv(${TV_BACKEND_URL})tv\";
    s.public_client_key = R\"tv(${TV_PUBLIC_CLIENT_KEY})tv\";
    s.storage_hosts = {${TV_STORAGE_HOSTS}};
    s.csp_connect_sources = {${TV_CSP_CONNECT}};
    s.update_endpoint = R\"tv(${TV_UPDATE_ENDPOINT})tv\";
    s.update_public_key = R\"tv(${TV_UPDATE_PUBLIC_KEY})tv\";
    s.update_loopback_test_ca = R\"tv(${TARVELIN_UPDATE_TEST_CA})tv\";
    s.backend_test_ca = R\"tv(${TARVELIN_BACKEND_TEST_CA})tv\";
    s.backend_test_certificate = R\"tv(${TARVELIN_BACKEND_TEST_CERT})tv\";
    s.chooser_test_answer_variable = R\"tv(${_tv_chooser_answer_variable})tv\";
    return s;
  }();
  return settings;
}
}  // namespace tarvelin::config
")
  configure_file("${_tv_settings_out}.tmp" "${_tv_settings_out}" COPYONLY)
endfunction()

# tarvelin_settings_library(NAME SOURCE): the library that compiles one generated settings source.
function(tarvelin_settings_library name source)
  add_library(${name} STATIC "${source}")
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
endfunction()

tarvelin_settings_source("${CMAKE_CURRENT_BINARY_DIR}/generated/config/settings_data.cpp" "${TARVELIN_SETTINGS}"
  "${TARVELIN_UPDATE_TEST_CA}" "${TARVELIN_BACKEND_TEST_CA}" "${TARVELIN_BACKEND_TEST_CERT}")
tarvelin_settings_library(host_settings "${CMAKE_CURRENT_BINARY_DIR}/generated/config/settings_data.cpp")
# Whatever links host_core gets these settings, unless it names its own settings library in its
# TARVELIN_HOST_SETTINGS property (a test host). host_core is created after the fragments are
# included, hence the deferred link.
cmake_language(DEFER CALL target_link_libraries host_core PUBLIC
  "$<IF:$<BOOL:$<TARGET_PROPERTY:TARVELIN_HOST_SETTINGS>>,$<TARGET_PROPERTY:TARVELIN_HOST_SETTINGS>,host_settings>")
