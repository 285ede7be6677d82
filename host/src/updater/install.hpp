#pragma once
// Installation of a verified package (the Linux form). The kind is read from the package's
// first bytes:
//   "\x7fELF"      an AppImage or a single executable: written beside the installed file and
//                  renamed over it (one atomic step; the running program keeps its old inode);
//   1f 8b          a gzip'ed tar bundle of the application folder: unpacked beside the installed
//                  folder (tar, argument vector), checked to hold the executable, then swapped
//                  in with one rename;
//   "#!"           an installer script: written to a private temporary folder (mode 0700) and
//                  started with an argument vector {installer, "--update"}, never through a
//                  shell string; it must end with status 0.
// Anything else: "invalid updater binary format".
#include "updater/options.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tarvelin::updater {

enum class PackageKind { Executable, TarGz, Installer, Unknown };

PackageKind package_kind(std::string_view bytes);

std::expected<void, std::string> install_package(const std::string& bytes, const InstallLayout& layout,
                                                 const UpdaterOptions& options);

}  // namespace tarvelin::updater
