// `cache_school_images` as the bridge sees it.
#include "bridge/args.hpp"
#include "bridge/command.hpp"
#include "commands/image_cache.hpp"

namespace tarvelin::bridge {

std::vector<Command> image_commands() {
  return {{"cache_school_images", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
             constexpr std::string_view name = "cache_school_images";
             auto school = read_text(p, name, "schoolId");
             if (!school) return std::unexpected(school.error());
             images::ImageUrls urls;
             // slots and keys run in parallel: slots[i] takes the value read under keys[i], so i =
             // 1 puts directorSignatureUrl into urls.director_signature. Another image needs an
             // entry at the same position in both arrays and a higher loop bound, which is a
             // literal 5.
             std::optional<std::string>* slots[] = {&urls.logo, &urls.director_signature, &urls.manager_signature,
                                                    &urls.secretary_signature, &urls.stamp};
             const std::string_view keys[] = {"logoUrl", "directorSignatureUrl", "managerSignatureUrl",
                                               "secretarySignatureUrl", "stampUrl"};
             for (std::size_t i = 0; i < 5; ++i) {
               // The first key that fails to read ends the command with its error, before the
               // caching call is reached.
               auto v = read_optional_text(p, name, keys[i]);
               if (!v) return std::unexpected(v.error());
               *slots[i] = std::move(*v);
             }
             auto paths = images::cache_school_images(app, *school, urls, platform::http_request);
             if (!paths) return std::unexpected(paths.error());
             return images::to_json(*paths);
           }}};
}

}  // namespace tarvelin::bridge
