// What a page of the application may not reach: the network, and the
// bridge from any frame but its own.

#include "shell/gobject_ptr.hpp"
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
    static WebKitWebView* view() { return app->window("main")->web_view(); }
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

} // namespace
} // namespace krv::shell
