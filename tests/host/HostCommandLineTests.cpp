// The command-line host refuses what it cannot do with a message instead of aborting.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Ended
{
    bool exited = false;
    int code = -1; // the exit code, or the signal that ended the process
    std::string output;
};

// Runs the command-line host with these arguments, stdout and stderr together. A run that has not
// ended after two minutes is killed by its alarm (which outlives exec), so a hang fails the case.
Ended runHost (std::vector<std::string> args)
{
    args.insert (args.begin(), { MARROW_HOST_EXE, MARROW_VST3_BUNDLE });
    int out[2];
    if (pipe (out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (out[1], 1);
        dup2 (out[1], 2);
        close (out[0]);
        alarm (120);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        _exit (127);
    }
    close (out[1]);
    Ended ended;
    char buffer[4096];
    for (ssize_t n; (n = read (out[0], buffer, sizeof (buffer))) > 0;)
        ended.output.append (buffer, (size_t) n);
    close (out[0]);
    int status = 0;
    waitpid (pid, &status, 0);
    ended.exited = WIFEXITED (status);
    ended.code = ended.exited ? WEXITSTATUS (status) : WTERMSIG (status);
    return ended;
}
} // namespace

TEST (HostCommandLine, LengthsBeyondTwoToTheThirtyOneSamplesAreRefused)
{
    struct Case
    {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { { "--seconds", "44740", "--rate", "48000" } }, // 2 147 520 000 samples
        { { "--seconds", "100000", "--rate", "192000" } },
        { { "--seconds", "1e300", "--rate", "48000" } },
        { { "--seconds", "44740", "--rate", "48000", "--bench" } },
        { { "--seconds", "1800", "--rate", "48000", "--bench" } }, // 25 programs in a row: 2.2e9 samples
    };
    for (const auto& c : cases)
    {
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        SCOPED_TRACE (what);
        const auto ended = runHost (c.args);
        EXPECT_TRUE (ended.exited) << "ended by signal " << ended.code << "\n" << ended.output;
        EXPECT_EQ (ended.code, 1) << ended.output;
        EXPECT_NE (ended.output.find ("too long"), std::string::npos) << ended.output;
    }
}
