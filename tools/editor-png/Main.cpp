// quorvi-editor-png: loads a built VST3 bundle the way a host does, plays the
// degraded demo vocal through it, opens its editor in a window and writes a
// PNG of each view (Simple, Pro) at each requested size. Needs an X display
// (run under xvfb-run with a screen larger than the biggest size). With
// --cycles N it also opens and closes the editor N times first; with --in FILE
// that file plays instead of the vocal. Either plays (looped) while each view
// shows.
// The host transport plays throughout (120 BPM from beat 0), so views that
// follow it (a pitch graph) show a trace; --set ID=VALUE sets a parameter in
// plain units before anything plays (repeatable), e.g. --set graph=1;
// --prop KEY=VALUE writes a property into the plug-in's own state tree through
// the host's state get and set, as a host reopening a project does. Each
// option adds -<ID><VALUE> (letters and digits) to the PNGs' names. The tool
// prints the size each editor ended up at.
#include "tools/common/Speech.h"
#include "tools/render/Host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <iostream>
#include <thread>

namespace
{
constexpr const char* usageText =
    "usage: quorvi-editor-png <bundle.vst3> <output folder> [--size WxH]... [--cycles N] [--in FILE]\n"
    "                         [--set ID=VALUE]... [--prop KEY=VALUE]...\n"
    "       default sizes: 1220x720 1060x640 1700x1000";

int fail (const juce::String& message)
{
    std::cerr << "quorvi-editor-png: " << message << "\n";
    return 1;
}

// "-<id><value>" with letters and digits only: "--prop uiTab=3" gives "-uiTab3".
juce::String nameSuffix (const juce::String& id, const juce::String& value)
{
    return "-" + (id + value).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

// JUCE's VST3 host keeps the component's state as base64 in "IComponent"; a
// JUCE plug-in's component state starts with its own binary XML (magic, size,
// text), which the properties go into. What follows it is kept as it was.
juce::String writeProperties (juce::AudioPluginInstance& plugin,
                              const std::vector<std::pair<juce::String, juce::String>>& props)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText().trim()) || bytes.getSize() <= 8)
        return "the host state holds no component state";
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (data + 4);
    auto tree = juce::AudioProcessor::getXmlFromBinary (data, (int) bytes.getSize());
    if (tree == nullptr || 8 + length > bytes.getSize())
        return "the plug-in's state is no JUCE XML state";
    for (const auto& [key, value] : props)
        tree->setAttribute (key, value);
    juce::MemoryBlock rewritten;
    juce::AudioProcessor::copyXmlToBinary (*tree, rewritten);
    rewritten.append (data + 8 + length, bytes.getSize() - 8 - length);
    component->deleteAllTextElements();
    component->addTextElement (rewritten.toBase64Encoding());
    juce::MemoryBlock newState;
    juce::AudioProcessor::copyXmlToBinary (*head, newState);
    plugin.setStateInformation (newState.getData(), (int) newState.getSize());

    juce::MemoryBlock check;
    plugin.getStateInformation (check);
    if (check.isEmpty())
        return "the plug-in gave no state back";
    return {};
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Plays `audio` (looped) through the plug-in in host blocks at about real
// time while the message loop runs, so meters and traces show it live.
struct Player
{
    juce::AudioPluginInstance& plugin;
    const juce::AudioBuffer<float>& audio;
    quorvi::host::OfflinePlayHead& transport;
    int position = 0;

    void playFor (int milliseconds)
    {
        constexpr int block = 512;
        juce::AudioBuffer<float> buffer (audio.getNumChannels(), block);
        juce::MidiBuffer midi;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
        {
            for (int i = 0; i < block; ++i)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, audio.getSample (ch, position));
                position = (position + 1) % audio.getNumSamples();
            }
            plugin.processBlock (buffer, midi);
            transport.advance (block);
            pump (10);
        }
    }
};

// Reads the window's pixels from the X server, child windows included, so an
// editor embedded from the plug-in's own module is captured too.
juce::Image grab (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return {};
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    const auto id = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, id, &attributes);
    const auto w = attributes.width, h = attributes.height;
    juce::Image image;
    if (auto* x = XGetImage (display, id, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::RGB, w, h, false);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i)
            {
                const auto pixel = XGetPixel (x, i, y);
                image.setPixelAt (i, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                      (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (x);
    }
    XCloseDisplay (display);
    return image;
}

// On a shared X server a window can vanish between a request and its reply
// (other programs' windows, or the plug-in's own while an editor closes).
// Xlib's default handler then ends the process, and the plug-in's framework
// copy puts that default back when it shuts its windowing down, so this
// handler is set again around every window the tool opens.
int reportXError (Display*, XErrorEvent* e)
{
    std::cerr << "ignored X error " << (int) e->error_code << " (request " << (int) e->request_code << ")\n";
    return 0;
}

void tolerateXErrors() { XSetErrorHandler (reportXError); }

// One colour everywhere: nothing was painted into the window.
bool isBlank (const juce::Image& image)
{
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            if (image.getPixelAt (x, y) != first)
                return false;
    return true;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// JUCE 7 only looks up the window-manager atoms, and a bare Xvfb without a
// window manager has not created them: the first window would die with
// BadAtom. Creating them on a connection held open for the whole run (so the
// server does not reset) avoids that.
struct WindowManagerAtoms
{
    WindowManagerAtoms() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                      "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                      "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DIALOG",
                                      "_XEMBED", "_XEMBED_INFO" })
                XInternAtom (display, name, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display;
};
} // namespace

int main (int argc, char* argv[])
{
    const WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI gui;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.size() < 2)
        return fail (usageText);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundle = cwd.getChildFile (args[0]);
    const auto outDir = cwd.getChildFile (args[1]);
    std::vector<juce::Rectangle<int>> sizes;
    int cycles = 0;
    juce::File input;
    std::vector<std::pair<juce::String, juce::String>> sets, props;
    juce::String suffix;
    for (int i = 2; i < args.size(); ++i)
    {
        if (args[i] == "--size" && i + 1 < args.size())
        {
            const auto wh = juce::StringArray::fromTokens (args[++i], "x", "");
            if (wh.size() != 2 || wh[0].getIntValue() <= 0 || wh[1].getIntValue() <= 0)
                return fail ("bad size " + args[i] + "\n" + usageText);
            sizes.emplace_back (0, 0, wh[0].getIntValue(), wh[1].getIntValue());
        }
        else if (args[i] == "--cycles" && i + 1 < args.size())
            cycles = juce::jlimit (0, 10000, args[++i].getIntValue());
        else if (args[i] == "--in" && i + 1 < args.size())
            input = cwd.getChildFile (args[++i]);
        else if (args[i] == "--set" && i + 1 < args.size())
        {
            const auto kv = args[++i];
            if (! kv.contains ("="))
                return fail ("--set needs ID=VALUE\n" + juce::String (usageText));
            sets.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                               kv.fromFirstOccurrenceOf ("=", false, false).trim());
            suffix << nameSuffix (sets.back().first, sets.back().second);
        }
        else if (args[i] == "--prop" && i + 1 < args.size())
        {
            const auto kv = args[++i];
            const auto key = kv.upToFirstOccurrenceOf ("=", false, false).trim();
            if (! kv.contains ("=") || ! juce::XmlElement::isValidXmlName (key))
                return fail ("--prop needs KEY=VALUE with a name that XML allows\n" + juce::String (usageText));
            props.emplace_back (key, kv.fromFirstOccurrenceOf ("=", false, false).trim());
            suffix << nameSuffix (props.back().first, props.back().second);
        }
        else
            return fail ("unknown option " + args[i] + "\n" + usageText);
    }
    if (sizes.empty())
        sizes = { { 0, 0, 1220, 720 }, { 0, 0, 1060, 640 }, { 0, 0, 1700, 1000 } };
    if (! outDir.createDirectory())
        return fail ("cannot create " + outDir.getFullPathName());

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto loaded = quorvi::host::load (bundle, rate, block);
    if (loaded.plugin == nullptr)
        return fail (loaded.error);
    auto& plugin = *loaded.plugin;
    quorvi::host::prepare (plugin, rate, block);
    for (const auto& [id, value] : sets)
    {
        auto* p = quorvi::host::findParameter (plugin, id);
        if (p == nullptr)
            return fail ("the plug-in has no parameter " + id);
        if (! quorvi::host::setPlainValue (*p, value).accepted)
            return fail (id + " takes " + quorvi::host::acceptedValues (*p));
        std::cout << "set " << id << " = " << quorvi::host::valueText (*p) << "\n";
    }
    if (! props.empty())
    {
        if (const auto error = writeProperties (plugin, props); error.isNotEmpty())
            return fail (error);
        for (const auto& [key, value] : props)
            std::cout << "prop " << key << " = " << value << "\n";
    }

    // The meters and the spectrum show what the vocal (or the file) left behind.
    juce::AudioBuffer<float> vocal;
    if (input != juce::File())
    {
        double fileRate = 0.0;
        juce::String error;
        vocal = quorvi::readAudioFile (input, fileRate, error, nullptr, (juce::int64) 256 * 1024 * 1024);
        if (vocal.getNumSamples() == 0)
            return fail (error);
        vocal = quorvi::resample (vocal, fileRate, rate);
    }
    else
        vocal = quorvi::degradedSpeech (rate);
    if (vocal.getNumSamples() == 0)
        vocal.setSize (1, (int) rate * 2);
    const auto length = std::min (vocal.getNumSamples(), (int) (rate * 4.0));
    juce::AudioBuffer<float> audio (std::max (2, plugin.getTotalNumInputChannels()), length);
    audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, vocal, std::min (ch, vocal.getNumChannels() - 1), 0, length);
    const auto source = audio;
    juce::MidiBuffer midi;
    quorvi::host::OfflinePlayHead transport (120.0, true, rate);
    quorvi::host::render (plugin, audio, block, midi, &transport);
    plugin.setPlayHead (&transport);
    Player player { plugin, source, transport };

    if (! plugin.hasEditor())
        return fail (bundle.getFileName() + " has no editor");

    tolerateXErrors();
    {
        // The vocal keeps playing on an audio thread of its own while the
        // editor opens and closes, as in a host.
        std::atomic<bool> playing { cycles > 0 };
        std::thread audioThread ([&] {
            juce::AudioBuffer<float> blockAudio (audio.getNumChannels(), block);
            juce::MidiBuffer noMidi;
            for (int start = 0; playing.load(); start = (start + block) % std::max (1, length - block))
            {
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    blockAudio.copyFrom (ch, 0, vocal, 0, std::min (start, vocal.getNumSamples() - block), block);
                plugin.processBlock (blockAudio, noMidi);
                transport.advance (block);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
        for (int i = 0; i < cycles; ++i)
        {
            {
                quorvi::host::EditorWindow window (plugin.createEditorIfNeeded());
                tolerateXErrors();
                pump (30);
            }
            tolerateXErrors();
        }
        playing = false;
        audioThread.join();
    }
    if (cycles > 0)
        std::cout << "opened and closed the editor " << cycles << " times while audio played\n";

    auto* simple = quorvi::host::findParameter (plugin, "simple");
    const struct
    {
        const char* name;
        float value;
    } views[] = { { "simple", 1.0f }, { "pro", 0.0f } };

    for (const auto& view : views)
    {
        if (simple != nullptr)
        {
            simple->beginChangeGesture();
            simple->setValueNotifyingHost (view.value);
            simple->endChangeGesture();
            // A VST3 host hands parameter changes to the processor with the
            // next block: one block carries the view change to it.
            juce::AudioBuffer<float> oneBlock (audio.getNumChannels(), block);
            oneBlock.clear();
            juce::MidiBuffer noMidi;
            plugin.processBlock (oneBlock, noMidi);
        }
        else if (view.value < 0.5f)
            continue;

        for (const auto& size : sizes)
        {
            quorvi::host::EditorWindow window (plugin.createEditorIfNeeded());
            tolerateXErrors();
            pump (200);
            window.resizeEditor (size.getWidth(), size.getHeight());
            // The meters show what plays now, not the silent block that
            // carried the view change.
            player.playFor (1200);
            const auto image = grab (window);
            if (auto* editor = window.editor.get())
                std::cout << "editor " << size.getWidth() << "x" << size.getHeight() << " -> " << editor->getWidth()
                          << "x" << editor->getHeight() << "\n";
            const auto file = outDir.getChildFile (juce::String (view.name) + suffix + "-" + juce::String (size.getWidth()) + "x"
                                                   + juce::String (size.getHeight()) + ".png");
            if (image.isNull() || ! writePng (image, file))
                return fail ("could not capture " + file.getFileName());
            if (isBlank (image))
                return fail (file.getFileName() + ": the editor painted nothing");
            std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << "\n";
        }
    }
    return 0;
}
