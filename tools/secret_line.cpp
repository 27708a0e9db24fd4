#include "secret_line.hpp"

#include "service/os_error.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace krv::tools {
namespace {

// No activation code comes anywhere near this; a longer line is a mistake.
constexpr std::size_t max_line = 64 * 1024;

// The signals that end the program while it waits at the prompt (Ctrl-C,
// Ctrl-\, a closed terminal, kill).
constexpr std::array ending_signals{SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What the handlers restore; set only while echo is off.
termios saved_mode{};
volatile sig_atomic_t terminal_fd = -1;

extern "C" void restore_and_end(int signal) {
    if (terminal_fd >= 0) {
        ::tcsetattr(terminal_fd, TCSANOW, &saved_mode);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Echo off for as long as it lives, on every path out.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &saved_mode) != 0) {
            fd_ = -1;
            return;
        }
        struct sigaction ending {};
        ending.sa_handler = restore_and_end;
        sigemptyset(&ending.sa_mask);
        for (std::size_t k = 0; k < ending_signals.size(); ++k) {
            ::sigaction(ending_signals[k], &ending, &previous_[k]);
        }
        terminal_fd = fd;
        termios quiet = saved_mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        // TCSANOW: a line typed ahead is read, not dropped.
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (fd_ < 0) {
            return;
        }
        ::tcsetattr(fd_, TCSANOW, &saved_mode);
        terminal_fd = -1;
        for (std::size_t k = 0; k < ending_signals.size(); ++k) {
            ::sigaction(ending_signals[k], &previous_[k], nullptr);
        }
    }

private:
    int fd_;
    std::array<struct sigaction, ending_signals.size()> previous_{};
};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // the prompt is a courtesy; reading goes on
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::expected<std::string, std::string> read_line(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected("impossibile leggere il codice di attivazione: " +
                                   service::os_error(errno));
        }
        if (got == 0 || c == '\n') {
            return line;
        }
        if (line.size() == max_line) {
            return std::unexpected(std::string("codice di attivazione troppo lungo"));
        }
        line += c;
    }
}

} // namespace

std::expected<std::string, std::string> read_secret_line(int fd, std::string_view prompt,
                                                         int prompt_fd) {
    if (!::isatty(fd)) {
        return read_line(fd);
    }
    std::expected<std::string, std::string> line;
    {
        // Echo goes off before the prompt shows, so nothing typed after it is seen.
        const EchoOff quiet(fd);
        write_all(prompt_fd, prompt);
        line = read_line(fd);
    }
    // The line feed that ended the input was not echoed either.
    write_all(prompt_fd, "\n");
    return line;
}

} // namespace krv::tools
