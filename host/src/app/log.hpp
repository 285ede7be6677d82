#pragma once
// The host's log facade. Every module logs through it with a target naming the module
// ("app_lib::cache"). No sink is installed by default, so lines go nowhere unless a sink is set
// (tests and diagnostics install one).
#include <functional>
#include <string>
#include <string_view>

namespace tarvelin::log {

enum class Level { Error, Warn, Info, Debug, Trace };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function removes it. Thread-safe.
void set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

}  // namespace tarvelin::log
