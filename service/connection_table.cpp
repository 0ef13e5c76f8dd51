#include "connection_table.h"

namespace cn::service {

ConnectionTable::Admission ConnectionTable::admit(const std::string& source, Clock::time_point now) {
    Admission a;
    if (held_by(source) >= per_source_) return a;
    if (slots_.size() >= total_) {
        a.dropped = pick_waiting();
        if (!a.dropped) return a;
        remove(*a.dropped);
    }
    a.id = next_++;
    slots_.emplace(*a.id, Slot{source, false, now});
    ++per_source_count_[source];
    return a;
}

void ConnectionTable::set_busy(Id id, bool busy, Clock::time_point now) {
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    it->second.busy = busy;
    it->second.since = now;
}

void ConnectionTable::remove(Id id) {
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    auto count = per_source_count_.find(it->second.source);
    if (--count->second == 0) per_source_count_.erase(count);
    slots_.erase(it);
}

std::size_t ConnectionTable::held_by(const std::string& source) const {
    auto it = per_source_count_.find(source);
    return it == per_source_count_.end() ? 0 : it->second;
}

// The heaviest source loses first, so one that floods the service pays for
// it; within it the connection that has waited longest.
std::optional<ConnectionTable::Id> ConnectionTable::pick_waiting() const {
    std::optional<Id> best;
    std::size_t best_load = 0;
    Clock::time_point best_since{};
    for (const auto& [id, slot] : slots_) {
        if (slot.busy) continue;
        std::size_t load = held_by(slot.source);
        if (!best || load > best_load || (load == best_load && slot.since < best_since)) {
            best = id;
            best_load = load;
            best_since = slot.since;
        }
    }
    return best;
}

}  // namespace cn::service
