// Operators sign in to write, over HTTPS: the served program with a users file and a
// certificate, reached by real clients (curl, openssl s_client) and by raw sockets that
// misbehave. Nothing a refused request carries reaches the device: the Unity simulator's frames
// are counted.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "served_program.h"
#include "unity_sim.h"
#include "webserver/sign_in.h"
#include "webserver/tls.h"

namespace tsr {
namespace {

using namespace std::chrono_literals;

// The output of a shell command line (standard output and error).
std::string Shell(const std::string& command) { return test::RunCommand(command + " 2>&1"); }

class SignInTest : public ::testing::Test, protected test::ServedProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        ASSERT_EQ(started, 0);
        sim.SetMemoryWord(0, 7);
        project.document().SetProperty(Add("unigateway"), "ip",
                                       "127.0.0.1:" + std::to_string(sim.port()));
        cert = tmp / "cert.pem";
        key = tmp / "key.pem";
        ASSERT_EQ(EnsureSelfSignedCertificate(cert, key, MachineNames()), "");
        std::string why;
        std::shared_ptr<const TlsContext> tls = TlsContext::FromFiles(cert, key, &why);
        ASSERT_TRUE(tls) << why;
        server.SetTls(tls);
        usersFile = tmp / "users";
        ASSERT_EQ(SaveUsersFile(usersFile, {{"ann", Role::Operator, HashPassword("ann-secret")},
                                            {"bob", Role::Viewer, HashPassword("bob-secret")}}),
                  "");
        users = std::make_shared<UserDirectory>();
        ASSERT_EQ(users->Load(usersFile), "");
    }
    void Serve(bool anonymousRead = false) {
        server.SetSignIn(users, anonymousRead, "Tessora line2.tsr");
        server.SetIdleTimeout(700ms);
        ASSERT_TRUE(generator.generateApplication());
        ASSERT_TRUE(server.IsWebServerRunning());
        url = "https://127.0.0.1:" + std::to_string(port());
    }
    // curl's status code and body for `path` (POST when `post`), as `user` ("" for none).
    std::string Curl(const std::string& user, const std::string& path, bool post = false) {
        return Shell("curl -s -k --max-time 10 -o - -w ' %{http_code}' " +
                   std::string(post ? "-X POST " : "") + (user.empty() ? "" : "-u '" + user + "' ") +
                   "'" + url + path + "'");
    }
    sims::UnitySim sim;
    std::string cert, key, usersFile, url;
    std::shared_ptr<UserDirectory> users;
};

TEST_F(SignInTest, EachClientGetsItsAnswerAndRefusedWritesNeverReachTheDevice) {
    Serve();
    struct Case {
        const char* name;
        const char* user;
        const char* path;
        bool post;
        std::string expected;  // body and status
        bool write;            // a frame reaches the device
    };
    const Case cases[] = {
        {"anonymous", "", "/UNI%MW0", true, "Sign in to use this panel.", false},
        {"wrong password", "ann:nope", "/UNI%MW0", true, "Sign in to use this panel.", false},
        {"unknown user", "zoe:zoe-secret", "/", false, "Sign in to use this panel.", false},
        {"viewer reads", "bob:bob-secret", "/UNI%MW0", true, "7 200", false},
        {"viewer writes", "bob:bob-secret", "/UNI%MW0=3;%MW0", true, "403 Forbidden", false},
        {"viewer runs SQL", "bob:bob-secret", "/SQLselect%201", true, "403 Forbidden", false},
        {"operator writes", "ann:ann-secret", "/UNI%MW0=5;%MW0", true, "5 200", true},
        {"operator loads the page", "ann:ann-secret", "/", false, "</html> 200", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t before = sim.MemoryWord(0);
        const std::string got = Curl(c.user, c.path, c.post);
        EXPECT_NE(got.find(c.expected), std::string::npos) << got;
        if (c.expected == "Sign in to use this panel.") EXPECT_NE(got.find(" 401"), std::string::npos) << got;
        if (!c.write) EXPECT_EQ(sim.MemoryWord(0), before);
    }
    EXPECT_EQ(sim.MemoryWord(0), 5);
    // The challenge names the project, so the browser's prompt says what it signs in to.
    const std::string headers = Shell("curl -s -k -D - -o /dev/null '" + url + "/'");
    EXPECT_NE(headers.find("WWW-Authenticate: Basic realm=\"Tessora line2.tsr\""), std::string::npos)
        << headers;
}

TEST_F(SignInTest, AnonymousReadersReadAndSignInToWrite) {
    Serve(true);
    EXPECT_EQ(Curl("", "/UNI%MW0", true), "7 200");
    EXPECT_NE(Curl("", "/UNI%MW0=1", true).find("403"), std::string::npos);
    EXPECT_EQ(sim.MemoryWord(0), 7);
    EXPECT_NE(Curl("", "/signin").find(" 401"), std::string::npos);
    EXPECT_NE(Curl("ann:ann-secret", "/signin").find(" 303"), std::string::npos);
    EXPECT_EQ(Curl("ann:ann-secret", "/UNI%MW0=9;%MW0", true), "9 200");
}

TEST_F(SignInTest, ARemovedUserIsRefusedAndFiveFailuresLockAnAddressOut) {
    Serve();
    EXPECT_EQ(Curl("bob:bob-secret", "/UNI%MW0", true), "7 200");
    // The file is written again without bob; a second later the server has read it.
    ASSERT_EQ(SaveUsersFile(usersFile, {{"ann", Role::Operator, HashPassword("ann-secret")}}), "");
    std::this_thread::sleep_for(1100ms);
    EXPECT_NE(Curl("bob:bob-secret", "/UNI%MW0", true).find(" 401"), std::string::npos);

    // bob's refused sign-in was the first failure of this address; four more make five.
    for (int i = 0; i < 4; ++i) EXPECT_NE(Curl("ann:wrong", "/").find(" 401"), std::string::npos);
    // Locked out: even the right password is refused for a minute, and the log says so once.
    EXPECT_NE(Curl("ann:ann-secret", "/").find(" 429"), std::string::npos);
    EXPECT_NE(Curl("ann:ann-secret", "/").find(" 429"), std::string::npos);
    size_t said = 0;
    for (const std::string& m : Messages())
        said += m == "Webserver : sign-in from IP(127.0.0.1) failed 5 times within a minute, refused for a minute";
    EXPECT_EQ(said, 1u);
}

TEST_F(SignInTest, OnlyTls12And13AndSessionsResume) {
    Serve();
    const std::string address = "127.0.0.1:" + std::to_string(port());
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        const std::string out = Shell("echo | timeout 10 openssl s_client -connect " + address + " " + version);
        EXPECT_NE(out.find("Cipher is"), std::string::npos) << version << out;
        EXPECT_EQ(out.find("Cipher is (NONE)"), std::string::npos) << version << out;
    }
    for (const char* version : {"-tls1", "-tls1_1"}) {
        const std::string out = Shell("echo | timeout 10 openssl s_client -connect " + address + " " + version);
        EXPECT_NE(out.find("Cipher is (NONE)"), std::string::npos) << version << out;
    }
    // A phone opens a connection per request: the second one resumes the first one's session.
    const std::string session = tmp / "session.pem";
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        Shell("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet -connect " +
            address + " " + version + " -sess_out " + session);
        const std::string out = Shell("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -connect " +
                                    address + " " + version + " -sess_in " + session);
        EXPECT_NE(out.find("Reused, TLS"), std::string::npos) << out;
    }
}

TEST_F(SignInTest, BadHandshakesHoldASlotNoLongerThanTheIdleBound) {
    Serve();
    // Plain HTTP on the HTTPS port is told to use https.
    const std::string plain = test::HttpExchange(port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(plain.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("use https://"), std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage", std::string("\x16\x03\x01\x00\x05garbage", 12)},
        {"truncated hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
        {"stalled", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = test::ConnectLoopback(port());
        ASSERT_GE(fd, 0);
        if (!c.bytes.empty()) send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        const auto start = std::chrono::steady_clock::now();
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        ssize_t n = 1;
        // Whatever the server says (an alert at most), it closes within the idle bound.
        while (n > 0 && std::chrono::steady_clock::now() - start < 5s) {
            if (poll(&p, 1, 100) <= 0) continue;
            n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("HTTP/"), 0u);
        }
        EXPECT_LE(n, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        close(fd);
    }
    // And the server goes on serving.
    EXPECT_NE(Curl("ann:ann-secret", "/").find(" 200"), std::string::npos);
    EXPECT_EQ(sim.MemoryWord(0), 7);
}

TEST_F(SignInTest, WebSocketsUpgradeOverHttpsForASignedInUser) {
    Serve();
    const std::string address = "127.0.0.1:" + std::to_string(port());
    const std::string upgrade =
        "GET / HTTP/1.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nAuthorization: Basic YW5uOmFubi1zZWNyZXQ=\\r\\n\\r\\n";
    const std::string out = Shell("(printf '" + upgrade + "'; sleep 1) | timeout 2 openssl s_client -quiet -connect " + address);
    EXPECT_NE(out.find("HTTP/1.1 101 Switching Protocols"), std::string::npos) << out;
    EXPECT_NE(out.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << out;
}

// The user command and the refusals of serve's sign-in options, as a user types them.
TEST(CliSignIn, TheUserCommandAndServesSignInOptions) {
    test::ScratchDir dir;
    const std::string cli = std::string(TESSORA_CLI) + " ";
    const std::string file = dir / "users";
    const std::string demo = TESSORA_SOURCE_DIR "/examples/demo.tsr";
    struct Case {
        std::string command;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"echo ann-secret | " + cli + "user add " + file + " ann --role operator --password-stdin", 0,
         "Added ann (operator)"},
        {"echo bob-secret | " + cli + "user add " + file + " bob --role viewer --password-stdin", 0,
         "Added bob (viewer)"},
        {"echo bob-secret2 | " + cli + "user add " + file + " bob --role operator --password-stdin", 0,
         "Changed bob (operator)"},
        {cli + "user list " + file, 0, "ann operator\nbob operator\n"},
        {"echo short | " + cli + "user add " + file + " cy --role viewer --password-stdin", 1,
         "a password has at least 8 characters"},
        {"echo long-enough | " + cli + "user add " + file + " cy --role admin --password-stdin", 1,
         "--role must be viewer or operator"},
        {cli + "user remove " + file + " bob", 0, "Removed bob"},
        {cli + "user remove " + file + " bob", 1, "no user bob in"},
        {cli + "user list " + file, 0, "ann operator\n"},
        {cli + "serve " + demo + " --users " + file, 1, "passwords would travel in clear"},
        {cli + "serve " + demo + " --anonymous-read", 1, "--anonymous-read goes with --users"},
        {cli + "serve " + demo + " --tls-cert " + file, 1, "--tls-cert and --tls-key go together"},
        {"chmod 644 " + file + " && " + cli + "serve " + demo + " --users " + file + " --insecure-login", 1,
         "others than its owner may read or write it"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = test::RunCommand("LC_ALL=C TMPDIR='" + dir.path() + "' " + c.command + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.command << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.command << "\n" << out;
    }
}

TEST(UsersFile, TheFileIsPrivateAndItsLinesAreChecked) {
    test::ScratchDir dir;
    const std::string path = dir / "users";
    ASSERT_EQ(SaveUsersFile(path, {{"ann", Role::Operator, HashPassword("ann-secret")}}), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(LoadUsersFile(path));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const UsersResult shared = LoadUsersFile(path);
    EXPECT_FALSE(shared);
    EXPECT_NE(shared.error.find("others than its owner may read or write it"), std::string::npos);
}

}  // namespace
}  // namespace tsr
