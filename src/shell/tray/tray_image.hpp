#pragma once

// The tray icon's picture and the pixel layout the tray protocol wants.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace krv::shell {

// Rows of RGBA bytes, width * height * 4 of them, not premultiplied.
struct TrayImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba{};
};

namespace tray {

// Fails unless the dimensions are positive and the bytes are exactly
// width * height RGBA pixels.
std::expected<void, std::string> check_image(const TrayImage& image);

// The same pixels as ARGB32 in network byte order (A, R, G, B per pixel),
// the layout of a StatusNotifierItem pixmap.
std::vector<std::uint8_t> to_argb32_network_order(std::span<const std::uint8_t> rgba);

} // namespace tray
} // namespace krv::shell
