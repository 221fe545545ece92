#pragma once

// Special files for tests of file readers: FIFOs and links, and a guard that
// turns a reader stuck on a FIFO into a late return the test can fail on,
// instead of a test that hangs.
#include <juce_core/juce_core.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport
{
inline juce::File makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

inline juce::File makeLink (const juce::File& link, const juce::String& target)
{
    link.getParentDirectory().createDirectory();
    juce::File (target).createSymbolicLink (link, true);
    return link;
}

// From `afterMs` on, until destroyed, opens each FIFO for writing and closes
// it again every 50 ms: a reader blocked opening one returns with end of file.
class FifoUnblocker
{
public:
    FifoUnblocker (std::vector<juce::File> fifosToWatch, int afterMs)
        : fifos (std::move (fifosToWatch)),
          thread ([this, afterMs]
          {
              const auto start = juce::Time::getMillisecondCounter();
              while (! stop)
              {
                  if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) afterMs)
                      for (const auto& f : fifos)
                          if (const int fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                              ::close (fd);
                  std::this_thread::sleep_for (std::chrono::milliseconds (50));
              }
          })
    {
    }

    ~FifoUnblocker()
    {
        stop = true;
        thread.join();
    }

private:
    std::vector<juce::File> fifos;
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace testsupport
