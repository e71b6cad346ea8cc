// Preset folders made to hurt the host: a file that nests deeper than a recursive parser's stack, a
// thousand files far larger than a preset, a preset padded to 900 KB, pipes and device links in place
// of files, and the same for the file that says where the Music folder is. Every case runs in a child
// process with an address-space limit, its listing on a thread with a 512 KB stack and an alarm that
// ends it if it hangs, so a fault fails the case instead of taking the run (or the machine) down.

#include "PluginHelpers.h"

#include <cstdio>
#include <fstream>
#include <functional>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace marrow::testing;

namespace
{
constexpr size_t childStackBytes = 512 * 1024;
constexpr rlim_t childExtraAddressSpace = rlim_t (1) << 30;
constexpr unsigned childAlarmSeconds = 120;

// Bytes this process has read through system calls so far.
long long bytesRead()
{
    std::ifstream io ("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

size_t addressSpaceInUse()
{
    std::ifstream statm ("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * (size_t) sysconf (_SC_PAGESIZE);
}

// Runs body in a child process (see the top of the file). Answers "" when body answered "", otherwise
// body's complaint or how the child ended.
std::string inChild (const std::function<std::string()>& body)
{
    int answer[2];
    if (pipe (answer) != 0)
        return "no pipe";
    std::fflush (nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        close (answer[0]);
        alarm (childAlarmSeconds);
        const rlimit limit { addressSpaceInUse() + childExtraAddressSpace, RLIM_INFINITY };
        setrlimit (RLIMIT_AS, &limit);

        struct Run
        {
            const std::function<std::string()>* body;
            std::string result;
        } run { &body, {} };
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, childStackBytes);
        pthread_t thread;
        if (pthread_create (
                &thread, &attributes,
                [] (void* r) -> void*
                {
                    auto* self = static_cast<Run*> (r);
                    self->result = (*self->body)();
                    return nullptr;
                },
                &run)
            != 0)
            _exit (3);
        pthread_join (thread, nullptr);
        const auto written = write (answer[1], run.result.data(), run.result.size());
        _exit (written == (ssize_t) run.result.size() ? 0 : 2);
    }

    close (answer[1]);
    std::string result;
    char buffer[1024];
    for (ssize_t n; (n = read (answer[0], buffer, sizeof (buffer))) > 0;)
        result.append (buffer, (size_t) n);
    close (answer[0]);
    int status = 0;
    waitpid (pid, &status, 0);
    if (WIFSIGNALED (status))
        return WTERMSIG (status) == SIGALRM ? std::string ("hung: ended by its alarm")
                                            : "ended by signal " + std::to_string (WTERMSIG (status));
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "exited with " + std::to_string (WEXITSTATUS (status));
    return result;
}

void writeGoodPresets (const juce::File& dir)
{
    writeFile (dir.getChildFile ("Good A.json"), R"({"values": {"drive": 7}})");
    writeFile (dir.getChildFile ("Good B.json"), R"({"values": {"drive": 2}})");
}

void makeFifo (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    mkfifo (f.getFullPathName().toRawUTF8(), 0600);
}

void makeZeroLink (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    juce::File ("/dev/zero").createSymbolicLink (f, true);
}

juce::String nestedArrays (int depth) { return juce::String::repeatedString ("[", depth); }

// The good presets list (and nothing else), load and delete; the bytes read stay within what reading at
// most 64 KB + 1 of every file in the folder can take, three times over (listing, loading, deleting).
std::string goodPresetsWork (marrow::FxProcessor& p, const juce::File& dir)
{
    if (p.userPresetDir() != dir)
        return "preset folder " + p.userPresetDir().getFullPathName().toStdString();

    const auto filesInFolder = (long long) dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    const auto before = bytesRead();
    juce::StringArray listed;
    for (const auto& preset : p.userPresets())
        listed.add (preset.name);
    if (listed != juce::StringArray { "Good A", "Good B" })
        return "listed: " + listed.joinIntoString (", ").toStdString();

    p.loadPreset ("user", "Good A");
    if (raw (p, "drive") != 7.0f || p.presetName() != "Good A")
        return "Good A did not load";
    if (! p.deletePreset ("Good B") || dir.getChildFile ("Good B.json").exists())
        return "Good B was not deleted";

    const auto read = bytesRead() - before;
    const auto allowed = 3 * filesInFolder * (64 * 1024 + 1) + (1 << 20);
    if (read > allowed)
        return "read " + std::to_string (read) + " bytes, more than " + std::to_string (allowed);
    return {};
}
} // namespace

TEST (HostilePresetFolders, TheGoodPresetsStillListLoadAndDelete)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& home, const juce::File& presets)> make;
        const char* musicFolder; // relative to the home folder
    };
    const Case cases[] = {
        { "a file of 40 000 nested arrays",
          [] (auto&, auto& dir) { writeFile (dir.getChildFile ("Deep.json"), nestedArrays (40000)); }, "Music" },
        { "a preset whose values nest 40 000 arrays deep",
          [] (auto&, auto& dir)
          { writeFile (dir.getChildFile ("Deep values.json"), "{\"values\": {\"drive\": " + nestedArrays (40000)); },
          "Music" },
        { "1000 sparse files of 900 KB",
          [] (auto&, auto& dir)
          {
              dir.createDirectory();
              for (int i = 0; i < 1000; ++i)
              {
                  const auto f = dir.getChildFile ("Big " + juce::String (i).paddedLeft ('0', 4) + ".json");
                  f.create();
                  if (truncate (f.getFullPathName().toRawUTF8(), 900 * 1024) != 0)
                      ADD_FAILURE() << "truncate";
              }
          },
          "Music" },
        { "a valid preset padded to 900 KB",
          [] (auto&, auto& dir)
          {
              writeFile (dir.getChildFile ("Padded.json"), R"({"values": {"drive": 3}, "pad": ")"
                                                               + juce::String::repeatedString ("x", 900 * 1024)
                                                               + "\"}");
          },
          "Music" },
        { "a FIFO named *.json", [] (auto&, auto& dir) { makeFifo (dir.getChildFile ("Pipe.json")); }, "Music" },
        { "a /dev/zero link named *.json", [] (auto&, auto& dir) { makeZeroLink (dir.getChildFile ("Zero.json")); },
          "Music" },
        { "user-dirs.dirs is a FIFO",
          [] (auto& home, auto&) { makeFifo (home.getChildFile (".config/user-dirs.dirs")); }, "Music" },
        { "user-dirs.dirs links to /dev/zero",
          [] (auto& home, auto&) { makeZeroLink (home.getChildFile (".config/user-dirs.dirs")); }, "Music" },
        { "user-dirs.dirs names another Music folder",
          [] (auto& home, auto&)
          {
              home.getChildFile ("Songs").createDirectory();
              writeFile (home.getChildFile (".config/user-dirs.dirs"),
                         "# written by hand\nXDG_MUSIC_DIR=\"$HOME/Songs\"\n");
          },
          "Songs" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome home;
        const auto dir = home.dir.getChildFile (c.musicFolder).getChildFile ("Marrowick Audio/Copper Newt/Presets");
        writeGoodPresets (dir);
        c.make (home.dir, dir);
        auto p = makePlugin();
        EXPECT_EQ (inChild ([&] { return goodPresetsWork (*p, dir); }), "");
    }
}
