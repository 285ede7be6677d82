# The window links the command bridge once its implementation is in the tree; until then the
# shell answers every call with "Command {} not found" (see src/shell/gtk_shell.cpp).
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/bridge.cpp")
  add_compile_definitions(TARVELIN_HAVE_BRIDGE=1)
endif()
