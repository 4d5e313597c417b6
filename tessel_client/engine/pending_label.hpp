// A labelled request still waiting for its answer.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tessel {

inline constexpr std::uint64_t kLabelAnswerMs = 30000;
// The deadline of a request no clock can time out: its line has not gone out yet, or its
// answer is worth waiting for however long the server takes (a resume page).
inline constexpr std::uint64_t kNeverDue = std::numeric_limits<std::uint64_t>::max();

struct PendingLabel {
    std::string command;               // command word as sent
    std::optional<std::string> batch;  // the labelled BATCH answering it, once open
    std::uint64_t deadline = 0;
    // The engine's own request (a resume page): nothing of it reaches the host, and it waits
    // for its answer as long as its link lasts.
    bool own = false;

    bool operator==(const PendingLabel&) const = default;
};

}  // namespace tessel
