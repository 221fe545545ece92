#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ndsp
{
// Hands immutable objects to the audio thread. The audio side never locks,
// allocates or drops a last reference: it brackets each processing call with
// two epoch bumps, and superseded boxes are freed on the publishing side once
// the call that might have read them has ended.
class RtPublisher
{
public:
    struct Retired
    {
        virtual ~Retired() = default;
        uint64_t stamp = 0;
    };

    template <typename T>
    struct RetiredHolder final : Retired
    {
        ~RetiredHolder() override { delete held; }
        std::shared_ptr<const T>* held = nullptr;
    };

    RtPublisher() = default;
    RtPublisher (const RtPublisher&) = delete;
    RtPublisher& operator= (const RtPublisher&) = delete;

    ~RtPublisher()
    {
        while (! retained.empty())
            retained.pop_back();
        while (! retired.empty())
            retired.pop_back();
    }

    // Keeps a reference to an object the audio thread reaches indirectly, so
    // the audio thread never holds its last reference.
    void retain (std::shared_ptr<const void> object)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        retainLocked (std::move (object));
    }

    // From the owner's timer: frees what no running call can still use.
    void collect()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        collectLocked();
    }

    // Caller holds the mutex.
    void collectLocked()
    {
        const auto now = epoch.load();
        const bool callRunning = (now & 1u) != 0;

        std::erase_if (retired, [&] (const std::unique_ptr<Retired>& r)
                       { return ! (callRunning && r->stamp == now); });

        std::erase_if (retained, [] (const std::shared_ptr<const void>& p)
                       { return p == nullptr || p.use_count() == 1; });
    }

    // Audio thread: call on entry to and exit from every processing call.
    void beginProcess() noexcept { epoch.fetch_add (1); }
    void endProcess() noexcept { epoch.fetch_add (1); }

    uint64_t currentEpoch() const noexcept { return epoch.load(); }
    size_t numRetired() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return retired.size();
    }
    size_t numRetained() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return retained.size();
    }

    // Brackets a processing call; the slot copies taken inside must be
    // destroyed before this scope ends (declare the scope first).
    class ProcessScope
    {
    public:
        explicit ProcessScope (RtPublisher& p) noexcept : publisher (p) { publisher.beginProcess(); }
        ~ProcessScope() { publisher.endProcess(); }
        ProcessScope (const ProcessScope&) = delete;
        ProcessScope& operator= (const ProcessScope&) = delete;

    private:
        RtPublisher& publisher;
    };

private:
    template <typename T>
    friend class RtSlot;

    void retainLocked (std::shared_ptr<const void> object)
    {
        if (object == nullptr)
            return;
        for (const auto& r : retained)
            if (r == object)
                return;
        retained.push_back (std::move (object));
    }

    std::atomic<uint64_t> epoch { 0 };
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Retired>> retired;
    std::vector<std::shared_ptr<const void>> retained;
};

template <typename T>
class RtSlot
{
public:
    using Box = std::shared_ptr<const T>;

    explicit RtSlot (RtPublisher& owner, std::shared_ptr<const T> initial = {})
        : publisher (&owner), initialBox (new Box (std::move (initial))), currentBox (initialBox)
    {
    }

    RtSlot (const RtSlot&) = delete;
    RtSlot& operator= (const RtSlot&) = delete;

    ~RtSlot()
    {
        auto* current = currentBox.load();
        if (current != initialBox)
            delete current;
        delete initialBox;
    }

    // Message or worker thread only.
    void publish (std::shared_ptr<const T> value)
    {
        const std::lock_guard<std::mutex> lock (publisher->mutex);

        publisher->retainLocked (value);

        // Everything that can fail is allocated before the exchange, so a
        // failure leaves the slot untouched and never frees a box in use.
        auto newBox = std::make_unique<Box> (std::move (value));
        auto holder = std::make_unique<RtPublisher::RetiredHolder<T>>();
        publisher->retired.reserve (publisher->retired.size() + 1);

        auto* old = currentBox.exchange (newBox.release());
        version.fetch_add (1);

        if (old == initialBox)
        {
            publisher->collectLocked();
            return;
        }

        holder->stamp = publisher->epoch.load();
        holder->held = old;
        publisher->retired.push_back (std::move (holder));
        publisher->collectLocked();
    }

    // Audio thread, inside a processing call: a copy valid for that call.
    Box read() const noexcept { return *currentBox.load(); }

    // Message or worker thread (state writer, offline render): a copy taken
    // under the publisher's mutex, so no publish or collect frees the box
    // while it is copied. Never on the audio thread.
    Box current() const
    {
        const std::lock_guard<std::mutex> lock (publisher->mutex);
        return *currentBox.load();
    }

    uint64_t getVersion() const noexcept { return version.load(); }

private:
    RtPublisher* publisher;
    Box* initialBox;
    std::atomic<Box*> currentBox;
    std::atomic<uint64_t> version { 0 };
};
} // namespace ndsp
