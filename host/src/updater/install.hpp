#pragma once
// Installation of a verified package (the Linux form). The kind is read from the package's
// first bytes:
//   "\x7fELF"      an AppImage or a single executable: written beside the installed file and
//                  renamed over it (one atomic step; the running program keeps its old inode);
//   1f 8b          a gzip'ed tar bundle of the application folder: unpacked beside the installed
//                  folder (tar, argument vector) and checked to hold the executable. The
//                  installed folder is swapped for it with one rename only when it holds nothing
//                  but an earlier bundle: its marker file (kBundleMarker, below) names every file
//                  and folder in it. Any other folder (the program kept in Downloads beside the
//                  user's own files) gets just the bundle's own files, each renamed into place;
//                  its other files stay as they were. Everything is checked before the first
//                  change: a file where the bundle brings a folder, or the other way round, or a
//                  folder the user cannot write to, refuses the installation with a Romanian
//                  reason and changes nothing; a failure part-way puts the replaced files back.
//                  Either way the marker is written afterwards;
//   "#!"           an installer script: written to a private temporary folder (mode 0700) and
//                  started with an argument vector {installer, "--update"}, never through a
//                  shell string; it must end with status 0.
// Anything else: "invalid updater binary format".
#include "updater/options.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tarvelin::updater {

// The marker of a folder an installed bundle made: the header line, then one line for each file
// and folder of the bundle, as a path below the folder with "/" between names and a folder's
// line ending in "/". A release's bundle may carry it at its top (so that a folder unpacked by
// hand is known at the first update); the installer writes it anew from what it unpacked, so a
// bundle made before the marker existed installs as well, the safe way, file by file.
inline constexpr const char* kBundleMarker = ".tarvelin-bundle";
inline constexpr const char* kBundleMarkerHeader = "tarvelin-bundle 1";

enum class PackageKind { Executable, TarGz, Installer, Unknown };

PackageKind package_kind(std::string_view bytes);

// The installer script's temporary folder in the system's temporary folder is named this, then the
// process id (platform::temporary_name); files and folders made beside the installed program are
// named "." + its name + ".update-", then the process id.
inline constexpr std::string_view kInstallerFolderPrefix = "tarvelin-update-";

// Removes what an installation of a host process that has since ended (killed part-way) left: its
// installer folder, and the new package or unpacked bundle beside the installed program. Those of
// a host still running stay. Answers how many were removed.
int remove_stale_installation_leftovers(const InstallLayout& layout);

[[nodiscard]] std::expected<void, std::string> install_package(const std::string& bytes, const InstallLayout& layout,
                                                               const UpdaterOptions& options);

}  // namespace tarvelin::updater
