#pragma once
// Who holds the service's connection slots. Each source (see
// connection_source) has a share of them; when every slot is taken, a new
// connection takes the slot of one that is only waiting (idle between
// requests, or a request still arriving), the heaviest source's longest
// waiting first. Only connections whose request is being answered are never
// dropped. Pure bookkeeping: the server closes what this names.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace cn::service {

class ConnectionTable {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    ConnectionTable(std::size_t total, std::size_t per_source) : total_(total), per_source_(per_source) {}

    struct Admission {
        // Empty: refused (the source's share is spent, or every slot is busy).
        std::optional<Id> id;
        // A waiting connection whose slot the new one took: close it.
        std::optional<Id> dropped;
    };
    // A new connection starts waiting (its first request has yet to arrive).
    Admission admit(const std::string& source, Clock::time_point now);
    // Busy while a request is being answered; waiting otherwise.
    void set_busy(Id id, bool busy, Clock::time_point now);
    // Gone; an id already dropped or unknown is ignored.
    void remove(Id id);

    std::size_t size() const { return slots_.size(); }
    std::size_t held_by(const std::string& source) const;

private:
    struct Slot {
        std::string source;
        bool busy = false;
        Clock::time_point since;
    };
    std::optional<Id> pick_waiting() const;

    std::size_t total_;
    std::size_t per_source_;
    Id next_ = 1;
    std::map<Id, Slot> slots_;
    std::unordered_map<std::string, std::size_t> per_source_count_;
};

}  // namespace cn::service
