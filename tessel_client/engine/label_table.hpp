// The labelled requests waiting for their answers, found by the label text a server sends back.
//
// Strategy: a label is "l" and the counter, so the table is keyed by the number, and each new
// request lands at its end, in both the key order and (as its deadline is the latest) the
// order of falling due. Keyed by the text, "l10" would sort before "l9" and nearly every
// insert would search the tree with text compares. A server's label text is read back as a
// number only when it is written exactly as the engine writes labels. Requests that fall due
// together still come out in the order of their label text, as they always have.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessel_client/engine/deadline_map.hpp"
#include "tessel_client/engine/pending_label.hpp"

namespace tessel {

class LabelTable {
    using Requests = DeadlineMap<std::uint64_t, PendingLabel>;

public:
    using const_iterator = Requests::const_iterator;

    static std::string label_of(std::uint64_t number) { return "l" + std::to_string(number); }
    // The number of a label the engine could have written: "l", then decimal digits without a
    // leading zero; nothing for any other text.
    static std::optional<std::uint64_t> number_of(std::string_view label) {
        if (label.size() < 2 || label[0] != 'l' || label[1] == '0') return std::nullopt;
        std::uint64_t number = 0;
        const char* end = label.data() + label.size();
        const auto [stop, error] = std::from_chars(label.data() + 1, end, number);
        if (error != std::errc() || stop != end) return std::nullopt;
        return number;
    }

    const_iterator begin() const { return requests_.begin(); }
    const_iterator end() const { return requests_.end(); }
    std::size_t size() const { return requests_.size(); }
    bool empty() const { return requests_.empty(); }

    const_iterator find(std::string_view label) const {
        const std::optional<std::uint64_t> number = number_of(label);
        return number ? requests_.find(*number) : requests_.end();
    }
    bool contains(std::string_view label) const { return find(label) != end(); }
    std::size_t count(std::string_view label) const { return contains(label) ? 1 : 0; }
    const PendingLabel& at(std::string_view label) const {
        const std::optional<std::uint64_t> number = number_of(label);
        return requests_.at(number.value_or(0));  // no request is numbered 0
    }

    // Stores a request under a number above every one given before.
    void add(std::uint64_t number, PendingLabel request) {
        requests_.emplace_hint(requests_.end(), number, std::move(request));
    }
    template <class Change>
    void update(const_iterator at, Change&& change) {
        requests_.update(at, std::forward<Change>(change));
    }
    const_iterator erase(const_iterator at) { return requests_.erase(at); }

    // Takes out every request whose deadline is not later than `now`, with its label: by
    // deadline, equal deadlines in the byte order of their labels ("l10" before "l9").
    std::vector<std::pair<std::string, PendingLabel>> take_due(std::uint64_t now) {
        std::vector<std::pair<std::string, PendingLabel>> due;
        for (auto& [number, request] : requests_.take_due(now)) due.emplace_back(label_of(number), std::move(request));
        std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
            if (a.second.deadline != b.second.deadline) return a.second.deadline < b.second.deadline;
            return a.first < b.first;
        });
        return due;
    }

    friend bool operator==(const LabelTable&, const LabelTable&) = default;

private:
    Requests requests_;
};

}  // namespace tessel
