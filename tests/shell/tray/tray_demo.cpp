// Shows a tray icon with a test picture at 16, 32 and 64 px, named
// "kr-veltrio-tray-demo" in the icon theme, and a menu, and prints the id of
// each chosen item on its own line, followed by the activation token that
// came with the choice, if any. Choosing "esci" removes the icon (the program
// keeps running, so a test can see the icon go); SIGTERM ends it with 0. With
// --bad-icon its 32 px picture is one byte short and it prints the error.

#include "shell/tray/tray_icon.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <optional>
#include <signal.h>
#include <vector>

namespace {

// Every channel varies, so a swapped or dropped byte shows in the pixels.
std::vector<std::uint8_t> test_picture(int size) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            rgba.insert(rgba.end(), {std::uint8_t(x * 8), std::uint8_t(y * 8), std::uint8_t(x * y),
                                     std::uint8_t(255 - (x + y) * 2)});
        }
    }
    return rgba;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    const bool bad_icon = argc > 1 && std::strcmp(argv[1], "--bad-icon") == 0;
    gtk_init_check(&argc, &argv);
    // Before the icon: a tray may show it, and a test stop the program, at once.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);

    auto menu = krv::shell::Menu::create(
        {{"apri", "Apri", true}, {"stato", "Stato_rete", false}, {"esci", "Esci", true}});
    if (!menu) {
        std::fprintf(stderr, "%s\n", menu.error().c_str());
        return 2;
    }
    const std::vector<std::uint8_t> small = test_picture(16);
    std::vector<std::uint8_t> picture = test_picture(32);
    const std::vector<std::uint8_t> large = test_picture(64);
    if (bad_icon) {
        picture.pop_back();
    }

    std::optional<krv::shell::TrayIcon> icon;
    auto created = krv::shell::TrayIcon::create({
        .images = {{16, 16, small}, {32, 32, picture}, {64, 64, large}},
        .icon_name = "kr-veltrio-tray-demo",
        .tooltip = "KR Veltrio",
        .menu = std::move(*menu),
        .on_choice =
            [&icon](const krv::shell::MenuChoice& choice) {
                const std::string_view id = choice.id;
                const std::string_view token = choice.activation_token;
                std::printf("%.*s%s%.*s\n", int(id.size()), id.data(), token.empty() ? "" : " ",
                            int(token.size()), token.data());
                std::fflush(stdout);
                if (id == "esci") {
                    icon.reset();
                }
            },
    });
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 2;
    }
    icon.emplace(std::move(*created));

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
