/*
 * Exercises send_request against FakeService listeners in temporary directories. Each call opens
 * one Unix-socket connection, writes one encoded request line and reads one reply line for
 * decode_reply. Any failure is an error text that starts with the unreachable prefix. Helpers
 * build endpoints that accept the test's own uid, optionally with a short status deadline, and
 * describe turns outcomes into comparable strings. The tests cover the default endpoint, when the
 * second path is tried, the ownership and link checks made before any byte is written, reply
 * framing and the size cap, deadlines for reads and connects, write failures and descriptor leaks.
 */
#include "fake_service.hpp"
#include "protocol/decode_reply.hpp"
#include "protocol/encode.hpp"
#include "service/send_request.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace krv::service {
namespace {

using namespace std::chrono_literals;
using protocol::Request;
using protocol::Response;
using test::FakeService;
using test::receive_all;
using test::receive_line;
using test::reply_with;
using test::send_text;
using test::TempDir;
using Outcome = std::expected<Response, std::string>;

// Every error outcome in these tests begins with this text, followed by the specific reason.
const std::string unreachable = "servizio non raggiungibile: ";
// The single reason given for every refused socket: another uid, a link, an unsafe folder or a
// non-socket file.
const std::string peer_refused = unreachable + "il socket non appartiene al servizio privilegiato";
// The wire form of status, with the same values, so a decoded line can be compared against it.
const std::string status_line =
    R"({"esito":"Status","stato":"Connesso","address":"10.8.0.2",)"
    R"("handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152})";
const protocol::Status status{protocol::ServiceState::Connesso, "10.8.0.2", 12, 1048576, 2097152};

// The endpoint of a test: its own paths, and its own uid as the service's.
ServiceEndpoint endpoint(std::vector<std::string> paths) {
    // The fake services run as the test's user, so expecting that uid lets their sockets pass the
    // owner check.
    return {.socket_paths = std::move(paths), .peer_uid = ::getuid()};
}

// The same with a short status deadline, for the cases that wait it out.
ServiceEndpoint hurried_endpoint(std::vector<std::string> paths) {
    // 300 ms instead of the default, so the tests that wait out the status deadline finish
    // quickly.
    ServiceEndpoint hurried = endpoint(std::move(paths));
    hurried.status_deadline = 300ms;
    return hurried;
}

// A readable form of an outcome for comparisons.
std::string describe(const Outcome& outcome) {
    // Errors, Ok, Errore and Status become text, with a Status written through encode_status.
    // EXPECT_EQ can then show both sides readably.
    if (!outcome) {
        return "error: " + outcome.error();
    }
    return std::visit(
        [](const auto& reply) -> std::string {
            using T = std::decay_t<decltype(reply)>;
            if constexpr (std::is_same_v<T, protocol::Ok>) {
                return "Ok";
            } else if constexpr (std::is_same_v<T, protocol::Errore>) {
                return "Errore: " + reply.messaggio;
            } else {
                return "Status: " + protocol::encode_status(reply);
            }
        },
        *outcome);
}

// The paths are tried in order: the runtime directory for the real uid first, then /tmp. The
// expected peer is uid 0.
TEST(SendRequestTest, DefaultEndpointIsTheRuntimePathThenTmpWithTheSuperUserAsPeer) {
    const ServiceEndpoint fixed = default_endpoint();
    EXPECT_EQ(fixed.socket_paths, (std::vector<std::string>{
                                      "/run/user/" + std::to_string(::getuid()) + "/krveltrio.sock",
                                      "/tmp/krveltrio.sock"}));
    EXPECT_EQ(fixed.peer_uid, 0u);
}

// A GetStatus must give up in under 4 s, while Enroll, Connect and Disconnect may each wait at
// least 10 s.
TEST(SendRequestTest, StatusPollsGiveUpBeforeTheNextPollWhileActionsMayWaitLonger) {
    const ServiceEndpoint fixed = default_endpoint();
    EXPECT_LT(exchange_deadline(protocol::GetStatus{}, fixed), 4000ms);
    for (const Request& action : {Request{protocol::Enroll{"u", "t"}}, Request{protocol::Connect{}},
                                  Request{protocol::Disconnect{}}}) {
        EXPECT_GE(exchange_deadline(action, fixed), 10s);
    }
}

// When neither path exists, the reason is the missing-file error.
TEST(SendRequestTest, NoSocketAtEitherPathReportsTheMissingFile) {
    TempDir dir;
    EXPECT_EQ(describe(send_request(protocol::GetStatus{}, endpoint({dir / "absent/krveltrio.sock",
                                                                     dir / "krveltrio.sock"}))),
              "error: " + unreachable + "No such file or directory (os error 2)");
}

// Only a first path that does not exist leads to the second one; any other
// failure there is final and the second service is never contacted.
TEST(SendRequestTest, SecondPathOnlyWhenTheFirstDoesNotExist) {
    // One placement of the first path. prepare builds it inside the test's directory, want is the
    // described outcome, and second_connections is how many connections the service at the second
    // path must have seen.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        std::string first; // below the test's directory
        std::string want;
        int second_connections;
    };
    // A missing directory, a missing file and a regular file in place of the directory all send
    // the call on to the second path. A stale socket with no listener ends the call with the
    // refusal, and the second service sees nothing.
    const std::vector<Case> cases = {
        {"missing directory", [](const TempDir&) {}, "run/krveltrio.sock", "Ok", 1},
        {"missing socket file",
         [](const TempDir& dir) { std::filesystem::create_directory(dir / "run"); },
         "run/krveltrio.sock", "Ok", 1},
        {"regular file in place of the directory",
         [](const TempDir& dir) { std::ofstream(dir / "run") << "x"; }, "run/krveltrio.sock", "Ok",
         1},
        {"socket file without listener",
         [](const TempDir& dir) { test::make_stale_socket(dir / "stale.sock"); }, "stale.sock",
         "error: " + unreachable + "Connection refused (os error 111)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        // The service at the second path, answering Ok to whatever arrives.
        FakeService second(dir / "krveltrio.sock", reply_with({R"({"esito":"Ok"})"
                                                               "\n"}));
        EXPECT_EQ(describe(send_request(protocol::Connect{},
                                        endpoint({dir / c.first, dir / "krveltrio.sock"}))),
                  c.want);
        // stop() returns the count compared with the connections that case expects.
        EXPECT_EQ(second.stop(), c.second_connections);
    }
}

TEST(SendRequestTest, PeerUnderAnotherUidIsToldNothingAndTheOtherPathIsNotTried) {
    TempDir dir;
    std::string first_received = "not connected";
    FakeService first(dir / "first.sock", [&](int fd) { first_received = receive_all(fd); });
    FakeService second(dir / "second.sock", reply_with({R"({"esito":"Ok"})"
                                                        "\n"}));
    ServiceEndpoint elsewhere = endpoint({dir / "first.sock", dir / "second.sock"});
    // One more than the test's uid, so the owner check fails for the sockets the fake service
    // creates.
    elsewhere.peer_uid = ::getuid() + 1;

    EXPECT_EQ(describe(send_request(protocol::GetStatus{}, elsewhere)), "error: " + peer_refused);
    // A socket file of another uid is refused before the connect.
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
}

// The other end is a real process under the unprivileged "nobody" user.
TEST(SendRequestTest, ServiceRunningAsNobodyIsRefusedForTheSuperUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a listener under another uid";
    }
    TempDir dir;
    // Opened to everyone so the listener under uid 65534 can bind its socket here. The folder is
    // closed again once the listener is running.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "krveltrio.sock";
    const sockaddr_un address = test::socket_address(path);
    int report[2];
    // The child reports through this pipe: one byte when listening, then the byte count it
    // received.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain system calls from here: the parent has other threads.
        constexpr uid_t nobody = 65534;
        // setgid must come before setuid, since after dropping to uid 65534 the process could no
        // longer change its group.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(2);
        }
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0) {
            ::_exit(3);
        }
        if (::write(report[1], "r", 1) != 1) {
            ::_exit(4);
        }
        pollfd waiting{listener, POLLIN, 0};
        // Waits at most 10 s for the connection, so the child cannot hang if the parent never
        // connects.
        if (::poll(&waiting, 1, 10000) != 1) {
            ::_exit(5);
        }
        const int connection = ::accept(listener, nullptr, nullptr);
        // A 10 s receive timeout ends the loop below even if the parent keeps the connection open
        // without writing.
        const timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        long received = 0;
        char chunk[256];
        ssize_t n = 0;
        while ((n = ::recv(connection, chunk, sizeof chunk, 0)) > 0) {
            received += n;
        }
        if (::write(report[1], &received, sizeof received) != sizeof received) {
            ::_exit(6);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    // Blocks until the child listens, so send_request does not run before the socket exists.
    ASSERT_EQ(::read(report[0], &ready, 1), 1) << "the listener under uid 65534 did not start";
    // A folder only root can write, as /run/user/<uid> is to its user, and a
    // socket file of root's: the peer check alone decides.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // lchown acts on the socket file itself, giving it root's ownership, so the file checks pass.
    ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);

    EXPECT_EQ(
        describe(send_request(protocol::GetStatus{}, {.socket_paths = {path}, .peer_uid = 0})),
        "error: " + peer_refused);

    long received = -1;
    // The child reports how much it read. 0 means that not a byte of the request reached a peer of
    // the wrong uid.
    EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0);
    ::close(report[0]);
    int child_status = 0;
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    // An exit status other than 0 is one of the child's numbered setup failures.
    EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
}

// What stands at the first of two socket paths, in a folder of the given
// mode; the service listens in a private folder and a second one at the next
// path.
struct Placement {
    // One arrangement of the first socket path in the shared folder, checked by expect_exchange.
    const char* name;
    // Applied to the shared folder after prepare has placed its files.
    mode_t folder_mode;
    std::function<void(const TempDir& shared, const std::string& service)> prepare;
    std::string want;
    // Connections expected at the private service socket and at the next path.
    int service_connections, next_connections;
};

const std::string ok = "Ok";
// Moves the fake service's own socket into the shared folder, so the first path is a genuine
// listening socket of the test's uid.
const auto service_socket_here = [](const TempDir& shared, const std::string& service) {
    std::filesystem::rename(service, shared / "krveltrio.sock");
};

void expect_exchange(const Placement& c) {
    SCOPED_TRACE(c.name);
    // shared holds the first path in the mode under test, and private_dir holds both real
    // listeners.
    TempDir shared, private_dir;
    FakeService service(private_dir / "service.sock", reply_with({R"({"esito":"Ok"})"
                                                                  "\n"}));
    FakeService next(private_dir / "next.sock", reply_with({R"({"esito":"Ok"})"
                                                            "\n"}));
    // Files are placed before the mode is set, so prepare works in a writable folder even for
    // modes that are not.
    c.prepare(shared, private_dir / "service.sock");
    ASSERT_EQ(::chmod(shared.path().c_str(), c.folder_mode), 0);
    // An Enroll carries a token, and the connection counts below show that a refused placement
    // never receives it.
    EXPECT_EQ(
        describe(send_request(protocol::Enroll{"https://e.example", "secret-code"},
                              endpoint({shared / "krveltrio.sock", private_dir / "next.sock"}))),
        c.want);
    EXPECT_EQ(service.stop(), c.service_connections);
    EXPECT_EQ(next.stop(), c.next_connections);
}

// Only a socket of the service's own uid, not a link, in a folder of root's
// or the user's is connected to; where others can write the folder, it must
// be sticky and the socket have one link. Anything else is refused before a
// byte is written, and the next path is tried only when nothing is there.
TEST(SendRequestTest, OnlyTheServicesOwnSocketInAFolderNobodyElseControlsIsUsed) {
    // A socket file of the test's own uid with nothing listening.
    const auto socket_here = [](const TempDir& shared, const std::string&) {
        test::make_stale_socket(shared / "krveltrio.sock");
    };
    // A symbolic link to the real service socket. The expected outcome for it is refusal in every
    // folder mode.
    const auto link_to_service = [](const TempDir& shared, const std::string& service) {
        std::filesystem::create_symlink(service, shared / "krveltrio.sock");
    };
    // Links, symbolic or hard, are refused in any folder. A real socket is accepted in a folder
    // only its owner writes, or in a sticky folder everyone writes, but refused in 0777 without
    // the sticky bit. A regular file is refused. Only an empty first path leads to the next one.
    const Placement cases[] = {
        {"link in a sticky folder everyone writes", 01777, link_to_service,
         "error: " + peer_refused, 0, 0},
        {"link in a folder everyone writes", 0777, link_to_service, "error: " + peer_refused, 0, 0},
        {"link in a folder its group writes", 0770, link_to_service, "error: " + peer_refused, 0,
         0},
        {"link in a folder only its owner writes", 0755, link_to_service, "error: " + peer_refused,
         0, 0},
        {"hard link in a sticky folder", 01777,
         [](const TempDir& shared, const std::string& service) {
             // The hard link gives the socket file a second link, so it no longer has exactly one.
             std::filesystem::create_hard_link(service, shared / "krveltrio.sock");
         },
         "error: " + peer_refused, 0, 0},
        {"the service's socket in a folder only its owner writes", 0755, service_socket_here, ok, 1,
         0},
        {"the service's socket in a sticky folder", 01777, service_socket_here, ok, 1, 0},
        {"socket in a folder everyone writes without the sticky bit", 0777, socket_here,
         "error: " + peer_refused, 0, 0},
        {"regular file in a sticky folder", 01777,
         [](const TempDir& shared, const std::string&) {
             std::ofstream(shared / "krveltrio.sock") << "x";
         },
         "error: " + peer_refused, 0, 0},
        {"nothing there", 01777, [](const TempDir&, const std::string&) {}, ok, 0, 1},
    };
    for (const auto& c : cases) {
        expect_exchange(c);
    }
}

// Files of another user, which only root can make.
TEST(SendRequestTest, AnotherUsersFolderOrSocketIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to another user";
    }
    const Placement cases[] = {
        {"the service's socket in another user's folder", 0755,
         [](const TempDir& shared, const std::string& service) {
             service_socket_here(shared, service);
             // The socket stays the test's own, but the folder now belongs to uid 65534, and that
             // alone must refuse it.
             ASSERT_EQ(::chown(shared.path().c_str(), 65534, 65534), 0);
         },
         "error: " + peer_refused, 0, 0},
        {"another user's socket in a sticky folder", 01777,
         [](const TempDir& shared, const std::string&) {
             test::make_stale_socket(shared / "krveltrio.sock");
             // lchown changes the owner of the socket file itself in the sticky folder.
             ASSERT_EQ(::lchown((shared / "krveltrio.sock").c_str(), 65534, 65534), 0);
         },
         "error: " + peer_refused, 0, 0},
    };
    for (const auto& c : cases) {
        expect_exchange(c);
    }
}

// The fake service reads one line, answers, then reads until the client closes. Each received
// string is therefore the full byte stream of one connection.
TEST(SendRequestTest, EachCallIsOneConnectionCarryingExactlyOneRequestLine) {
    TempDir dir;
    std::vector<std::string> received;
    FakeService service(dir / "krveltrio.sock", [&](int fd) {
        std::string line = receive_line(fd);
        send_text(fd, R"({"esito":"Ok"})"
                      "\n");
        // If the request were not a single line, the bytes after the first line feed would show up
        // here.
        received.push_back(line + receive_all(fd));
    });
    // Large enough to take several writes; the quote and line feed stay escaped.
    const protocol::Enroll enroll{"https://enrol.example/\"\n" + std::string(1 << 20, 'u'),
                                  "codice-è"};

    // The second call sends a megabyte-long URL, with a quote and a line feed that must arrive
    // escaped.
    EXPECT_EQ(describe(send_request(protocol::GetStatus{}, endpoint({dir / "krveltrio.sock"}))),
              "Ok");
    EXPECT_EQ(describe(send_request(enroll, endpoint({dir / "krveltrio.sock"}))), "Ok");
    EXPECT_EQ(service.stop(), 2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "{\"cmd\":\"GetStatus\"}\n");
    // Comparing with EXPECT_TRUE keeps gtest from printing the megabyte-long strings. The message
    // reports only the size.
    EXPECT_TRUE(received[1] == protocol::encode_request(enroll) + "\n")
        << "received " << received[1].size() << " bytes";
}

// How the reply line is cut from the stream and checked before decoding.
TEST(SendRequestTest, ReplyLineFraming) {
    // pieces are written in order, with pause between them. An empty list closes without a reply.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string want;
        std::chrono::milliseconds pause = 0ms;
    };
    // status_line plus its line feed split into single bytes, so the reader must put a line
    // together from many reads.
    std::vector<std::string> one_byte_pieces;
    for (char byte : status_line + "\n") {
        one_byte_pieces.emplace_back(1, byte);
    }
    // Well-formed JSON whose tag has the wrong case. The expected error is decode_reply's own text
    // after the unreachable prefix.
    const std::string undecodable = R"({"esito":"ok"})";

    // Only the bytes up to the first line feed are decoded. Anything after it, even invalid bytes,
    // is ignored. A reply without a line feed is still accepted when the service closes, and a
    // carriage return before the line feed is tolerated.
    std::vector<Case> cases = {
        {"one byte at a time", one_byte_pieces, "Status: " + protocol::encode_status(status), 1ms},
        {"text after the line feed", {"{\"esito\":\"Ok\"}\n{\"esito\":\"Errore\"}\n\xff"}, "Ok"},
        {"trailer in a later piece", {"{\"esito\":\"Ok\"}\n", "\xff\xff"}, "Ok", 20ms},
        {"no line feed before close",
         {R"({"esito":"Errore","messaggio":"spento"})"},
         "Errore: spento"},
        {"carriage return and line feed", {"{\"esito\":\"Ok\"}\r\n"}, "Ok"},
        {"non-ASCII text", {"{\"esito\":\"Errore\",\"messaggio\":\"è € 😀\"}\n"}, "Errore: è € 😀"},
        {"close without reply",
         {},
         "error: " + unreachable + "EOF while parsing a value at line 1 column 0"},
        {"undecodable",
         {undecodable + "\n"},
         "error: " + unreachable + protocol::decode_reply(undecodable + "\n").error()},
    };
    // Byte sequences that are not UTF-8, inside the message or at the end of the stream.
    for (const char* bad : {"\xff", "\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                            "\xf4\x90\x80\x80", "\xe2\x82"}) {
        // Each bad sequence is tried inside the message and right after the closing brace, with no
        // line feed, making 14 extra cases.
        for (const std::string& line :
             {"{\"esito\":\"Errore\",\"messaggio\":\"" + std::string(bad) + "\"}\n",
              "{\"esito\":\"Ok\"}" + std::string(bad)}) {
            cases.push_back({"not UTF-8",
                             {line},
                             "error: " + unreachable + "stream did not contain valid UTF-8"});
        }
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.pieces.empty() ? std::string() : ": " + c.pieces.front()));
        TempDir dir;
        FakeService service(dir / "krveltrio.sock", reply_with(c.pieces, c.pause));
        EXPECT_EQ(describe(send_request(protocol::GetStatus{}, endpoint({dir / "krveltrio.sock"}))),
                  c.want);
    }
}

// The service reads 16 bytes and closes. Writing an 8 MiB request then fails with either a broken
// pipe or a reset, and the test process must survive it.
TEST(SendRequestTest, ServiceGoneWhileTheRequestIsWrittenFailsWithoutEndingTheProcess) {
    TempDir dir;
    FakeService service(dir / "krveltrio.sock", [](int fd) {
        char some[16];
        ::recv(fd, some, sizeof some, 0);
    });
    // Far more than the socket buffers hold, so the write is still going on.
    const auto outcome = describe(send_request(protocol::Enroll{std::string(8 << 20, 'u'), "t"},
                                               endpoint({dir / "krveltrio.sock"})));
    // Which of the two errors appears depends on timing, so either is accepted.
    EXPECT_TRUE(outcome == "error: " + unreachable + "Broken pipe (os error 32)" ||
                outcome == "error: " + unreachable + "Connection reset by peer (os error 104)")
        << outcome;
}

// The line feed counts toward the cap. The head is 19 bytes and the tail 3, so with the
// 1048576-byte cap named in the error text the filler is 1048554 bytes and the line is accepted.
TEST(SendRequestTest, ReplyLineIsCappedAndTheRestIsNotRead) {
    TempDir dir;
    // Exactly at the cap, line feed included.
    const std::string head = R"({"esito":"Ok","x":")";
    const std::string tail = "\"}\n";
    {
        FakeService service(
            dir / "fits.sock",
            reply_with(
                {head + std::string(max_reply_bytes - head.size() - tail.size(), 'a') + tail}));
        EXPECT_EQ(describe(send_request(protocol::GetStatus{}, endpoint({dir / "fits.sock"}))),
                  "Ok");
    }
    std::size_t sent = 0;
    // Writes 64 KiB chunks until sending fails, counting what was accepted. Once the client stops
    // reading, the sends end when the connection is closed.
    FakeService endless(dir / "endless.sock", [&](int fd) {
        receive_line(fd);
        const std::string chunk(64 * 1024, 'a');
        while (send_text(fd, chunk)) {
            sent += chunk.size();
        }
    });
    // The 1048576 in this text matches max_reply_bytes used above.
    EXPECT_EQ(describe(send_request(protocol::GetStatus{}, endpoint({dir / "endless.sock"}))),
              "error: " + unreachable + "risposta più lunga di 1048576 byte");
    endless.stop();
    // What the socket buffers held beyond the cap, and no more.
    EXPECT_LT(sent, 2 * max_reply_bytes);
}

// Both services keep the connection open without completing a line. The call must end with a
// timeout at the status deadline of the hurried endpoint.
TEST(SendRequestTest, ServiceThatNeverFinishesItsReplyEndsAtTheDeadline) {
    const std::pair<const char*, FakeService::Script> services[] = {
        {"silent", [](int fd) { receive_all(fd); }},
        // A space every 20 ms for up to 4 s, then the end of the stream: a
        // client that waits per receive would see the end instead of its
        // deadline.
        {"trickling",
         [](int fd) {
             // 200 sends 20 ms apart make about 4 s of activity, far beyond the 300 ms deadline.
             receive_line(fd);
             for (int i = 0; i < 200 && send_text(fd, " "); ++i) {
                 std::this_thread::sleep_for(20ms);
             }
         }},
    };
    for (const auto& [name, script] : services) {
        SCOPED_TRACE(name);
        TempDir dir;
        FakeService service(dir / "krveltrio.sock", script);
        const ServiceEndpoint hurried = hurried_endpoint({dir / "krveltrio.sock"});
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(describe(send_request(protocol::GetStatus{}, hurried)),
                  "error: " + unreachable + "Connection timed out (os error 110)");
        // The status deadline, not given up before it, nor an action's.
        const auto waited = std::chrono::steady_clock::now() - asked;
        // The wait must reach the status deadline and stay under half the action deadline, so the
        // status deadline was applied and not the action one.
        EXPECT_GE(waited, hurried.status_deadline);
        EXPECT_LT(waited, hurried.action_deadline / 2);
    }
}

TEST(SendRequestTest, ConnectWaitingOnAFullBacklogEndsAtTheDeadline) {
    TempDir dir;
    const std::string path = dir / "krveltrio.sock";
    // A bound listener with backlog 0 that never accepts.
    base::UniqueFd listener = test::bound_socket(path, 0);
    // Fill the backlog of a service that never accepts.
    const sockaddr_un address = test::socket_address(path);
    std::vector<base::UniqueFd> queued;
    // Non-blocking connects are queued until one fails, which leaves the backlog full when
    // send_request tries.
    for (;;) {
        const int fd =
            queued.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
                .get();
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            break;
        }
    }
    // Runs on another thread, so the test can notice a connect that ignores the deadline instead
    // of hanging.
    auto outcome = std::async(std::launch::async, [&] {
        return describe(send_request(protocol::GetStatus{}, hurried_endpoint({path})));
    });
    if (outcome.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "connect still waiting long after the deadline";
        // Closing the listener makes the pending connect fail, so outcome.get() below can return.
        listener.reset(); // lets the connect end
    }
    EXPECT_EQ(outcome.get(), "error: " + unreachable + "Connection timed out (os error 110)");
}

// Counts the entries of /proc/self/fd, taken the same way before and after.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST(SendRequestTest, FailingExchangesLeaveNoDescriptorOpen) {
    TempDir dir;
    // Created before the first count, so the stale socket's own setup is not counted as a leak.
    test::make_stale_socket(dir / "stale.sock");
    const std::size_t before = open_descriptors();
    {
        // The fake services are scoped, so their descriptors are closed again before the second
        // count.
        FakeService refusing(dir / "other-uid.sock", [](int fd) { receive_all(fd); });
        FakeService garbling(dir / "garbled.sock", reply_with({"nonsense\n"}));
        ServiceEndpoint other_uid = endpoint({dir / "other-uid.sock"});
        other_uid.peer_uid = ::getuid() + 1;
        // The four kinds of failure: no socket at either path, a socket without listener, a peer
        // of another uid, and a reply that does not decode.
        const std::vector<ServiceEndpoint> failing = {
            endpoint({dir / "absent.sock", dir / "absent-too.sock"}),
            endpoint({dir / "stale.sock"}),
            other_uid,
            endpoint({dir / "garbled.sock"}),
        };
        for (const auto& where : failing) {
            for (int i = 0; i < 1000; ++i) {
                // 1000 calls for each failure make even one descriptor left open per call show as
                // a large difference.
                ASSERT_FALSE(send_request(protocol::GetStatus{}, where).has_value());
            }
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
} // namespace krv::service
