#include "shell/tray/tray_image.hpp"

namespace krv::shell::tray {

std::expected<void, std::string> check_image(const TrayImage& image) {
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (image.width <= 0 || image.height <= 0) {
        return std::unexpected("the tray icon's size " + size + " is not positive");
    }
    const auto expected = std::size_t(image.width) * std::size_t(image.height) * 4;
    if (image.rgba.size() != expected) {
        return std::unexpected("the tray icon has " + std::to_string(image.rgba.size()) +
                               " bytes, not the " + std::to_string(expected) + " of " + size +
                               " RGBA pixels");
    }
    return {};
}

std::vector<std::uint8_t> to_argb32_network_order(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

} // namespace krv::shell::tray
