// Base64 decoding for data handed over by the page (saved files, recordings).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace crm {

// Decodes standard or URL-safe base64. Blanks, tabs and line breaks are skipped, decoding
// ends at the first "=", and bits left over at the end are dropped. nullopt when the text
// holds any other character.
std::optional<std::string> decode_base64(const std::string& text);

}  // namespace crm
