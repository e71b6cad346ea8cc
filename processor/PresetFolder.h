#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace marrow
{

// The bytes of a regular file of at most maxBytes, named relative to an open folder (or AT_FDCWD), read
// with at most maxBytes + 1 bytes; nothing for anything else. Opened without blocking and checked on
// the open file, so a pipe or a device put in a file's place (also between a check and the read) is
// never read from or waited on. `info`, when given, receives what the open file was.
std::optional<juce::MemoryBlock> readSmallRegularFile (int dirFd, const char* path, size_t maxBytes,
                                                       struct stat* info = nullptr);

// The user preset files of one folder: one JSON file per preset, named after the preset. A listing
// is answered from what earlier listings read, checked against the folder every time: each file's
// identity, size and change times are compared with those it had when it was read, and a file
// changed within the last few seconds is read again at the next listing even when they match (a
// change within one tick of the file system's clock leaves them as they were); a file read again
// whose bytes are those read before keeps its preset. Only new and changed files are read, so a
// folder of ten thousand presets lists in milliseconds once it has been read.
//
// Files count when they are named *.json (the extension in any case) with a name before it; a
// listing reads at most maxFiles of them, the first in name order. The preset's name is the file name
// without its extension. Names that differ only in the case of the extension ("Case.json" and
// "Case.JSON") are one preset: the file that sorts last (by its whole name, byte for byte) is the one
// listed, loaded and, with the others of its name, deleted.
//
// Message thread only: it keeps its listing between calls and takes no lock.
class PresetFolder
{
public:
    struct Entry
    {
        juce::String name;          // the file name without its extension
        juce::NamedValueSet values; // the file's "values" object as read (empty when it has none)
        juce::var shown;            // left to the owner: what it made of the entry, kept with it
    };

    explicit PresetFolder (int maxFiles);

    // The presets in the folder, sorted by name in natural order ignoring case (Take 2 before Take 10),
    // one entry per name. The entries stay valid until the next call.
    const std::vector<Entry*>& list (const juce::File& folder);

    // The listed preset of that name (case-sensitive), or null. When the last listing gave the name
    // and its file is as that listing read it, only that file is looked at; otherwise the folder is
    // listed again.
    Entry* find (const juce::File& folder, const juce::String& name);

    // Writes a file of that name into the folder as a new file of its own, created exclusively and
    // never through a link, then renamed over the name: the name then holds a regular file with the
    // bytes, or is left as it was (also when the disk is full or the name holds a folder). The name
    // must be a plain file name.
    static bool write (const juce::File& folder, const juce::String& fileName, const void* data, size_t size);

    // Deletes every file that gives the preset of that name (as find finds it); true when one was.
    bool remove (const juce::File& folder, const juce::String& name);

    // A preset file is about 1 KB: a few values in an object inside an object. Files far larger or
    // nested far deeper are not ours, and are not read (or parsed) at all.
    static constexpr size_t maxPresetFileBytes = 64 * 1024;
    static constexpr int maxPresetDepth = 8;

private:
    // What identifies a file's content as read: a change to the file changes one of these.
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified {}, changed {};
        bool operator== (const Stamp& other) const;
    };

    struct File
    {
        Stamp stamp;
        bool settled = false;          // last changed well before it was read: its stamp can be trusted
        std::optional<size_t> content; // a hash of the bytes read; nothing when it could not be read
        std::optional<Entry> preset;   // nothing when the file is not a preset
        unsigned seen = 0;             // the last listing that found the file
    };

    using Listed = std::pair<const std::string*, Entry*>; // a preset with its file name

    static Stamp stampOf (const struct stat& info);
    Entry* listedUnchanged (const juce::File& folder, const juce::String& name) const;

    // Reads what changed; answers the presets read anew, and puts the addresses of entries that were
    // replaced or removed into `gone`.
    std::vector<Listed> refresh (const juce::File& folder, std::unordered_set<const Entry*>& gone);
    void sortIn (std::vector<Listed> added, const std::unordered_set<const Entry*>& gone);

    int maxFiles;
    juce::File listed;                           // the folder the files below belong to
    std::unordered_map<std::string, File> files; // by file name (elements never move)
    unsigned listing = 0;                        // counts the listings
    std::vector<Listed> sorted;                  // every preset, in listing order
    std::vector<Entry*> order;                   // the listed presets: the last of each name in `sorted`
};

} // namespace marrow
