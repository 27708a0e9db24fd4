/*
 * Answers each krv: request by looking its path up in the GResource table. The reply carries the
 * bytes, a type chosen from the extension and the fixed policy header; a missing key gets a 404.
 * Navigation checks use is_asset_uri, and the scheme registration holds the table until WebKit
 * frees the registration's data.
 */
#include "shell/window/asset_scheme.hpp"

#include "base/gobject_ptr.hpp"

#include <array>
#include <utility>

namespace krv::shell {
namespace {

// Nothing loads unless allowed: scripts, styles and images come only from krv:, and there are no
// fetches, forms, base changes or framing.
constexpr const char* content_security_policy =
    "default-src 'none'; script-src krv:; style-src krv:; img-src krv:; connect-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The first matching suffix wins; a key such as "/logo.svg" matches none and is sent as
// application/octet-stream.
const char* content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 4> types{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".png", "image/png"},
    }};
    for (const auto& [extension, type] : types) {
        if (key.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, BytesPtr body, guint status, const char* reason,
             const char* type) {
    // The length is taken from the bytes up front, so the response states the body's size.
    const auto size = static_cast<gint64>(g_bytes_get_size(body.get()));
    const auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
    const auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes `headers`
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer assets) {
    const std::string key = webkit_uri_scheme_request_get_path(request);
    BytesPtr body(g_resource_lookup_data(static_cast<GResource*>(assets), key.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!body) {
        g_debug("no asset at %s", key.c_str());
        static constexpr std::string_view text = "not found";
        // The static bytes point at the literal without copying it, and the literal lasts for the
        // program's life.
        respond(request, BytesPtr(g_bytes_new_static(text.data(), text.size())), 404, "Not Found",
                "text/plain");
        return;
    }
    respond(request, std::move(body), 200, "OK", content_type(key));
}

} // namespace

std::string asset_uri(std::string_view key) {
    return std::string(asset_scheme) + "://app" + std::string(key);
}

bool is_asset_uri(const char* uri) {
    // A null URI, or one in which no scheme is found, is not an asset address.
    const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
    return scheme != nullptr && std::string_view(scheme) == asset_scheme;
}

bool has_asset(GResource* assets, const std::string& key) {
    return g_resource_get_info(assets, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                               nullptr);
}

void register_asset_scheme(WebKitWebContext* context, GResource* assets) {
    // The extra reference belongs to the registration, and the lambda drops it when WebKit
    // destroys the scheme's data.
    webkit_web_context_register_uri_scheme(
        context, asset_scheme, serve, g_resource_ref(assets),
        [](gpointer table) { g_resource_unref(static_cast<GResource*>(table)); });
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), asset_scheme);
}

} // namespace krv::shell
