#include "processor/PresetFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace marrow
{
namespace
{
// A file changed this shortly before it was read may change again within the same tick of the file
// system's clock (a few milliseconds; two seconds on FAT) without its times moving: it is read again
// at the next listing.
constexpr time_t settleSeconds = 3;

size_t hashOf (const juce::MemoryBlock& bytes)
{
    return std::hash<std::string_view> {}({ static_cast<const char*> (bytes.getData()), bytes.getSize() });
}

// A descriptor closed with its scope.
struct Descriptor
{
    explicit Descriptor (int d)
        : fd (d)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    const int fd;
};

int openFolder (const juce::File& folder)
{
    return ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool writeAll (int fd, const void* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, static_cast<const char*> (data) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

// True when the JSON text nests objects and arrays at most maxDepth deep. The framework's JSON parser
// recurses once per level without a limit; it stops at its first error, so following strings (either
// quote, backslash escapes) and brackets up to there counts exactly the levels it would enter.
bool jsonNestsWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == '"' || c == '\'')
            for (juce::juce_wchar s; ! p.isEmpty() && (s = p.getAndAdvance()) != c;)
                if (s == '\\' && ! p.isEmpty())
                    ++p;
    }
    return true;
}

// The preset a file's bytes hold, when they are one: a JSON object nesting no deeper than a preset can.
std::optional<PresetFolder::Entry> presetIn (const juce::MemoryBlock& bytes, const juce::String& name)
{
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    if (! jsonNestsWithin (text, PresetFolder::maxPresetDepth))
        return std::nullopt;
    const auto parsed = juce::JSON::parse (text);
    if (parsed.getDynamicObject() == nullptr)
        return std::nullopt;
    PresetFolder::Entry entry { name, {}, {} };
    if (auto* values = parsed["values"].getDynamicObject())
        entry.values = values->getProperties();
    return entry;
}

constexpr size_t extensionLength = 5; // ".json"

bool isPresetFileName (const char* fileName)
{
    const auto length = std::strlen (fileName);
    return length > extensionLength
           && ::strncasecmp (fileName + length - extensionLength, ".json", extensionLength) == 0;
}

juce::String nameOf (const std::string& fileName)
{
    return juce::String::fromUTF8 (fileName.data(), (int) (fileName.size() - extensionLength));
}

// Listing order: preset names in natural order ignoring case, then whole file names byte for byte, so
// that files giving the same name lie next to each other and the last of them is always the same one.
bool listedBefore (const juce::String& nameA, const std::string& fileA, const juce::String& nameB,
                   const std::string& fileB)
{
    const int c = nameA.compareNatural (nameB, false);
    return c != 0 ? c < 0 : fileA < fileB;
}
} // namespace

std::optional<juce::MemoryBlock> readSmallRegularFile (int dirFd, const char* path, size_t maxBytes, struct stat* info)
{
    const Descriptor file (::openat (dirFd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened
    {
    };
    if (file.fd < 0 || ::fstat (file.fd, &opened) != 0 || ! S_ISREG (opened.st_mode)
        || (size_t) opened.st_size > maxBytes)
        return std::nullopt;
    if (info != nullptr)
        *info = opened;

    juce::MemoryBlock bytes (maxBytes + 1);
    size_t got = 0;
    for (ssize_t n; got < bytes.getSize()
                    && (n = ::read (file.fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got)) != 0;)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        got += (size_t) n;
    }
    if (got > maxBytes)
        return std::nullopt;
    bytes.setSize (got);
    return bytes;
}

//==============================================================================
bool PresetFolder::Stamp::operator== (const Stamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size
           && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
           && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

PresetFolder::PresetFolder (int maxFilesToRead)
    : maxFiles (maxFilesToRead)
{
}

const std::vector<PresetFolder::Entry*>& PresetFolder::list (const juce::File& folder)
{
    std::unordered_set<const Entry*> gone;
    auto added = refresh (folder, gone);
    if (! added.empty() || ! gone.empty())
        sortIn (std::move (added), gone);
    return order;
}

PresetFolder::Entry* PresetFolder::find (const juce::File& folder, const juce::String& name)
{
    if (auto* entry = listedUnchanged (folder, name))
        return entry;
    for (auto* entry : list (folder))
        if (entry->name == name)
            return entry;
    return nullptr;
}

PresetFolder::Entry* PresetFolder::listedUnchanged (const juce::File& folder, const juce::String& name) const
{
    if (folder != listed)
        return nullptr;
    // The last of the name in listing order is the one listed.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        if (it->second->name == name)
        {
            const auto& file = files.at (*it->first);
            struct stat info
            {
            };
            const auto path = folder.getFullPathName() + "/" + juce::String::fromUTF8 (it->first->c_str());
            const bool unchanged = file.settled && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
                                   && file.stamp == stampOf (info);
            return unchanged ? it->second : nullptr;
        }
    return nullptr;
}

PresetFolder::Stamp PresetFolder::stampOf (const struct stat& info)
{
    return { info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
}

std::vector<PresetFolder::Listed> PresetFolder::refresh (const juce::File& folder,
                                                         std::unordered_set<const Entry*>& gone)
{
    if (folder != listed)
    {
        files.clear();
        sorted.clear();
        order.clear();
        listed = folder;
    }

    const Descriptor dir (openFolder (folder));
    std::vector<std::string> names;
    // The stream takes a descriptor of its own, and closes it.
    if (const int own = dir.fd >= 0 ? ::fcntl (dir.fd, F_DUPFD_CLOEXEC, 0) : -1; own >= 0)
    {
        if (DIR* stream = ::fdopendir (own))
        {
            while (const auto* e = ::readdir (stream))
                if (e->d_type != DT_DIR && isPresetFileName (e->d_name))
                    names.emplace_back (e->d_name);
            ::closedir (stream);
        }
        else
            ::close (own);
    }

    // Past the bound, the first files in listing order are read.
    if ((int) names.size() > maxFiles)
    {
        std::vector<std::pair<juce::String, std::string>> named;
        for (auto& n : names)
            named.emplace_back (nameOf (n), std::move (n));
        std::sort (named.begin(), named.end(),
                   [] (const auto& a, const auto& b) { return listedBefore (a.first, a.second, b.first, b.second); });
        named.resize ((size_t) maxFiles);
        names.clear();
        for (auto& n : named)
            names.push_back (std::move (n.second));
    }

    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    const auto seenNow = [&] (File& file, const struct stat& info)
    {
        file.stamp = stampOf (info);
        file.settled = file.stamp.modified.tv_sec + settleSeconds < now.tv_sec
                       && file.stamp.changed.tv_sec + settleSeconds < now.tv_sec;
        file.seen = listing;
    };
    const auto forget = [&] (File& file)
    {
        if (file.preset.has_value())
            gone.insert (&*file.preset);
    };

    ++listing;
    std::vector<Listed> added;
    for (const auto& name : names)
    {
        struct stat info
        {
        };
        if (::fstatat (dir.fd, name.c_str(), &info, 0) != 0 || ! S_ISREG (info.st_mode))
            continue;
        const auto known = files.find (name);
        if (known != files.end() && known->second.settled && known->second.stamp == stampOf (info))
        {
            known->second.seen = listing;
            continue;
        }

        const auto bytes = readSmallRegularFile (dir.fd, name.c_str(), maxPresetFileBytes, &info);
        const auto content = bytes.has_value() ? std::optional<size_t> (hashOf (*bytes)) : std::nullopt;
        if (known != files.end() && known->second.content == content)
        {
            seenNow (known->second, info); // read again, the same bytes: the preset stands
            continue;
        }

        auto& [fileName, file] = *files.try_emplace (name).first;
        forget (file);
        file = File {};
        seenNow (file, info);
        file.content = content;
        if (bytes.has_value())
            file.preset = presetIn (*bytes, nameOf (name));
        if (file.preset.has_value())
            added.emplace_back (&fileName, &*file.preset);
    }

    for (auto it = files.begin(); it != files.end();)
        if (it->second.seen != listing)
        {
            forget (it->second);
            it = files.erase (it);
        }
        else
            ++it;
    return added;
}

void PresetFolder::sortIn (std::vector<Listed> added, const std::unordered_set<const Entry*>& gone)
{
    // The presets that stay keep their order; those read anew (a few, as a rule) are sorted and
    // merged in. An entry read anew may have the address of the one it replaced: both sets name it.
    const auto before = [] (const Listed& a, const Listed& b)
    { return listedBefore (a.second->name, *a.first, b.second->name, *b.first); };
    std::unordered_set<const Entry*> renewed;
    for (const auto& a : added)
        renewed.insert (a.second);
    sorted.erase (std::remove_if (sorted.begin(), sorted.end(),
                                  [&] (const Listed& l)
                                  { return gone.count (l.second) > 0 || renewed.count (l.second) > 0; }),
                  sorted.end());
    std::sort (added.begin(), added.end(), before);
    std::vector<Listed> merged;
    merged.reserve (sorted.size() + added.size());
    std::merge (sorted.begin(), sorted.end(), added.begin(), added.end(), std::back_inserter (merged), before);
    sorted = std::move (merged);

    order.clear();
    for (size_t i = 0; i < sorted.size(); ++i)
        if (i + 1 == sorted.size() || sorted[i + 1].second->name != sorted[i].second->name)
            order.push_back (sorted[i].second);
}

bool PresetFolder::write (const juce::File& folder, const juce::String& fileName, const void* data, size_t size)
{
    const Descriptor dir (openFolder (folder));
    if (dir.fd < 0)
        return false;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // A name of its own that no listing takes for a preset.
        const auto temp = ".save-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part";
        const int fd =
            ::openat (dir.fd, temp.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        bool written = writeAll (fd, data, size);
        written = ::close (fd) == 0 && written;
        if (written && ::renameat (dir.fd, temp.toRawUTF8(), dir.fd, fileName.toRawUTF8()) == 0)
            return true;
        ::unlinkat (dir.fd, temp.toRawUTF8(), 0);
        return false;
    }
    return false;
}

bool PresetFolder::remove (const juce::File& folder, const juce::String& name)
{
    if (find (folder, name) == nullptr)
        return false;
    const Descriptor dir (openFolder (folder));
    bool removed = false;
    for (const auto& [fileName, entry] : sorted)
        if (entry->name == name && ::unlinkat (dir.fd, fileName->c_str(), 0) == 0)
            removed = true;
    return removed;
}

} // namespace marrow
