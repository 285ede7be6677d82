#pragma once
// The operator's commands:
//   tarvelin-backend --backup DIR    [--data-dir D | --db CONNINFO] [--passphrase-file F]
//   tarvelin-backend --restore FILE  [--data-dir D | --db CONNINFO] [--passphrase-file F]
// The passphrase comes from --passphrase-file (its first line) or TARVELIN_BACKUP_PASSPHRASE; a
// backup without either uses the one the school set in the window, if any. A backup of the
// private cluster works while its back end serves (it reads the running cluster); a restore of it
// needs the back end stopped.
#include <optional>
#include <string>

#include "settings.hpp"

namespace tarvelin::backup {

// Takes TARVELIN_BACKUP_PASSPHRASE out of the environment (called first thing, before any
// thread): the commands below read it from here, and no program the back end starts sees it.
void take_passphrase_from_environment();

int backup_command(const BackendSettings& settings, const std::string& folder, const std::optional<std::string>& passphrase_file);
int restore_command(const BackendSettings& settings, const std::string& file, const std::optional<std::string>& passphrase_file);

}  // namespace tarvelin::backup
