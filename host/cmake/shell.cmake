# The window links the command bridge once its implementation is in the tree; until then the
# shell answers every call with "Command {} not found" (see src/shell/call_sink.cpp).
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/bridge.cpp")
  add_compile_definitions(TARVELIN_HAVE_BRIDGE=1)
endif()

# The real window under a private Xvfb display (skipped where Xvfb is not installed): exit
# statuses, the data folder, and the content-security policy enforced in the web view.
find_program(TARVELIN_PYTHON3 python3)
if(TARVELIN_PYTHON3)
  add_test(NAME host_window_under_xvfb
           COMMAND "${TARVELIN_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/window-check.py" $<TARGET_FILE:tarvelin>)
  set_tests_properties(host_window_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS "host;window")
endif()

# Registering the built host as the handler of tarvelin:// links (scripts/register-desktop).
add_test(NAME desktop_entry_registration
         COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/tests/register-desktop_test.sh")
set_tests_properties(desktop_entry_registration PROPERTIES TIMEOUT 60 LABELS host)
