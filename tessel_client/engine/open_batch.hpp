// A server batch that is open: its members are held until the closing BATCH line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessel_client/engine/history_resume.hpp"
#include "tessel_client/protocol/message.hpp"

namespace tessel {

struct OpenBatch {
    std::string batch_type;
    std::vector<std::string> batch_params;
    std::vector<IrcMessage> held;
    std::optional<std::string> parent;
    std::set<std::string, std::less<>> seen_msgids;
    bool overflowed = false;
    // Model::next_seq when it opened: its members are compared only with the messages stored
    // before, so a replay overlapping the log is stored once and a line it repeats stays twice.
    std::uint64_t opened_seq = 0;
    std::vector<Tag> opening_tags;  // a draft/multiline batch's: they belong to its message
    // The label of the request it answers: its opening line's, else that of the batch it sits
    // in. Whatever a labelled batch holds belongs to that label's request.
    std::optional<std::string> label;
    std::optional<ResumePage> resume_page;  // set for a history batch that answers the resume

    bool operator==(const OpenBatch&) const = default;
};

// Joins the consecutive PRIVMSG (or NOTICE) lines to one target of a draft/multiline batch.
// The first message so made takes the tags of the batch's opening line (its msgid, time and
// client-only tags are there); a tag that line lacks may still come from the message's first line.
std::vector<IrcMessage> join_multiline(std::vector<IrcMessage> held, const std::vector<Tag>& opening_tags = {});

}  // namespace tessel
