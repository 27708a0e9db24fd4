// Registers itself to start at login with "--minimized", as the program does
// at start-up. With "--remove-self" it first deletes its own executable, so
// that the path of the running executable can no longer be resolved.

#include "shell/login_item/login_item.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--remove-self") {
        std::filesystem::remove(std::filesystem::canonical("/proc/self/exe"));
    }
    const auto item = krv::shell::LoginItem::prepare("KR Veltrio", {"--minimized"});
    if (!item) {
        std::fprintf(stderr, "%s\n", item.error().c_str());
        return 101;
    }
    if (const auto enabled = item->enable(); !enabled) {
        std::fprintf(stderr, "%s\n", enabled.error().c_str());
        return 1;
    }
    return 0;
}
