// The three update commands of the command table.
#include "app/app.hpp"
#include "bridge/args.hpp"
#include "bridge/command.hpp"
#include "updater/commands.hpp"
#include "updater/options.hpp"
#include "updater/pending_update.hpp"
#include "updater/report.hpp"

namespace tarvelin::bridge {

namespace {

using updater::ReportOptions;
using updater::UpdaterOptions;

// Options registered as managed state (tests) take the place of the built-in configuration's.
UpdaterOptions updater_options_for(app::App& app) {
  if (auto* given = app.try_state<UpdaterOptions>()) return *given;
  return updater::updater_options(app.config());
}

ReportOptions report_options_for(app::App& app) {
  if (auto* given = app.try_state<ReportOptions>()) return *given;
  return updater::report_options(app.config());
}

CommandResult check_for_updates(const Payload& payload, app::App& app) {
  constexpr std::string_view cmd = "check_for_updates";
  auto school_id = read_text(payload, cmd, "schoolId");
  if (!school_id) return std::unexpected(school_id.error());
  auto url = read_text(payload, cmd, "supabaseUrl");
  if (!url) return std::unexpected(url.error());
  auto key = read_text(payload, cmd, "supabaseKey");
  if (!key) return std::unexpected(key.error());
  auto token = read_text(payload, cmd, "accessToken");
  if (!token) return std::unexpected(token.error());
  auto& pending = app.state<updater::PendingUpdate>();
  auto result = updater::check_for_updates({*school_id, *url, *key, *token}, pending, updater_options_for(app),
                                           report_options_for(app));
  if (!result) return std::unexpected(result.error());
  return result->to_json();
}

CommandResult install_update(const Payload&, app::App& app) {
  auto& pending = app.state<updater::PendingUpdate>();
  const UpdaterOptions options = updater_options_for(app);
  // The restart that follows runs the program at its installed path, recorded before the
  // installation replaces the running executable.
  auto layout = options.layout ? std::expected<updater::InstallLayout, std::string>(*options.layout)
                               : updater::detect_install_layout();
  if (layout && layout->executable.is_absolute()) app.set_restart_executable(layout->executable);
  auto result = updater::install_update(pending, options);
  if (!result) return std::unexpected(result.error());
  return Json(*result);
}

[[nodiscard]] CommandResult record_update_check(const Payload& payload, app::App& app) {
  constexpr std::string_view cmd = "record_update_check";
  updater::ReportRequest request;
  std::string* fields[] = {&request.school_id, &request.current_version, &request.backend_url, &request.public_key,
                           &request.access_token};
  const char* keys[] = {"schoolId", "currentVersion", "supabaseUrl", "supabaseKey", "accessToken"};
  for (int i = 0; i < 5; ++i) {
    auto value = read_text(payload, cmd, keys[i]);
    if (!value) return std::unexpected(value.error());
    *fields[i] = std::move(*value);
  }
  auto ok = updater::record_update_check_request(request, report_options_for(app));
  if (!ok) return std::unexpected(ok.error());
  return nullptr;
}

}  // namespace

std::vector<Command> updater_commands() {
  return {
      {"check_for_updates", Answered::Task, check_for_updates},
      {"install_update", Answered::Task, install_update},
      {"record_update_check", Answered::Task, record_update_check},
  };
}

}  // namespace tarvelin::bridge
