// The engine's own floor for the footprint bench: a GTK window with a web
// view, a one-line page from a built-in resource, and one native function
// that the page calls at load and then every 4000 ms. The function asks the
// service for its status over its socket, so that start-up can be timed the
// same way as the agent's: until the service receives the first request.
// With --agent-settings it runs its engine as the agent does: the same
// environment, web context and web-process sandbox, so that
// what the agent adds on top of the engine can be told apart. With --panel DIR
// it shows the control panel built into DIR instead, its bridge stood in for
// by a script whose status query is the same native function, so that the
// panel looks and moves as in the agent.
//
//   bare_webkit [--minimized] [--agent-settings] [--socket PATH] [--panel DIR]

#include "shell/engine_settings.hpp"
#include "shell/web_sandbox.hpp"

#include <gtk/gtk.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

// One exchange with the service: the request, then the reply line (or what
// came of trying).
std::string ask_status(const std::string& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        return "socket path too long";
    }
    socket_path.copy(address.sun_path, socket_path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "no socket";
    }
    const timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    constexpr std::string_view request = "{\"cmd\":\"GetStatus\"}\n";
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t got; reply.find('\n') == std::string::npos &&
                          (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    } else {
        reply = "service unreachable";
    }
    close(fd);
    return reply.substr(0, reply.find('\n'));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer socket_path) {
    const std::string answer = ask_status(*static_cast<std::string*>(socket_path));
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

// WebKit reads resource:// URIs in its own processes, which do not hold this
// program's resources: the page comes through a scheme of our own instead.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GBytes* page =
        g_resources_lookup_data("/bare_page.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(page);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(page)),
                                     "text/html");
    g_object_unref(stream);
    g_bytes_unref(page);
}

// The control panel's bridge, as far as its status badge needs it.
constexpr const char* panel_bridge =
    "window.__KRV__ = {core: {invoke: (cmd) => cmd === 'stato'"
    " ? webkit.messageHandlers.bare.postMessage('stato').then(JSON.parse)"
    " : Promise.reject('not in the bench')}};";

} // namespace

int main(int argc, char** argv) {
    bool minimized = false;
    bool agent_settings = false;
    std::string panel_dir;
    std::string socket_path = "/run/user/" + std::to_string(getuid()) + "/krveltrio.sock";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--minimized") {
            minimized = true;
        } else if (arg == "--agent-settings") {
            agent_settings = true;
        } else if (arg == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (arg == "--panel" && i + 1 < argc) {
            panel_dir = argv[++i];
        }
    }
    if (agent_settings) {
        krv::shell::limit_engine_environment();
    }
    gtk_init(&argc, &argv);

    krv::GObjectPtr<WebKitWebContext> context;
    if (agent_settings) {
        context = krv::shell::new_lean_web_context();
        krv::shell::sandbox_web_processes_where_possible(context.get());
    } else {
        context = krv::retain(webkit_web_context_get_default());
    }
    webkit_web_context_register_uri_scheme(context.get(), "bare", serve_page, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                     &socket_path);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 430, 540);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    if (panel_dir.empty()) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare:///page.html");
    } else {
        WebKitUserScript* bridge =
            webkit_user_script_new(panel_bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        gchar* uri = g_filename_to_uri((panel_dir + "/index.html").c_str(), nullptr, nullptr);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
        g_free(uri);
    }
    if (!minimized) {
        gtk_widget_show(window);
    }
    gtk_main();
    return 0;
}
