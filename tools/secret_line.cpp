#include "secret_line.hpp"

#include "base/os_error.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace krv::tools {
namespace {

// No activation code comes anywhere near this; a longer line is a mistake.
constexpr std::size_t max_line = 64 * 1024;

// What the handlers restore and re-apply; set only while echo is off.
termios saved_mode{};
termios quiet_mode{};
volatile sig_atomic_t terminal_fd = -1;

extern "C" void restore_and_end(int signal) {
    if (terminal_fd >= 0) {
        ::tcsetattr(terminal_fd, TCSANOW, &saved_mode);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Ctrl-Z: the shell the user returns to gets its echo back, then the program
// stops as it would by default.
extern "C" void stop_with_echo(int) {
    const int saved_errno = errno;
    if (terminal_fd >= 0) {
        ::tcsetattr(terminal_fd, TCSANOW, &saved_mode);
    }
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigset_t previous;
    ::raise(SIGTSTP);
    // The signal, blocked while its handler runs, stops the program here.
    ::sigprocmask(SIG_UNBLOCK, &tstp, &previous);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
    errno = saved_errno;
}

// Back in the foreground (`fg`, or a SIGCONT after any stop): echo off again
// before anything more is typed.
extern "C" void quiet_again(int) {
    const int saved_errno = errno;
    if (terminal_fd >= 0) {
        ::tcsetattr(terminal_fd, TCSANOW, &quiet_mode);
    }
    errno = saved_errno;
}

struct Handled {
    int signal;
    void (*handler)(int);
};

// The signals that end the program while it waits at the prompt (Ctrl-C,
// Ctrl-\, a closed terminal, kill), and those that stop and continue it.
constexpr std::array handled_signals{
    Handled{SIGINT, restore_and_end}, Handled{SIGQUIT, restore_and_end},
    Handled{SIGHUP, restore_and_end}, Handled{SIGTERM, restore_and_end},
    Handled{SIGTSTP, stop_with_echo}, Handled{SIGCONT, quiet_again},
};

// Echo off for as long as it lives, on every path out.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &saved_mode) != 0) {
            error_ = errno;
            fd_ = -1;
            return;
        }
        quiet_mode = saved_mode;
        quiet_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        quiet_mode.c_lflag |= ICANON;
        for (std::size_t k = 0; k < handled_signals.size(); ++k) {
            struct sigaction action {};
            action.sa_handler = handled_signals[k].handler;
            sigemptyset(&action.sa_mask);
            ::sigaction(handled_signals[k].signal, &action, &previous_[k]);
        }
        terminal_fd = fd;
        // TCSANOW: a line typed ahead is read, not dropped. The call succeeds
        // when any one change took: the mode is read back to be sure.
        termios now{};
        if (::tcsetattr(fd, TCSANOW, &quiet_mode) != 0 || ::tcgetattr(fd, &now) != 0) {
            error_ = errno;
        } else if ((now.c_lflag & ECHO) != 0) {
            error_ = EIO;
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    // 0 once echo is off, else the error that left it on.
    int error() const { return error_; }
    ~EchoOff() {
        if (fd_ < 0) {
            return;
        }
        terminal_fd = -1;
        ::tcsetattr(fd_, TCSANOW, &saved_mode);
        for (std::size_t k = 0; k < handled_signals.size(); ++k) {
            ::sigaction(handled_signals[k].signal, &previous_[k], nullptr);
        }
    }

private:
    int fd_;
    int error_ = 0;
    std::array<struct sigaction, handled_signals.size()> previous_{};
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
                                   base::os_error(errno));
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
        // Echo goes off before the prompt shows, so nothing typed after it is
        // seen; a code that would show as it is typed is not asked for.
        const EchoOff quiet(fd);
        if (quiet.error() != 0) {
            return std::unexpected("impossibile nascondere il codice di attivazione: " +
                                   base::os_error(quiet.error()));
        }
        write_all(prompt_fd, prompt);
        line = read_line(fd);
    }
    // The line feed that ended the input was not echoed either.
    write_all(prompt_fd, "\n");
    return line;
}

} // namespace krv::tools
