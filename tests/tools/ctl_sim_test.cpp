// kr-veltrio-ctl against kr-veltrio-sim: real processes on a socket in a
// private temporary directory.

#include "base/unique_fd.hpp"
#include "temp_dir.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Passed to posix_spawn, so each child gets this process's environment unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a `stato` right after `connetti` still sees Connessione.
constexpr auto connect_delay = 400ms;
// Bounds for things that should take milliseconds; reached only on a fault.
constexpr auto patience = 10s;

// The three lines differ only in stato. Output is compared as bytes, so key order and spacing
// count.
const std::string not_enrolled =
    R"({"stato":"NonArruolato","address":null,"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0})";
const std::string disconnected =
    R"({"stato":"Disconnesso","address":null,"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0})";
const std::string connecting =
    R"({"stato":"Connessione","address":null,"handshake_secondi_fa":null,"bytes_tx":0,"bytes_rx":0})";

using Fd = krv::base::UniqueFd;

// Both ends are close-on-exec, so a child keeps only the descriptors spawn duplicates onto 0 to 2,
// because dup2 clears the flag on its copy.
std::pair<Fd, Fd> make_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

// Starts `argv` with stdout and stderr going to the given descriptors (-1:
// inherited), and stdin from `in_fd` (-1: /dev/null).
// `own_group`: in a process group of its own, as a shell runs a job, so that
// stop signals stop it.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, int in_fd = -1,
            bool own_group = false) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        // Process group 0 gives the child a new group whose id is its own pid.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    } else {
        // With no input given, a child that reads stdin sees end of file at once instead of the
        // test's own stdin.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    }
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path. It returns an error number
    // rather than setting errno.
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed: " + argv[0]);
    }
    return pid;
}

// Waits for `pid` to end; on running out of patience kills it and fails.
int wait_exit(pid_t pid, std::chrono::milliseconds limit = patience) {
    // Polls every 5 ms with WNOHANG. On timeout the child is killed and reaped, and -1 returned.
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "process " << pid << " did not end in time";
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Shell-style: a normal exit gives its code, and a death by signal gives 128 plus the signal,
    // so SIGINT (2) gives 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Finished {
    int exit_code;
    std::string out;
    std::string err;
};

// Runs `argv` to its end; `input`, when given, is its standard input.
Finished run(const std::vector<std::string>& argv,
             const std::optional<std::string>& input = std::nullopt) {
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    auto [in_read, in_write] = make_pipe();
    const pid_t pid = spawn(argv, out_write.get(), err_write.get(), input ? in_read.get() : -1);
    // The parent's copies of the write ends are closed right away. Otherwise the reads below would
    // never see end of file, since a writer would stay open.
    out_write = Fd();
    err_write = Fd();
    in_read = Fd();
    if (input) {
        EXPECT_EQ(write(in_write.get(), input->data(), input->size()),
                  static_cast<ssize_t>(input->size()));
    }
    // Closing the write end gives the child end of file after the input.
    in_write = Fd();

    Finished result{};
    // Both pipes are polled together, so a child writing a lot to one stream cannot stall on a
    // full pipe while the other is read.
    std::array<pollfd, 2> fds{{{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_streams = 2;
    const auto deadline = Clock::now() + patience;
    while (open_streams > 0 && Clock::now() < deadline) {
        // The 100 ms timeout lets the loop check the deadline even when nothing arrives.
        if (poll(fds.data(), fds.size(), 100) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const auto got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                // A negative fd makes poll skip the entry. End of file and read errors both count
                // as a closed stream.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Once both streams close or patience runs out, the exit is awaited, itself bounded by
    // patience.
    result.exit_code = wait_exit(pid);
    return result;
}

Finished ctl_raw(const std::vector<std::string>& args,
                 const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{KRV_CTL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

// A connected client socket, or an invalid descriptor.
Fd connect_to(const fs::path& path) {
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte of sun_path stays zero from the value-initialisation, so the path is always
    // terminated. A longer path is cut.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // If socket() failed, connect fails on the bad descriptor too, and an invalid Fd is returned.
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fd();
    }
    return fd;
}

void send_text(const Fd& fd, const std::string& text) {
    // A fatal failure here marks the test failed but returns only from this helper.
    ASSERT_EQ(send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

// Everything the peer sends until it closes, or what came before `limit`.
std::string receive_all(const Fd& fd, std::chrono::milliseconds limit = patience) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The remaining time is worked out again each round, so the whole wait never exceeds
        // limit. Whatever arrived is returned on timeout, end of file or error.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd.get(), POLLIN, 0};
        if (left <= 0ms || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return got;
        }
        char buffer[4096];
        const auto n = recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool wait_for_path(const fs::path& path) {
    const auto deadline = Clock::now() + patience;
    struct stat st {};
    // lstat finds the path as soon as any file is there, even a socket no one listens on yet.
    while (lstat(path.c_str(), &st) != 0) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A running simulator and the request lines it logs.
class Simulator {
public:
    Simulator(const fs::path& socket, const std::vector<std::string>& options) {
        // KRV_SIM is a full path given at build time, as posix_spawn needs.
        std::vector<std::string> argv{KRV_SIM, "--socket", socket.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        auto [read_end, write_end] = make_pipe();
        // The simulator's stdout becomes its request log, read through the pipe, while its stderr
        // is inherited.
        pid_ = spawn(argv, write_end.get(), -1);
        // The write end closes when this constructor ends, so only the simulator holds it, and the
        // log reads end of file once it exits.
        log_ = std::move(read_end);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator() {
        if (pid_ > 0) {
            // A simulator already stopped has pid_ -1 and is not signalled again.
            stop(SIGTERM);
        }
    }

    int stop(int signal) {
        kill(pid_, signal);
        // pid_ is set to -1 before the wait, so the destructor does not signal it again.
        return wait_exit(std::exchange(pid_, -1));
    }

    void send(int signal) const { kill(pid_, signal); }

    // The next line of the request log, or nullopt when none comes in time.
    std::optional<std::string> next_request(std::chrono::milliseconds limit = patience) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // Lines already buffered are returned first, without the line feed. A partial line
            // waits in pending_ for the next read.
            if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
                auto line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{log_.get(), POLLIN, 0};
            if (left <= 0ms || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            const auto n = read(log_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    Fd log_;
    std::string pending_;
};

class CtlSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped, not failed, so the suite still passes for a non-root user.
        if (geteuid() != 0) {
            GTEST_SKIP() << "the command line talks only to a service run by root";
        }
    }

    // Its log shows the activation codes that reach it, which the tests read.
    Simulator& start_sim(const std::vector<std::string>& options = {}) {
        // Every simulator gets the 400 ms delay and shows activation codes. A test's own options
        // follow these, as the one-hour delay of UserSignalOne does.
        std::vector<std::string> all{"--connect-delay-ms", std::to_string(connect_delay.count()),
                                     "--show-codes"};
        all.insert(all.end(), options.begin(), options.end());
        // emplace first destroys any running simulator, which stops it with SIGTERM.
        sim_.emplace(socket_, all);
        // EXPECT rather than ASSERT, because a fatal failure here would return only from this
        // helper.
        EXPECT_TRUE(wait_for_path(socket_)) << "the simulator never created its socket";
        return *sim_;
    }

    Finished ctl(const std::vector<std::string>& args,
                 const std::optional<std::string>& input = std::nullopt) {
        // --socket comes before the command and points the command line at this test's private
        // socket.
        std::vector<std::string> all{"--socket", socket_.string()};
        all.insert(all.end(), args.begin(), args.end());
        return ctl_raw(all, input);
    }

    // One request on a raw connection; everything the simulator answers.
    std::string exchange_raw(const std::string& bytes) {
        const auto fd = connect_to(socket_);
        EXPECT_GE(fd.get(), 0);
        send_text(fd, bytes);
        // The simulator closes after answering, which lets receive_all return well before its
        // limit.
        return receive_all(fd);
    }

    // Declared in this order, the simulator stops before its folder goes.
    krv::test::TempDir dir_;
    // Declared after dir_, so dir_ exists when this path is built from it.
    fs::path socket_ = dir_.path() / "krveltrio.sock";
    std::optional<Simulator> sim_;
};

void expect_run(const Finished& got, int exit_code, const std::string& out,
                const std::string& err) {
    // All three outputs must match exactly, so an extra line on stderr fails the check.
    EXPECT_EQ(got.exit_code, exit_code);
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, err);
}

TEST_F(CtlSimTest, FullSessionFromEnrolmentToDisconnection) {
    auto& sim = start_sim();

    // Each command sends one request, and each request adds exactly one line to the log, which is
    // read right after.
    expect_run(ctl({"stato"}), 0, not_enrolled + "\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");

    // A successful action prints null.
    expect_run(ctl({"enrolla", "https://x", "abc"}), 0, "null\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"Enroll","url":"https://x","token":"abc"})");
    expect_run(ctl({"stato"}), 0, disconnected + "\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");

    // Taken before connetti, so the time measured covers both calls that follow.
    const auto connect_sent = Clock::now();
    expect_run(ctl({"connetti"}), 0, "null\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"Connect"})");
    const auto early = ctl({"stato"});
    EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");
    // Only a poll answered within the delay is sure to see the link still coming up.
    if (Clock::now() - connect_sent < connect_delay) {
        expect_run(early, 0, connecting + "\n", "");
    }

    // The link comes up after the delay, with an address and growing traffic.
    nlohmann::json status;
    const auto deadline = Clock::now() + patience;
    // Polls every 50 ms until stato leaves Connessione or patience ends. The ASSERT after the loop
    // catches a link that never came up.
    do {
        std::this_thread::sleep_for(50ms);
        const auto polled = ctl({"stato"});
        ASSERT_EQ(polled.exit_code, 0) << polled.err;
        EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");
        status = nlohmann::json::parse(polled.out);
    } while (status["stato"] == "Connessione" && Clock::now() < deadline);
    ASSERT_EQ(status["stato"], "Connesso");
    EXPECT_EQ(status["address"], "10.8.0.2");
    EXPECT_TRUE(status["handshake_secondi_fa"].is_number_unsigned());

    // Gives the traffic counters time to grow between the two readings.
    std::this_thread::sleep_for(20ms);
    const auto later = nlohmann::json::parse(ctl({"stato"}).out);
    EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");
    EXPECT_GT(later["bytes_tx"].get<std::uint64_t>(), status["bytes_tx"].get<std::uint64_t>());
    EXPECT_GT(later["bytes_rx"].get<std::uint64_t>(), status["bytes_rx"].get<std::uint64_t>());

    expect_run(ctl({"disconnetti"}), 0, "null\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"Disconnect"})");
    expect_run(ctl({"stato"}), 0, disconnected + "\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");
}

TEST_F(CtlSimTest, ServiceRefusalsGoToStderrAsPlainText) {
    auto& sim = start_sim();

    // A refusal exits with 1, leaves stdout empty, and puts the service's message on stderr.
    expect_run(ctl({"connetti"}), 1, "",
               "dispositivo non attivato: eseguire prima l'attivazione\n");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"Connect"})");

    // Texts reach the service exactly as typed, quotes and accents included.
    expect_run(ctl({"enrolla", "https://vpn.example/\"è\"", ""}), 1, "",
               "codice di attivazione mancante\n");
    // In the log, the quotes are JSON-escaped and the accent stays as UTF-8.
    EXPECT_EQ(sim.next_request(),
              R"({"cmd":"Enroll","url":"https://vpn.example/\"è\"","token":""})");
    // The refused enrolment leaves the state unchanged.
    expect_run(ctl({"stato"}), 0, not_enrolled + "\n", "");
}

TEST_F(CtlSimTest, NoServiceListeningFailsEveryCommand) {
    // No simulator runs, so the socket path does not exist, and every command fails to connect
    // with ENOENT.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"stato"}, {"connetti"}, {"disconnetti"}, {"enrolla", "https://x", "abc"}}) {
        SCOPED_TRACE(args[0]);
        expect_run(ctl(args), 1, "",
                   "servizio non raggiungibile: No such file or directory (os error 2)\n");
    }
}

// One faulty simulator behaviour: its options, the command given, the request line logged, and the
// command line's exit code, stdout and stderr.
struct FaultCase {
    std::vector<std::string> sim_options;
    std::vector<std::string> ctl_args;
    std::string logged;
    int exit_code;
    std::string out;
    std::string err;
};

TEST_F(CtlSimTest, FaultyRepliesThroughTheCtl) {
    const std::vector<FaultCase> cases{
        {{"--close"},
         {"stato"},
         R"({"cmd":"GetStatus"})",
         1,
         "",
         "servizio non raggiungibile: EOF while parsing a value at line 1 column 0\n"},
        {{"--invalid-utf8"},
         {"connetti"},
         R"({"cmd":"Connect"})",
         1,
         "",
         "servizio non raggiungibile: stream did not contain valid UTF-8\n"},
        {{"--reply", R"({"esito":"Ok"})"},
         {"stato"},
         R"({"cmd":"GetStatus"})",
         1,
         "",
         "risposta inattesa\n"},
        {{"--reply", R"({"esito":"Status","stato":"Connesso","bytes_tx":1,"bytes_rx":2})"},
         {"disconnetti"},
         R"({"cmd":"Disconnect"})",
         1,
         "",
         "risposta inattesa dal servizio\n"},
        {{"--reply", R"({"esito":"Errore","messaggio":"già \"fatto\"\nriprova"})"},
         {"connetti"},
         R"({"cmd":"Connect"})",
         1,
         "",
         "già \"fatto\"\\u000ariprova\n"},
        {{"--reply",
          R"({"esito":"Status","stato":"Connessione","address":"10.8.0.2","bytes_tx":5,"bytes_rx":6})"},
         {"stato"},
         R"({"cmd":"GetStatus"})",
         0,
         R"({"stato":"Connessione","address":"10.8.0.2","handshake_secondi_fa":null,"bytes_tx":5,"bytes_rx":6})"
         "\n",
         ""},
        // A byte every 2 ms: an action, whose deadline leaves room for a busy
        // machine's late wake-ups.
        {{"--trickle-ms", "2"}, {"disconnetti"}, R"({"cmd":"Disconnect"})", 0, "null\n", ""},
        {{"--trailer", "{\"esito\":\"Errore\",\"messaggio\":\"no\"}\n"},
         {"enrolla", "https://x", "abc"},
         R"({"cmd":"Enroll","url":"https://x","token":"abc"})",
         0,
         "null\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim_options[0] + " " + c.ctl_args[0]);
        auto& sim = start_sim(c.sim_options);
        expect_run(ctl(c.ctl_args), c.exit_code, c.out, c.err);
        EXPECT_EQ(sim.next_request(), c.logged);
        // Each case needs its own simulator options, so it is stopped before the next case starts
        // a new one.
        sim_.reset();
    }
}

// Whatever the service puts in its texts reaches the terminal as one line of
// visible escapes; JSON results stay JSON.
TEST_F(CtlSimTest, ServiceTextsReachTheTerminalEscaped) {
    struct Case {
        std::string reply;
        std::vector<std::string> args;
        int exit_code;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {R"({"esito":"Errore","messaggio":"\u001b]0;owned\u0007\u001b[2J\u001b[31mrosso"})",
         {"connetti"},
         1,
         "",
         "\\u001b]0;owned\\u0007\\u001b[2J\\u001b[31mrosso\n"},
        {R"({"esito":"Errore","messaggio":"nul\u0000qui\r\nriga"})",
         {"connetti"},
         1,
         "",
         "nul\\u0000qui\\u000d\\u000ariga\n"},
        {R"({"esito":"Errore","messaggio":"\u202eexe.txt \u2066x\u2069 \u0085 \u009b2J"})",
         {"disconnetti"},
         1,
         "",
         "\\u202eexe.txt \\u2066x\\u2069 \\u0085 \\u009b2J\n"},
        {R"({"esito":"Status","stato":"Connesso","address":"10.8.0.2\u202e\u009b\u001b",)"
         R"("handshake_secondi_fa":1,"bytes_tx":1,"bytes_rx":2})",
         {"stato"},
         0,
         R"({"stato":"Connesso","address":"10.8.0.2\u202e\u009b\u001b",)"
         R"("handshake_secondi_fa":1,"bytes_tx":1,"bytes_rx":2})"
         "\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // start_sim replaces any earlier simulator, and reset below stops this one before the next
        // case.
        start_sim({"--reply", c.reply});
        const auto got = ctl(c.args);
        expect_run(got, c.exit_code, c.out, c.err);
        if (c.exit_code == 0) {
            EXPECT_EQ(nlohmann::json::parse(got.out)["address"], "10.8.0.2\u202e\u009b\x1b");
        }
        sim_.reset();
    }
}

// The activation code comes from standard input unless it is on the command
// line: its first line, without the line feed.
TEST_F(CtlSimTest, ActivationCodeFromStandardInput) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string token;
    };
    // "-" or no code on the command line reads the code from standard input. Only the first line
    // is taken, without its line feed: a carriage return before it is kept, a missing final line
    // feed is fine, and spaces and quotes stay. A code on the command line ignores the input.
    const std::vector<Case> cases = {
        {{"enrolla", "https://x", "-"}, "segreto-1\n", "segreto-1"},
        {{"enrolla", "https://x"}, "segreto-2\nseconda riga\n", "segreto-2"},
        {{"enrolla", "https://x"}, "senza fine riga", "senza fine riga"},
        {{"enrolla", "https://x"}, "con ritorno\r\n", "con ritorno\r"},
        {{"enrolla", "https://x"}, " spazi \"e\" virgolette \n", " spazi \"e\" virgolette "},
        {{"enrolla", "https://x", "sulla-riga"}, "ignorato\n", "sulla-riga"},
    };
    for (const auto& c : cases) {
        // The last argument tells the cases apart, mostly by the code itself.
        SCOPED_TRACE(c.args.back());
        auto& sim = start_sim();
        expect_run(ctl(c.args, c.input), 0, "null\n", "");
        const auto logged = sim.next_request();
        ASSERT_TRUE(logged);
        EXPECT_EQ(nlohmann::json::parse(*logged)["token"], c.token);
        sim_.reset();
    }
    // Nothing on standard input: no code, which the service refuses.
    auto& sim = start_sim();
    // stdin is /dev/null here, so the code is empty and the service refuses it.
    expect_run(ctl({"enrolla", "https://x"}), 1, "", "codice di attivazione mancante\n");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"Enroll","url":"https://x","token":""})");
}

TEST_F(CtlSimTest, SimulatorLogsNoActivationCodeUnlessAsked) {
    // Started without --show-codes, so the log shows "…" in place of the code.
    sim_.emplace(socket_, std::vector<std::string>{});
    ASSERT_TRUE(wait_for_path(socket_));
    expect_run(ctl({"enrolla", "https://x", "-"}, "123456\n"), 0, "null\n", "");
    EXPECT_EQ(sim_->next_request(), R"({"cmd":"Enroll","url":"https://x","token":"…"})");
    // A line that is not a request is logged as it came.
    exchange_raw("123456\n");
    EXPECT_EQ(sim_->next_request(), "123456");
}

// A terminal as standard input: a prompt, nothing echoed, and the terminal's
// mode back as it was when the read ends, by a line or by an interrupt. While
// the program is stopped (Ctrl-Z) the terminal echoes for the shell; back in
// the foreground it does not.
TEST_F(CtlSimTest, ActivationCodeTypedAtATerminalIsNotEchoed) {
    auto& sim = start_sim();
    enum class Way { Line, Interrupted, StoppedAndContinued };
    for (const Way way : {Way::Line, Way::Interrupted, Way::StoppedAndContinued}) {
        SCOPED_TRACE(way == Way::Line ? "line" : way == Way::Interrupted ? "Ctrl-C" : "Ctrl-Z, fg");
        const bool interrupted = way == Way::Interrupted;
        // A new pseudo-terminal pair. O_NOCTTY on both keeps either from becoming the test's
        // controlling terminal.
        Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_GE(master.get(), 0);
        ASSERT_EQ(grantpt(master.get()), 0);
        ASSERT_EQ(unlockpt(master.get()), 0);
        Fd terminal(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_GE(terminal.get(), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(terminal.get(), &before), 0);
        // A fresh pseudo-terminal echoes, which makes the checks below meaningful.
        ASSERT_TRUE(before.c_lflag & ECHO);

        auto [out_read, out_write] = make_pipe();
        // The terminal is both stdin and stderr, so the prompt appears on it, while stdout goes to
        // a pipe. The child runs in its own process group.
        const pid_t pid = spawn({KRV_CTL, "--socket", socket_.string(), "enrolla", "https://x"},
                                out_write.get(), terminal.get(), terminal.get(), true);
        out_write = Fd();
        // The prompt shows once the terminal has stopped echoing.
        std::string screen;
        const auto deadline = Clock::now() + patience;
        // Reads what the terminal shows until the prompt appears or patience ends. The exact match
        // below proves nothing else was written first.
        while (screen.find("Codice di attivazione: ") == std::string::npos &&
               Clock::now() < deadline) {
            pollfd pfd{master.get(), POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                char buffer[256];
                const auto n = read(master.get(), buffer, sizeof buffer);
                if (n > 0) {
                    screen.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        ASSERT_EQ(screen, "Codice di attivazione: ");
        termios during{};
        ASSERT_EQ(tcgetattr(terminal.get(), &during), 0);
        EXPECT_FALSE(during.c_lflag & ECHO);

        if (way == Way::StoppedAndContinued) {
            // The terminal is not the program's controlling one: the signals
            // of Ctrl-Z and of the shell's `fg` are sent by hand.
            ASSERT_EQ(kill(pid, SIGTSTP), 0);
            int status = 0;
            // WUNTRACED makes waitpid report the stop as well as an exit.
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << status;
            termios stopped{};
            ASSERT_EQ(tcgetattr(terminal.get(), &stopped), 0);
            // While stopped, the mode is back to what it was before, so the shell's echo works.
            EXPECT_EQ(stopped.c_lflag, before.c_lflag);
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            termios continued{};
            const auto quiet_by = Clock::now() + patience;
            // Echo is turned off again asynchronously after SIGCONT, so the check polls for it.
            do {
                std::this_thread::sleep_for(5ms);
                ASSERT_EQ(tcgetattr(terminal.get(), &continued), 0);
            } while ((continued.c_lflag & ECHO) != 0 && Clock::now() < quiet_by);
            EXPECT_FALSE(continued.c_lflag & ECHO);
        }
        if (interrupted) {
            // The terminal is not the program's controlling one: Ctrl-C's
            // signal is sent by hand.
            ASSERT_EQ(kill(pid, SIGINT), 0);
            // The program ends by the signal, seen as 128 plus SIGINT.
            EXPECT_EQ(wait_exit(pid), 128 + SIGINT);
        } else {
            // Writing to the master types the 9 bytes as if at the keyboard.
            ASSERT_EQ(write(master.get(), "tastiera\n", 9), 9);
            EXPECT_EQ(wait_exit(pid), 0);
            EXPECT_EQ(sim.next_request(),
                      R"({"cmd":"Enroll","url":"https://x","token":"tastiera"})");
        }
        // What the terminal showed after the prompt: at most the line feed.
        pollfd pfd{master.get(), POLLIN, 0};
        // Drains whatever else the terminal showed, until 100 ms pass with nothing new.
        while (poll(&pfd, 1, 100) > 0) {
            char buffer[256];
            const auto n = read(master.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            screen.append(buffer, static_cast<std::size_t>(n));
        }
        // Checked for every way of ending, interrupted ones included: the typed code never
        // appears.
        EXPECT_EQ(screen.find("tastiera"), std::string::npos) << screen;
        termios after{};
        ASSERT_EQ(tcgetattr(terminal.get(), &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

TEST_F(CtlSimTest, SimulatorAnswersMalformedRequestsInItalian) {
    start_sim();
    const std::string invalid = R"({"esito":"Errore","messaggio":"richiesta non valida"})"
                                "\n";
    // Non-JSON, an array, a missing token and an invalid UTF-8 byte all get the same reply, an
    // unknown command gets its own, and a request ending in CR LF is answered. The status reply is
    // built by dropping the opening brace of not_enrolled, giving
    // {"esito":"Status","stato":"NonArruolato",...}.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json\n", invalid},
        {"[\"GetStatus\"]\n", invalid},
        {R"({"cmd":"Enroll","url":"https://x"})"
         "\n",
         invalid},
        {"{\"cmd\":\"GetStatus\",\"token\":\"\xff\"}\n", invalid},
        {R"({"cmd":"Reboot"})"
         "\n",
         R"({"esito":"Errore","messaggio":"comando sconosciuto: Reboot"})"
         "\n"},
        {R"({"cmd":"GetStatus"})"
         "\r\n",
         R"({"esito":"Status",)" + not_enrolled.substr(1) + "\n"},
    };
    for (const auto& [request, reply] : cases) {
        SCOPED_TRACE(request);
        EXPECT_EQ(exchange_raw(request), reply);
    }
}

TEST_F(CtlSimTest, RequestEndedByClosingTheWritingHalfIsAnswered) {
    start_sim();
    const auto fd = connect_to(socket_);
    send_text(fd, R"({"cmd":"GetStatus"})");
    // Closing the writing half gives end of file, which ends a request that has no line feed.
    shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(receive_all(fd), R"({"esito":"Status",)" + not_enrolled.substr(1) + "\n");
}

TEST_F(CtlSimTest, UnfinishedConnectionDoesNotHoldUpOtherClients) {
    auto& sim = start_sim();
    const auto slow = connect_to(socket_);
    // Half a request stays open on this connection while another client is served.
    send_text(slow, R"({"cmd":"Get)");

    expect_run(ctl({"stato"}), 0, not_enrolled + "\n", "");
    EXPECT_EQ(sim.next_request(), R"({"cmd":"GetStatus"})");

    // The rest of the request completes it, and the held connection is then answered.
    send_text(slow, "Status\"}\n");
    EXPECT_EQ(receive_all(slow), R"({"esito":"Status",)" + not_enrolled.substr(1) + "\n");
}

TEST_F(CtlSimTest, SilentModeHoldsConnectionsOpenUntilStopped) {
    auto& sim = start_sim({"--silent"});
    const auto first = connect_to(socket_);
    const auto second = connect_to(socket_);
    send_text(first, "{\"cmd\":\"Connect\"}\n");
    send_text(second, "{\"cmd\":\"GetStatus\"}\n");
    // The two connections may be logged in either order, so they are compared as sets.
    const auto a = sim.next_request();
    const auto b = sim.next_request();
    ASSERT_TRUE(a && b);
    EXPECT_EQ((std::set<std::string>{*a, *b}),
              (std::set<std::string>{R"({"cmd":"Connect"})", R"({"cmd":"GetStatus"})"}));
    // With --silent the requests are logged but nothing is sent, so only the 200 ms limit ends
    // this wait.
    EXPECT_EQ(receive_all(first, 200ms), "");

    // Stopping closes the held connections instead of waiting for them.
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    // The simulator has exited, so the held connection reads end of file at once.
    EXPECT_EQ(receive_all(second), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

TEST_F(CtlSimTest, StopSignalsRemoveTheSocketFile) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto& sim = start_sim();
        // The socket is readable and writable by everyone (0666), with no execute bits.
        EXPECT_EQ(fs::status(socket_).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        // Both stop signals give exit code 0 and remove the socket file.
        EXPECT_EQ(sim.stop(signal), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
        sim_.reset();
    }
}

// A test holds the connecting state for as long as it needs, then ends it.
TEST_F(CtlSimTest, UserSignalOneBringsAConnectionOnItsWayUpAtOnce) {
    // A one-hour delay keeps Connessione for as long as the test wants.
    auto& sim = start_sim({"--connect-delay-ms", "3600000"});
    expect_run(ctl({"enrolla", "https://x", "abc"}), 0, "null\n", "");
    // With no connection on its way it changes nothing, and it is no stop.
    sim.send(SIGUSR1);
    expect_run(ctl({"connetti"}), 0, "null\n", "");
    EXPECT_TRUE(ctl({"stato"}).out.starts_with(R"({"stato":"Connessione",)"));
    sim.send(SIGUSR1);
    EXPECT_TRUE(ctl({"stato"}).out.starts_with(R"({"stato":"Connesso","address":"10.8.0.2",)"));
}

TEST_F(CtlSimTest, StartupReplacesOnlyAStaleSocket) {
    {
        // A socket file nobody listens on, left by a process that died.
        Fd stale(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // stale closes at the end of this block, leaving a socket file with no listener.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    }
    start_sim();
    // The stale file was there all along: wait until the simulator answers.
    const auto deadline = Clock::now() + patience;
    // wait_for_path was already satisfied by the stale file, so readiness is seen by a successful
    // connect.
    while (connect_to(socket_).get() < 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    expect_run(ctl({"stato"}), 0, not_enrolled + "\n", "");

    // A live service keeps its socket: a second simulator refuses to start.
    expect_run(run({KRV_SIM, "--socket", socket_.string()}), 1, "",
               "kr-veltrio-sim: un servizio è già in ascolto su " + socket_.string() + "\n");
    expect_run(ctl({"stato"}), 0, not_enrolled + "\n", "");
    // Stopping the first simulator removes its socket, so the path below starts clear.
    sim_.reset();

    // Nor does it remove a file that is not a socket.
    const fs::path other = dir_.path() / "notes";
    { std::ofstream(other) << "keep me"; }
    expect_run(run({KRV_SIM, "--socket", other.string()}), 1, "",
               "kr-veltrio-sim: " + other.string() + " esiste e non è un socket\n");
    // The 7 bytes of "keep me" are still there, so the file was left untouched.
    EXPECT_EQ(fs::file_size(other), 7u);
}

TEST(CtlUsage, WrongUsageExitsWithTwo) {
    // Command names are matched exactly, so capitals or a trailing space are refused. Extra or
    // missing arguments, --socket without a value or with an empty one, and unknown options are
    // refused as well. Each case exits with 2 and prints the usage to stderr. No fixture runs, so
    // no root is needed.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"Stato"},
        {"stato "},
        {"stato", "x"},
        {"enrolla"},
        {"enrolla", "https://x", "abc", "x"},
        {"--socket"},
        {"--socket", "", "stato"},
        {"--verbose", "stato"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        const auto got = ctl_raw(args);
        EXPECT_EQ(got.exit_code, 2);
        EXPECT_EQ(got.out, "");
        EXPECT_NE(got.err.find("uso: kr-veltrio-ctl"), std::string::npos) << got.err;
    }
}

TEST(CtlUsage, HelpGoesToStdout) {
    for (const auto& program : {std::string(KRV_CTL), std::string(KRV_SIM)}) {
        const auto got = run({program, "--help"});
        EXPECT_EQ(got.exit_code, 0);
        // Each program's usage text begins with its own file name.
        EXPECT_TRUE(got.out.starts_with("uso: " + fs::path(program).filename().string()))
            << got.out;
        EXPECT_EQ(got.err, "");
    }
    // A non-numeric --trickle-ms, and --close together with --silent, are usage errors and exit
    // with 2.
    EXPECT_EQ(run({KRV_SIM, "--trickle-ms", "soon"}).exit_code, 2);
    EXPECT_EQ(run({KRV_SIM, "--close", "--silent"}).exit_code, 2);
}

} // namespace
