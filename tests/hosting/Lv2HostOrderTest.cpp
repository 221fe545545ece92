// The LV2 client driven port by port, in the orders real hosts use, with no
// host library of its own in between: a host writes control ports after
// instantiating (a new track, or a session's saved port values, as Ardour
// does before it restores the plug-in's state), restores a state through
// lilv with its port values set after the plug-in's own state (jalv, and
// JUCE's host) or without them (a state older than the ports), activates and
// runs, and reads the latency port after the run. The values the plug-in
// holds, and the latency it reports, must be those the host meant.
#include "Lv2Values.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); } };

private:
    std::vector<std::string> uris;
};

// One instance of the bundle's plug-in and the buffers a host connects to it.
class PortHost
{
public:
    explicit PortHost (const juce::File& bundle)
    {
        const auto path = juce::File::addTrailingSeparator (bundle.getFullPathName());
        auto* bundleUri = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
        lilv_world_load_bundle (world, bundleUri);
        const auto* all = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, i, all)
            if (lilv_node_equals (lilv_plugin_get_bundle_uri (lilv_plugins_get (all, i)), bundleUri))
                plugin = lilv_plugins_get (all, i);
        lilv_node_free (bundleUri);
        if (plugin == nullptr)
            return;

        blockLength = blockSize;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        instance = lilv_plugin_instantiate (plugin, fs, features);
        if (instance == nullptr)
            return;

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.assign (numPorts, 0.0f);
        audio.assign (numPorts, std::vector<float> ((size_t) blockSize, 0.0f));
        atoms.assign (numPorts, std::vector<uint64_t> (8192, 0));
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            if (lilv_port_is_a (plugin, port, controlClass))
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                controls[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                symbols[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = i;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, audioClass))
            {
                lilv_instance_connect_port (instance, i, audio[i].data());
            }
            else
            {
                atomInputs[i] = lilv_port_is_a (plugin, port, inputClass);
                lilv_instance_connect_port (instance, i, atoms[i].data());
            }
        }
        for (auto* node : { audioClass, controlClass, inputClass })
            lilv_node_free (node);
    }

    ~PortHost()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    bool isValid() const { return instance != nullptr; }

    void write (const juce::String& symbol, float value) { controls.at (symbols.at (symbol)) = value; }
    float read (const juce::String& symbol) const { return controls.at (symbols.at (symbol)); }

    // A parameter port the host shows and saves: every control port but the
    // host's own (latency, free-wheeling, enabled).
    bool isParameterPort (const juce::String& symbol) const
    {
        return symbols.count (symbol) == 1 && symbol != "latency" && symbol != "freeWheeling" && symbol != "enabled";
    }

    void activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    // One block of silence, with empty event sequences in and room for the
    // plug-in's out.
    void run()
    {
        for (auto& [index, isInput] : atomInputs)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[index].data());
            sequence->atom.type = urids.map (LV2_ATOM__Sequence);
            sequence->atom.size = isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body)
                                          : (uint32_t) (atoms[index].size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            sequence->body = { 0, 0 };
        }
        for (auto& buffer : audio)
            std::fill (buffer.begin(), buffer.end(), 0.0f);
        lilv_instance_run (instance, (uint32_t) blockSize);
    }

    // As lilv restores a state: the plug-in's own state first, then (when
    // asked for) each port value the state holds.
    bool restore (const juce::String& stateText, bool setPortValues)
    {
        auto* state = lilv_state_new_from_string (world, &urids.mapFeature, stateText.toRawUTF8());
        if (state == nullptr)
            return false;
        const LilvSetPortValueFunc setValue = [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t) {
            if (size == sizeof (float))
                static_cast<PortHost*> (self)->write (symbol, *static_cast<const float*> (value));
        };
        lilv_state_restore (state, instance, setPortValues ? setValue : nullptr, this, 0, features);
        lilv_state_free (state);
        return true;
    }

    // What a host saves: the plug-in's own state and the ports' values.
    juce::String save()
    {
        const LilvGetPortValueFunc getValue = [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void* {
            auto& host = *static_cast<PortHost*> (self);
            if (! host.isParameterPort (symbol))
                return nullptr;
            *size = sizeof (float);
            *type = host.urids.map (LV2_ATOM__Float);
            return &host.controls[host.symbols.at (symbol)];
        };
        auto* state = lilv_state_new_from_instance (plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                    getValue, this, 0, features);
        if (state == nullptr)
            return {};
        auto* text = lilv_state_to_string (world, &urids.mapFeature, &urids.unmapFeature, state, "urn:quorvi:test-state", nullptr);
        const auto result = juce::String::fromUTF8 (text);
        lilv_free (text);
        lilv_state_free (state);
        return result;
    }

private:
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    UridMap urids;
    int32_t blockLength = blockSize;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<std::vector<uint64_t>> atoms;
    std::map<uint32_t, bool> atomInputs;
    std::map<juce::String, uint32_t> symbols;
    bool active = false;
};

juce::File ombrelLv2()
{
    for (const auto& b : hosting::bundlesOf ("Ombrel"))
        if (b.format == "LV2")
            return b.file;
    return {};
}

// Ombrel's settings that move its latency, and what they give at 48 kHz.
struct Settings
{
    float hq, live;
    int latency;
};
constexpr Settings studio { 1.0f, 0.0f, 2672 }, liveEco { 0.0f, 1.0f, 704 }, eco { 0.0f, 0.0f, 2611 };

void write (PortHost& host, const Settings& s)
{
    host.write ("hq", s.hq);
    host.write ("live", s.live);
}

// A state a host saved with the given settings, after running.
juce::String savedState (const Settings& s)
{
    PortHost host (ombrelLv2());
    EXPECT_TRUE (host.isValid());
    if (! host.isValid())
        return {};
    write (host, s);
    host.write ("formant", 61.0f);
    host.activate();
    host.run();
    return host.save();
}

struct Order
{
    const char* name;
    // What the host does between instantiating and activating.
    std::function<void (PortHost&, const juce::String& state)> beforeActivating;
};

// Each order restores the state saved with liveEco; the plug-in must hold the
// state's values, and report their latency after its first block.
const std::vector<Order> orders {
    { "jalv: the state, then its port values", [] (PortHost& h, const juce::String& s) { EXPECT_TRUE (h.restore (s, true)); } },
    { "Ardour: the session's port values, then the state",
      [] (PortHost& h, const juce::String& s) {
          for (const auto& [symbol, value] : hosting::portValuesIn (s))
              h.write (symbol, (float) value);
          EXPECT_TRUE (h.restore (s, false));
      } },
    { "a state without port values over the ports' defaults",
      [] (PortHost& h, const juce::String& s) { EXPECT_TRUE (h.restore (hosting::withoutPortValues (s), false)); } },
    { "a state without port values over ports the host wrote before",
      [] (PortHost& h, const juce::String& s) {
          write (h, studio);
          h.write ("formant", 40.0f);
          EXPECT_TRUE (h.restore (hosting::withoutPortValues (s), false));
      } },
    { "the state with its port values over ports the host wrote before",
      [] (PortHost& h, const juce::String& s) {
          write (h, studio);
          EXPECT_TRUE (h.restore (s, true));
      } },
};

TEST (Lv2HostOrder, PortsWrittenBeforeActivatingAreWhatTheFirstBlockRunsAndReports)
{
    ASSERT_TRUE (ombrelLv2().isDirectory());
    for (const auto& s : { liveEco, eco, studio })
    {
        PortHost host (ombrelLv2());
        ASSERT_TRUE (host.isValid());
        write (host, s);
        host.activate();
        host.run();
        EXPECT_EQ ((int) host.read ("latency"), s.latency) << "hq " << s.hq << ", live " << s.live;
        const auto held = hosting::pluginValuesIn (host.save());
        EXPECT_EQ (held.at ("hq"), s.hq);
        EXPECT_EQ (held.at ("live"), s.live);
    }
}

TEST (Lv2HostOrder, ARestoredStateHoldsInEveryOrderAndLaterWritesStillCount)
{
    ASSERT_TRUE (ombrelLv2().isDirectory());
    const auto state = savedState (liveEco);
    const auto expected = hosting::pluginValuesIn (state);
    ASSERT_FALSE (expected.empty());
    ASSERT_EQ (expected.at ("live"), 1.0);
    ASSERT_EQ (expected.at ("formant"), 61.0);

    for (const auto& order : orders)
    {
        PortHost host (ombrelLv2());
        ASSERT_TRUE (host.isValid());
        order.beforeActivating (host, state);
        host.activate();
        host.run();
        EXPECT_EQ ((int) host.read ("latency"), liveEco.latency) << order.name;
        EXPECT_EQ (hosting::pluginValuesIn (host.save()), expected) << order.name;

        // Automation: a port the host changes now drives the plug-in.
        const auto live = 1.0f - host.read ("live");
        host.write ("live", live);
        host.write ("formant", 70.0f);
        host.run();
        EXPECT_EQ ((int) host.read ("latency"), live > 0.5f ? liveEco.latency : eco.latency) << order.name;
        const auto after = hosting::pluginValuesIn (host.save());
        EXPECT_EQ (after.at ("live"), live) << order.name;
        EXPECT_EQ (after.at ("formant"), 70.0) << order.name;
        EXPECT_EQ (after.at ("hq"), 0.0) << order.name;
    }
}
} // namespace
