#pragma once

// The application's own URI scheme, `krv://app/<key>`, served from the asset
// table: each asset with its content type and a content security policy that
// admits only the application's own scripts, styles and images.

#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace krv::shell {

inline constexpr char asset_scheme[] = "krv";

// The address of an asset key such as "/index.html".
std::string asset_uri(std::string_view key);

bool is_asset_uri(const char* uri);

bool has_asset(GResource* assets, const std::string& key);

// Serves `assets` under the scheme for every web view of `context`, and marks
// the scheme secure.
void register_asset_scheme(WebKitWebContext* context, GResource* assets);

} // namespace krv::shell
