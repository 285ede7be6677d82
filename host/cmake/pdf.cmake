# The built-in PDF documents (host/src/pdf) compress image data with zlib and read PNG files with
# libpng. host_core is created after the fragments are included, hence the deferred link.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
cmake_language(DEFER CALL target_link_libraries host_core PUBLIC ZLIB::ZLIB PNG::PNG)
