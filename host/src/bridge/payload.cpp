#include "bridge/payload.hpp"

namespace tarvelin::bridge {

Payload payload_from_json(std::string_view text, int max_depth) {
  using Event = nlohmann::json::parse_event_t;
  bool too_deep = false;
  // The parser keeps its own stack on the heap; the callback drops every container past the
  // bound, so the value built never holds one.
  auto refuse_deep = [&](int depth, Event event, nlohmann::json&) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), refuse_deep, false);
  if (too_deep) {
    return Payload{nlohmann::json(nullptr), "the arguments are nested deeper than " +
                                                std::to_string(max_depth) + " levels"};
  }
  if (value.is_discarded()) return Payload{nlohmann::json(nullptr), {}};
  return Payload{std::move(value), {}};
}

}  // namespace tarvelin::bridge
