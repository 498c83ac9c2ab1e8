// The local update service as a program: its command line, layout, rules file and stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

// Runs the update service as a separate process and checks it from outside, over HTTPS, through
// its exit status and in its request log. The fixture builds a small site in a scratch folder;
// Start launches the program and takes its first line of output, from which a test learns the
// port. Get then sends single requests, and Wait collects the exit status. TearDown kills a
// program that a failed test left running and removes the scratch folder.
extern char** environ;

namespace {

class DevServerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(TALVEN_TEST_SCRATCH);
        std::string pattern = std::string(TALVEN_TEST_SCRATCH) + "/XXXXXX";
        // mkdtemp writes the generated name over the X characters, so it needs a buffer it may
        // change; scratch is set once that has worked.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        root = scratch + "/root";
        std::filesystem::create_directories(root + "/buildlogs/mac");
        std::filesystem::create_directories(root + "/clients/mac/v1");
        std::filesystem::create_directories(root + "/css");
        WriteFile(root + "/terms.html", "<p>terms</p>");
        WriteFile(root + "/css/site.css", "p{}");
        WriteFile(root + "/buildlogs/mac/latest.json", R"({"version":"1"})");
        WriteFile(root + "/clients/mac/v1/a b.zip", "archive");
        // Lies beside root, not in it. The requests with ".." aim at this file, and its content is
        // what their answers are searched for.
        WriteFile(scratch + "/secret.txt", "secret");
    }
    void TearDown() override {
        // The guard matters: kill with -1 would signal every process this user may signal. Wait
        // sets pid back to -1 once the program has been collected.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output != nullptr) fclose(output);
        std::filesystem::remove_all(scratch);
    }

    // Starts the program with these arguments; its first line of output in *line.
    void Start(const std::vector<std::string>& arguments, std::string* line) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        // posix_spawn wants pointers to non-const characters. They point into the caller's
        // strings, which outlive the call, and the list must end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(TALVEN_DEVSERVER_PROGRAM)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its writing end, or fgets below would wait forever for a
        // program that exits without printing.
        close(pipeFds[1]);
        output = fdopen(pipeFds[0], "r");
        char buffer[256] = {};
        // Blocks until a line is complete or the program's output ends. At the end of output *line
        // stays as it was, which is how the bad command lines keep it empty.
        if (fgets(buffer, sizeof buffer, output) != nullptr) *line = buffer;
    }

    // Waits up to ten seconds for the program's end; its exit status, or -1.
    int Wait() {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once collected, the number may be given to another process, so TearDown must not
                // signal it.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still running after 1000 tries 10 ms apart. pid is kept, so TearDown kills the program.
        return -1;
    }

    // Port 0 lets the system choose a free port, which the program then prints. rules.json does
    // not exist at this point; the first requests are served without it.
    std::vector<std::string> Arguments() const {
        return {"--root", root, "--port", "0", "--cert", cert + "/cert.pem", "--key", cert + "/key.pem",
                "--log", scratch + "/requests.log", "--rules", scratch + "/rules.json"};
    }

    std::string scratch;
    std::string root;
    const std::string cert = TALVEN_TEST_CERT_DIR;
    pid_t pid = -1;
    FILE* output = nullptr;
};

// A status of 0 stands for no HTTP answer at all, such as a refused connection or a failed
// certificate check.
struct Answer {
    int status;
    std::string body;
};

Answer Get(int port, const std::string& target) {
    httplib::SSLClient client("127.0.0.1", port);
    // The test certificate is itself given as the trusted root, so verification can stay switched
    // on.
    client.set_ca_cert_path((std::string(TALVEN_TEST_CERT_DIR) + "/cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    const auto result = client.Get(target.c_str());
    if (!result) return {0, ""};
    return {result->status, result->body};
}

TEST_F(DevServerProgramTest, ServesTheLayoutLogsAndStops) {
    std::string line;
    Start(Arguments(), &line);
    const std::string prefix = "listening on https://localhost:";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    const int port = std::stoi(line.substr(prefix.size()));

    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // The ".." targets really lead to the secret if taken literally: from root/clients,
    // mac/../../../secret.txt goes to clients, to root and then to scratch. Targets stay
    // percent-encoded, since the log is later compared with them as sent.
    const std::vector<Case> cases = {
        {"/terms", 200, "<p>terms</p>"},
        {"/css/site.css", 200, "p{}"},
        {"/api/buildlogs/mac/latest", 200, R"({"version":"1"})"},
        {"/api/clients/download?file_path=mac%2Fv1/a%20b.zip", 200, "archive"},
        {"/api/clients/download?file_path=mac%2F..%2F..%2F..%2Fsecret.txt", 404, ""},
        {"/api/clients/download?file_path=..%2F..%2Fsecret.txt", 404, ""},
        {"/css/%2E%2E/%2E%2E/secret.txt", 404, ""},
        {"/api/clients/download", 404, ""},
        {"/nothing", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Answer answer = Get(port, c.target);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.body);
        } else {
            EXPECT_EQ(answer.body.find("secret"), std::string::npos);
        }
    }

    // The rules file is read again for every request.
    WriteFile(scratch + "/rules.json", R"({"/terms": {"status": 503, "body": "busy"}, "/old": {"redirect": "/terms"}})");
    const Answer ruled = Get(port, "/terms");
    EXPECT_EQ(ruled.status, 503);
    EXPECT_EQ(ruled.body, "busy");
    // The client does not follow redirects unless told to, so the 302 itself is visible.
    EXPECT_EQ(Get(port, "/old").status, 302);
    WriteFile(scratch + "/rules.json", "not json");
    // A rules file that cannot be parsed counts as having no rules; the page is served again.
    EXPECT_EQ(Get(port, "/terms").status, 200);

    kill(pid, SIGTERM);
    // Exit status 0 means the program handled SIGTERM and ended by itself; death by the signal
    // would give -1. Waiting here also ensures that the log is finished before it is read.
    EXPECT_EQ(Wait(), 0);

    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back("GET " + c.target + " " + std::to_string(c.status));
    expected.insert(expected.end(), {"GET /terms 503", "GET /old 302", "GET /terms 200"});
    std::vector<std::string> logged;
    std::istringstream log(ReadFile(scratch + "/requests.log"));
    for (std::string entry; std::getline(log, entry);) logged.push_back(entry);
    EXPECT_EQ(logged, expected);
}

TEST_F(DevServerProgramTest, BadCommandLines) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--root"}, std::vector<std::string>{"--bogus", "1"},
          std::vector<std::string>{"--root", "x", "--port", "99999", "--cert", "c", "--key", "k"}}) {
        std::string line;
        Start(arguments, &line);
        EXPECT_EQ(line, "");
        // Status 2 is for a command line that is wrong in itself: nothing given, a value missing,
        // an unknown option, or a port above 65535.
        EXPECT_EQ(Wait(), 2);
        fclose(output);
        // Start overwrites output in the next round, so the stream is closed here, and the null
        // keeps TearDown from closing it twice.
        output = nullptr;
    }
    std::string line;
    Start({"--root", root, "--port", "0", "--cert", scratch + "/none.pem", "--key", scratch + "/none.pem"}, &line);
    EXPECT_EQ(line, "");
    // The command line is well formed but the certificate files do not exist, which gives 1
    // instead of 2. It also shows that --log and --rules may be left out.
    EXPECT_EQ(Wait(), 1);
}

}  // namespace
