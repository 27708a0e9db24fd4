#pragma once

// A secret read from standard input, never from the command line, where every
// local user can read it (ps, /proc/<pid>/cmdline).

#include <expected>
#include <string>
#include <string_view>

namespace krv::tools {

// The first line of `fd`, without its line feed (all of it when there is
// none). On a terminal, `prompt` goes to `prompt_fd` first and the terminal
// does not echo what is typed; its mode comes back however the read ends,
// including by a signal that ends the program. Fails with a text, reading
// nothing, when the terminal's echo cannot be turned off.
std::expected<std::string, std::string> read_secret_line(int fd, std::string_view prompt,
                                                         int prompt_fd);

} // namespace krv::tools
