# The updater's tests run a local HTTPS server (cpp-httplib with OpenSSL, Debian's shared build)
# on 127.0.0.1. The test executable is defined after the fragments are read, so the link is
# added once the directory has been processed.
pkg_check_modules(UPDATER_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
cmake_language(DEFER CALL target_link_libraries host_tests PRIVATE PkgConfig::UPDATER_TEST_HTTPLIB)
