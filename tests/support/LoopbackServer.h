#pragma once

// An HTTP server on 127.0.0.1 for tests of downloads: Python's http.server
// over one folder (missing paths answer 404), on a port the system picks.
#include <juce_core/juce_core.h>

namespace testsupport
{
class LoopbackServer
{
public:
    explicit LoopbackServer (const juce::File& folder)
    {
        if (! process.start ({ "/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                               folder.getFullPathName() },
                             juce::ChildProcess::wantStdOut))
            return;
        // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
        // Read a byte at a time: a larger read waits for that many bytes.
        juce::String said;
        char c = 0;
        while (! said.endsWithChar ('\n') && process.readProcessOutput (&c, 1) == 1)
            said += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        port = said.fromFirstOccurrenceOf (" port ", false, false).getIntValue();
    }

    ~LoopbackServer() { process.kill(); }

    bool isRunning() const { return port > 0; }
    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + path; }

private:
    juce::ChildProcess process;
    int port = 0;
};
} // namespace testsupport
