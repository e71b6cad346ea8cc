#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace marrow::testing
{

// Ends the whole test process with a message when a case has not finished within its limit, so a case
// that hangs fails the run instead of stalling it. Not a timing check: the limits are minutes, far
// beyond what any case needs when it works.
class Watchdog
{
public:
    Watchdog (std::string what, std::chrono::seconds limit)
        : name (std::move (what)),
          guard (
              [this, limit]
              {
                  std::unique_lock lock (mutex);
                  if (! woken.wait_for (lock, limit, [this] { return done; }))
                  {
                      std::fprintf (stderr, "watchdog: \"%s\" did not finish within %lld s\n", name.c_str(),
                                    (long long) limit.count());
                      std::fflush (stderr);
                      std::_Exit (124);
                  }
              })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard lock (mutex);
            done = true;
        }
        woken.notify_all();
        guard.join();
    }

private:
    std::string name;
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    std::thread guard;
};

} // namespace marrow::testing
