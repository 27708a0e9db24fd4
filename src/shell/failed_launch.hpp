#pragma once

// WebKit ends the whole program (a fatal GLib error) when a web process dies
// while it is being launched, before it has passed its process id back: a kill
// or a crash at that moment, which nothing in the program can rule out, and
// which a page reloaded after every end of its process meets sooner or later.
// Such an end becomes a start over in the same process instead.

#include <functional>
#include <string>
#include <vector>

namespace krv::shell {

// The program's arguments for a start over, asked for at that moment.
using StartOverArguments = std::function<std::vector<std::string>()>;

// From now on, WebKit's failed launch of a web process starts the program
// over: after a pause (none the first time, then doubling up to a minute while
// it keeps failing within two minutes of its start), this process's children
// are ended and the program's image runs again with `arguments`. Call once,
// first in main: it installs the program's GLib log writer.
void start_over_on_failed_launch(StartOverArguments arguments);

} // namespace krv::shell
