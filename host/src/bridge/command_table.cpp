/*
 * Joins a fixed list of command names with the bodies that modules register, and answers name
 * lookups from the result. kNames sets which names exist, their order and how each is answered;
 * build_command_table finds a body for each of them. command_table runs that join once and keeps
 * the table for the rest of the process, so the pointers find_command hands out stay valid.
 */
#include "bridge/command.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace tarvelin::bridge {
namespace {

// The size is written out, so it changes together with the rows: one row too many does not
// compile, one too few leaves an entry with an empty name.
constexpr std::array<CommandName, 27> kNames{{
    {"health_check", Answered::AtOnce},
    {"get_system_info", Answered::AtOnce},
    {"get_network_status", Answered::AtOnce},
    {"get_performance_metrics", Answered::AtOnce},
    {"cache_school_images", Answered::Task},
    {"list_template_files", Answered::Task},
    {"delete_document_file", Answered::Task},
    {"print_document", Answered::Task},
    {"download_document", Answered::Task},
    {"save_and_open_pdf", Answered::Task},
    {"open_document", Answered::Task},
    {"generate_pdf_from_html", Answered::Task},
    {"generate_document_pdf", Answered::Task},
    {"save_template_file", Answered::Task},
    {"delete_pdf", Answered::Task},
    {"get_pdf_path", Answered::Task},
    {"open_pdf", Answered::Task},
    {"generate_contract_pdf", Answered::Task},
    {"generate_certificate_pdf", Answered::Task},
    {"generate_receipt_pdf", Answered::Task},
    {"generate_invoice_pdf", Answered::Task},
    {"generate_exam_request_pdf", Answered::Task},
    {"generate_criminal_record_consent_pdf", Answered::Task},
    {"check_for_updates", Answered::Task},
    {"install_update", Answered::Task},
    {"record_update_check", Answered::Task},
    {"save_calendar_file", Answered::Task},
}};

const CommandName* known(std::string_view name) {
  for (const auto& n : kNames) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandName> command_names() { return kNames; }

std::vector<Command> build_command_table(std::vector<Command> registered) {
  std::vector<Command> table;
  for (const auto& n : kNames) {
    // The first registration with a callable body wins. Moving the body out below is possible
    // because `registered` is this function's own copy.
    auto it = std::find_if(registered.begin(), registered.end(),
                           [&](const Command& c) { return c.name == n.name && c.body; });
    if (it == registered.end()) continue;
    // The table decides how a command is answered; the name points at the table's own text.
    table.push_back(Command{n.name, n.answered, std::move(it->body)});
  }
  return table;
}

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_command_table(registered_commands());
  return table;
}

const Command* find_command(std::string_view name) {
  for (const auto& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> unknown_registered_commands() {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const auto& c : registered_commands()) {
    // A known name enters `seen` on its first registration and is listed from the second on; an
    // unknown name is listed each time it occurs.
    if (!known(c.name) || !seen.insert(c.name).second) out.emplace_back(c.name);
  }
  return out;
}

}  // namespace tarvelin::bridge
