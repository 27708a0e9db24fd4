// What a page of the application may not reach: the network, and the
// bridge from any frame but its top one.

#include "base/gobject_ptr.hpp"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

namespace krv::shell {
namespace {

using testing::run_script;
using testing::wait_until;

// A loopback listener that counts the connections made to it.
class CountingListener {
public:
    CountingListener() {
        const auto address = adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
        GSocketAddress* bound = nullptr;
        GError* error = nullptr;
        EXPECT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                                  G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                                  nullptr, &bound, &error))
            << (error != nullptr ? error->message : "");
        ErrorPtr owned_error(error);
        const GObjectPtr<GSocketAddress> owned_bound(bound);
        if (bound != nullptr) {
            port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        }
        g_signal_connect(service_.get(), "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*,
                                        gpointer count) -> gboolean {
                             ++*static_cast<int*>(count);
                             return FALSE;
                         }),
                         &connections_);
        g_socket_service_start(service_.get());
    }
    ~CountingListener() {
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        g_signal_handlers_disconnect_by_data(service_.get(), &connections_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return connections_; }

private:
    GObjectPtr<GSocketService> service_ = adopt(g_socket_service_new());
    guint16 port_ = 0;
    int connections_ = 0;
};

class PageIsolationTest : public testing::SharedAppTest {
protected:
    static WebKitWebView* view() { return app->window()->web_view(); }
};

// Each way a page has to reach an address, run as if the person did it
// (scripts run from the application count as a user's gesture).
TEST_F(PageIsolationTest, NothingThePageDoesOpensAConnection) {
    struct Case {
        const char* what;
        std::string script; // `URL` stands for the listener's address
    };
    const std::vector<Case> cases{
        {"a link to a new window",
         "const a = document.createElement('a'); a.href = URL; a.target = '_blank';"
         "document.body.append(a); a.click(); a.remove();"},
        {"a link", "const a = document.createElement('a'); a.href = URL;"
                   "document.body.append(a); a.click(); a.remove();"},
        {"a new window", "window.open(URL);"},
        {"a navigation", "location.href = URL;"},
        {"a fetch", "await fetch(URL).catch(() => {});"},
        {"an image", "await new Promise((done) => { const i = new Image();"
                     "i.onload = i.onerror = done; i.src = URL; });"},
        {"a form", "const f = document.createElement('form'); f.action = URL;"
                   "f.method = 'post'; document.body.append(f); f.submit(); f.remove();"},
    };
    CountingListener listener;
    // The listener does count: the test's own connection shows up.
    {
        const auto client = adopt(g_socket_client_new());
        const auto connection = adopt(g_socket_client_connect_to_uri(
            client.get(), listener.url().c_str(), 80, nullptr, nullptr));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(wait_until([&] { return listener.connections() == 1; }));
    }
    for (const Case& c : cases) {
        std::string script = "const URL = '" + listener.url() + "';" + c.script + "return true;";
        run_script(view(), script);
        wait_until([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(listener.connections(), 1) << c.what;
        ASSERT_TRUE(testing::wait_for_page(view(), "krv://app/index.html")) << c.what;
    }
}

// Script of the page makes frames and reaches into each for a channel to the
// native side. The navigation policy keeps every frame at its first, empty
// document (the content security policy forbids frames of the application's
// own pages too), which belongs to the page's origin; before the channel had
// a world of its own, that document had it too, and its calls were answered.
TEST_F(PageIsolationTest, OnlyTheTopFrameReachesTheBridge) {
    struct Case {
        const char* what;
        std::string frame; // sets up the iframe `f`
    };
    const std::vector<Case> cases{
        {"an empty frame", ""},
        {"a srcdoc frame", "f.srcdoc = '<p>made by the page</p>';"},
        {"a frame of the application's own page", "f.src = 'index.html';"},
    };
    const nlohmann::json shut_out = {
        {"location", "about:blank"}, {"handler", false}, {"bridge", "undefined"}};
    for (const Case& c : cases) {
        const std::string result = run_script(
            view(), "const f = document.createElement('iframe');" + c.frame +
                        "const settled = new Promise((done) => {"
                        "  f.onload = done; setTimeout(done, 3000); });"
                        "document.body.append(f);"
                        "await settled;"
                        "const w = f.contentWindow;"
                        "const handler = w.webkit?.messageHandlers?.krv;"
                        "const found = { location: w.location.href, handler: handler !== undefined,"
                        "                bridge: typeof w.__KRV__ };"
                        "if (handler !== undefined) {"
                        "  found.answer = await handler.postMessage(JSON.stringify({"
                        "    kind: 'command', name: 'report', args: { window: 'frame' } }));"
                        "}"
                        "f.remove();"
                        "return found;");
        EXPECT_EQ(nlohmann::json::parse(result, nullptr, false), shut_out) << c.what;
    }
    EXPECT_FALSE(commands->reports.contains("frame"));

    // The top frame's own script sees no channel either, and a second
    // handshake of its own gets no answer; the bridge goes on answering.
    EXPECT_EQ(run_script(view(), "return typeof window.webkit?.messageHandlers?.krv;"),
              R"("undefined")");
    EXPECT_EQ(run_script(view(), "const line = document.createElement('span');"
                                 "const heard = [];"
                                 "for (const type of ['accepted', 'answer']) {"
                                 "  line.addEventListener(type, () => heard.push(type)); }"
                                 "window.dispatchEvent(new Event('kr-veltrio-bridge-ready'));"
                                 "window.dispatchEvent(new FocusEvent('kr-veltrio-bridge-line',"
                                 "                                    { relatedTarget: line }));"
                                 "line.dispatchEvent(new CustomEvent('call', { detail: { id: 1,"
                                 "  text: JSON.stringify({ kind: 'command', name: 'report',"
                                 "                         args: { window: 'second' } }) } }));"
                                 "await new Promise((resolve) => setTimeout(resolve, 1000));"
                                 "return heard;"),
              "[]");
    EXPECT_FALSE(commands->reports.contains("second"));
    EXPECT_EQ(run_script(view(), "return await __KRV__.core.invoke('echo', { n: 1 });"),
              R"({"echo":{"n":1}})");
}

} // namespace
} // namespace krv::shell
