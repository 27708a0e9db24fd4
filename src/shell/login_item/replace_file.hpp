#pragma once

// Replaces a file's content all at once: readers, and a crash at any moment,
// see either the old file or the whole new one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace krv::shell {

// Writes `text` to a temporary file beside `target`, then renames it over
// `target`. On failure the temporary file is removed and `target` is as it was.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view text);

} // namespace krv::shell
