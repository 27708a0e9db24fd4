/*
 * Checks that the asset scheme serves the test page and its files from the compiled resource
 * bundle. A shared application's page reports what its content security policy allowed. Each asset
 * key is then loaded into the window's web view and checked for its status, MIME type and body.
 * body_of turns WebKit's asynchronous resource read into a plain string by waiting until its
 * callback fills a local optional.
 */
#include "shell/window/asset_scheme.hpp"
#include "shell_test_assets.h"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

using testing::wait_until;

// One application for the suite: its pages load once.
class AssetSchemeTest : public testing::SharedAppTest {};

// The content security policy at work: the page's own files load, inline
// script and style do not, and the bridge still answers (the report).
TEST_F(AssetSchemeTest, PageGetsItsOwnFilesAndNothingInline) {
    // at() throws if no report arrived under this name, and the test then fails instead of reading
    // a missing entry.
    const nlohmann::json& report = commands->reports.at("Shell test");
    EXPECT_EQ(report["styled"], true);
    EXPECT_EQ(report["imageWidth"], 3);
    EXPECT_EQ(report["missingImageLoads"], false);
    EXPECT_EQ(report["inlineScriptRan"], false);
    EXPECT_EQ(report["inlineStyleApplied"], false);
}

std::string body_of(WebKitWebResource* resource) {
    std::optional<std::string> body;
    // The callback writes into the local optional through the data pointer, so this function must
    // not return before it runs; wait_until keeps the loop turning until it has.
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            gsize size = 0;
            guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result,
                                                                &size, nullptr);
            static_cast<std::optional<std::string>*>(data)->emplace(
                reinterpret_cast<const char*>(bytes), size);
            // The buffer from get_data_finish is newly allocated; the string has already copied
            // it, so it is freed here.
            g_free(bytes);
        },
        &body);
    EXPECT_TRUE(wait_until([&] { return body.has_value(); }));
    // If the wait times out, the expectation above has already failed and an empty body is
    // returned.
    return body.value_or("");
}

TEST_F(AssetSchemeTest, ServesEachKeyDecompressedWithItsType) {
    struct Case {
        std::string key;
        guint status;
        const char* mime_type;
    };
    const std::vector<Case> cases{
        {"/index.html", 200, "text/html"},    {"/styles.css", 200, "text/css"},
        {"/main.js", 200, "text/javascript"}, {"/pixel.png", 200, "image/png"},
        {"/missing.png", 404, "text/plain"},  {"/", 404, "text/plain"},
    };
    // One view is reused for every case; each load replaces the main resource read just after it.
    WebKitWebView* view = app->window()->web_view();
    for (const Case& c : cases) {
        testing::load_and_wait(view, asset_uri(c.key));
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response = webkit_web_resource_get_response(resource);
        EXPECT_EQ(webkit_uri_response_get_status_code(response), c.status) << c.key;
        EXPECT_STREQ(webkit_uri_response_get_mime_type(response), c.mime_type) << c.key;
        // Only the 200 cases are compared with the bundle; "/" and "/missing.png" are checked for
        // status and type alone.
        if (c.status == 200) {
            // g_resource_lookup_data returns the uncompressed contents, so an exact match shows
            // that the scheme served decompressed bytes.
            const BytesPtr stored(g_resource_lookup_data(shell_test_assets_get_resource(),
                                                         c.key.c_str(),
                                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(stored.get(), &size));
            EXPECT_EQ(body_of(resource), std::string(data, size)) << c.key;
        }
    }
}

} // namespace
} // namespace krv::shell
