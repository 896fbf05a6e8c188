/*
 * Starts the real pagrim-convert binary as a child process, signals it while it works and checks
 * what it leaves behind. RunAndSignal forks, reads the child's stderr through a pipe until a
 * progress marker shows up, sends the signal and reaps the child. A SignalCase gives the signal,
 * the exit status to expect and whether the run writes one PDF per image or a single merged one.
 */
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pagrim {
namespace {

using testing::IsEmpty;

// Starts pagrim-convert on many inputs, waits until it has reported `rowsBeforeSignal` rows,
// sends `sig` and returns the exit status.
int RunAndSignal(const test::TempDir& dir, const std::vector<std::string>& extraArgs, int sig,
                 int rowsBeforeSignal)
{
    std::vector<std::string> args = {std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert", "-y"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    for (int i = 0; i < 300; ++i)
        args.push_back(dir.file("big.jpg"));
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], STDERR_FILENO);
        close(pipeFd[0]);
        close(pipeFd[1]);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        setenv("TMPDIR", dir.file("tmp").c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent has to drop its own copy of the write end: while it stays open, read() cannot
    // report end of file after the child exits, and the loops below would block.
    close(pipeFd[1]);
    std::string seen;
    char buf[512];
    // With 3 rows the marker is "[3/". The text is gathered in `seen` because a single read may
    // end in the middle of it.
    const std::string marker = "[" + std::to_string(rowsBeforeSignal) + "/";
    ssize_t n;
    while (seen.find(marker) == std::string::npos && (n = read(pipeFd[0], buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<std::size_t>(n));
    kill(pid, sig);
    // Draining lets the child write its last messages without blocking on a full pipe; end of file
    // comes once its stderr is closed.
    while (read(pipeFd[0], buf, sizeof buf) > 0) {
    }
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is mapped the way a shell does it: SIGTERM is 15, so 128 + 15 gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SignalCase {
    int signal;
    int exitCode;
    bool perImage;
};

class CommandLineSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(CommandLineSignal, CancelsWithoutLeavingPartialOutput)
{
    const SignalCase& c = GetParam();
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("big.jpg"), 1600, 1200);
    ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
    std::vector<std::string> args = {"-o", c.perImage ? dir.file("out") : dir.file("out/all.pdf")};
    if (c.perImage)
        args.insert(args.begin(), "--per-image");
    EXPECT_EQ(RunAndSignal(dir, args, c.signal, 3), c.exitCode);
    EXPECT_THAT(test::ListDir(dir.file("tmp")), IsEmpty());
    if (c.perImage) {
        // Every file that was finished is whole; the one being written is gone.
        for (const auto& name : test::ListDir(dir.file("out")))
            EXPECT_EQ(test::RunCommand("qpdf --check " + test::Quote(dir.file("out/" + name))).exitCode, 0);
    } else {
        EXPECT_THAT(test::ListDir(dir.file("out")), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CommandLineSignal,
                         testing::Values(SignalCase{SIGINT, 130, false},
                                         SignalCase{SIGTERM, 143, false},
                                         SignalCase{SIGINT, 130, true}));

} // namespace
} // namespace pagrim
