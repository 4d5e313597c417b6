#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tessel_client/engine/deadline_map.hpp"
#include "tessel_client/engine/label_table.hpp"

namespace tessel {
namespace {

// A server echoes our label back as text: only the text we wrote finds the request.
TEST(LabelTable, FindsARequestOnlyByTheLabelAsWritten) {
    LabelTable table;
    table.add(1, PendingLabel{"WHOIS", std::nullopt, 10});
    table.add(12, PendingLabel{"JOIN", std::nullopt, 10});
    table.add(UINT64_MAX, PendingLabel{"PART", std::nullopt, 10});
    struct Case {
        const char* label;
        const char* command;  // of the request it finds, or null
    };
    const Case cases[] = {
        {"l1", "WHOIS"},
        {"l12", "JOIN"},
        {"l18446744073709551615", "PART"},
        {"l01", nullptr},
        {"L1", nullptr},
        {"l", nullptr},
        {"", nullptr},
        {"1", nullptr},
        {"l1 ", nullptr},
        {"l+1", nullptr},
        {"l-1", nullptr},
        {"l0", nullptr},
        {"l2", nullptr},
        {"l18446744073709551616", nullptr},  // one past the largest number
        {"l18446744073709551627", nullptr},  // and one that wraps to 11
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto it = table.find(c.label);
        if (c.command) {
            ASSERT_NE(it, table.end());
            EXPECT_EQ(it->second.command, c.command);
        } else {
            EXPECT_EQ(it, table.end());
            EXPECT_FALSE(table.contains(c.label));
        }
    }
}

// Requests added, answered, given new deadlines and falling due in a random mix, with few
// distinct deadlines so that ties are common, past "l9" and "l99", and a clock that sometimes
// goes back: they fall due exactly as from a map keyed and tie-ordered by the label text.
TEST(LabelTable, FallsDueAsATableKeyedByTheLabelTextWould) {
    std::mt19937 random(7);
    LabelTable table;
    DeadlineMap<std::string, PendingLabel> by_text;
    std::uint64_t counter = 0;
    std::uint64_t now = 100;
    for (int step = 0; step < 20000; ++step) {
        const std::string some = "l" + std::to_string(1 + random() % (counter + 1));
        switch (random() % 6) {
            case 0:
            case 1: {
                ++counter;
                const PendingLabel request{"C" + std::to_string(counter), std::nullopt, now + random() % 4};
                table.add(counter, request);
                by_text.insert_or_assign(LabelTable::label_of(counter), request);
                break;
            }
            case 2:
                if (auto at = table.find(some); at != table.end()) {
                    table.erase(at);
                    by_text.erase(some);
                }
                break;
            case 3: {
                const std::uint64_t deadline = random() % 3 == 0 ? UINT64_MAX : now + random() % 4;
                if (auto at = table.find(some); at != table.end()) {
                    table.update(at, [deadline](PendingLabel& request) { request.deadline = deadline; });
                    by_text.update(by_text.find(some), [deadline](PendingLabel& request) { request.deadline = deadline; });
                }
                break;
            }
            default: {
                now = random() % 10 == 0 ? now - 2 : now + random() % 3;
                std::vector<std::pair<std::string, PendingLabel>> expected = by_text.take_due(now);
                ASSERT_EQ(table.take_due(now), expected) << "step " << step;
            }
        }
        ASSERT_EQ(table.size(), by_text.size()) << "step " << step;
    }
    EXPECT_GT(counter, 1000u);
}

}  // namespace
}  // namespace tessel
