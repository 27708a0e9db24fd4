#pragma once

// The tray icon's pictures, the size a tray gets and the pixel layout the
// tray protocol wants.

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

// The picture to draw in a square of `size` pixels: the smallest that is at
// least that wide, so a tray only ever scales down, or else the largest.
// `images` must not be empty.
const TrayImage& image_for_size(std::span<const TrayImage> images, int size);

// `name` where the icon theme holds an icon of that name, otherwise empty.
std::string installed_icon_name(const std::string& name);

// The same pixels as ARGB32 in network byte order (A, R, G, B per pixel),
// the layout of a StatusNotifierItem pixmap.
std::vector<std::uint8_t> to_argb32_network_order(std::span<const std::uint8_t> rgba);

} // namespace tray
} // namespace krv::shell
