#include "app/log.hpp"

#include <mutex>

namespace tarvelin::log {
namespace {
std::mutex sink_mutex;
Sink current_sink;
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex);
  if (current_sink) current_sink(level, target, message);
}

}  // namespace tarvelin::log
