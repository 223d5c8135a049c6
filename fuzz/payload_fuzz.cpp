// Fuzzes the readers of what the page sends: arbitrary bytes as the text of a
// payload, and as the text value of a number member.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto object = parse_payload(nlohmann::json(text))) {
    for (const char* key : {"video_path", "bgm_path", "volume", "loop", "fade_in", "output_path"}) {
      (void)read_number(*object, key, 0.15);
      (void)read_truth(*object, key, true);
      (void)read_text(*object, key);
    }
  }
  const nlohmann::json member = {{"volume", text}};
  (void)read_number(member, "volume", 0.15);
  (void)read_truth(member, "volume", true);
  return 0;
}
