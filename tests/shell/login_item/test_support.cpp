/*
 * Gives the login-item tests an isolated home and ways to inspect what a registration wrote. While
 * a TemporaryHome lives, HOME and XDG_CONFIG_HOME point into its folders. Every entry written in
 * that scope lands there, including entries written by spawned children that inherit the
 * environment. The destructor puts back the earlier values, or unsets the variables that were
 * unset. entry_command turns an entry's Exec value back into arguments, and run reports a child's
 * exit status with its combined output.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace krv::shell::test {
namespace {

// Keeps an unset variable apart from an empty one, so restore can unset it rather than set it to
// "".
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Wraps a GLib free function as a deleter so unique_ptr releases GLib objects.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyFile = std::unique_ptr<GKeyFile, Deleter<GKeyFile, g_key_file_unref>>;
using Text = std::unique_ptr<char, Deleter<void, g_free>>;
using Error = std::unique_ptr<GError, Deleter<GError, g_error_free>>;

} // namespace

// Both earlier values are saved in the initialiser list, before the body overwrites them.
TemporaryHome::TemporaryHome()
    : saved_home_(variable("HOME")), saved_config_(variable("XDG_CONFIG_HOME")) {
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
}

void make_program(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The script only exits with status 0, and the next line marks it executable.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::string read_file(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

std::vector<std::string> entry_command(const std::filesystem::path& entry) {
    const KeyFile file(g_key_file_new());
    GError* raw_error = nullptr;
    // Each failure adds a non-fatal test failure and returns an empty vector, so a caller
    // comparing against the expected arguments fails as well.
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &raw_error)) {
        const Error error(raw_error);
        ADD_FAILURE() << "key file: " << error->message;
        return {};
    }
    const Text exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", &raw_error));
    if (!exec) {
        const Error error(raw_error);
        ADD_FAILURE() << "Exec: " << error->message;
        return {};
    }
    // The entry passes no files or URLs: the only field code it may hold is %%.
    std::string command;
    for (const char* c = exec.get(); *c != '\0'; ++c) {
        // The pointer steps past '%' to look at the next character: only "%%" passes, and its
        // second '%' is kept, so "a%%b" becomes "a%b". "%f" fails, and so does a trailing '%',
        // which meets '\0' and returns before reading past the end.
        if (*c == '%' && *++c != '%') {
            ADD_FAILURE() << "field code in " << exec.get();
            return {};
        }
        command += *c;
    }
    gchar** argv = nullptr;
    // Undoes the quoting and backslash escapes in the Exec value the way a shell would, giving
    // each argument back whole.
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, &raw_error)) {
        const Error error(raw_error);
        ADD_FAILURE() << "command line " << command << ": " << error->message;
        return {};
    }
    std::vector<std::string> out(argv, argv + g_strv_length(argv));
    g_strfreev(argv);
    return out;
}

Outcome run(const std::vector<std::string>& argv) {
    // mkstemp fills in the XXXXXX of the string's own buffer, which then holds the real file name.
    std::string output_path = (std::filesystem::temp_directory_path() / "krv-out-XXXXXX").native();
    const int output = mkstemp(output_path.data());
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // posix_spawnp takes non-const pointers; the strings belong to argv, which outlives the
        // spawn.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr both go to the same file, so the output holds them interleaved.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    pid_t pid = 0;
    Outcome outcome;
    // posix_spawnp searches PATH when args[0] has no slash and passes the current environment,
    // including the variables set by TemporaryHome.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that did not exit normally, such as one killed by a signal, is reported as -1.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(output);
    // waitpid has already returned, so the child's output is complete when the file is read.
    outcome.output = read_file(output_path);
    unlink(output_path.c_str());
    return outcome;
}

} // namespace krv::shell::test
