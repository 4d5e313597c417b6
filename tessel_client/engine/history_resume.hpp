// The history the resume burst asks for once registered again: where each channel's request
// starts, and the pages that continue it while they come back full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessel {

class MessageLog;

// Messages asked for per page; a page that brings as many may have left more behind.
inline constexpr std::uint64_t kResumePageSize = 100;

// One channel's resume, from its first page to its last.
struct ResumeFetch {
    std::uint64_t brought = 0;  // items its pages held so far
    bool asked = true;          // a page is asked and no history batch for it has opened yet

    bool operator==(const ResumeFetch&) const = default;
};

// What an open history batch that answers the resume's request holds.
struct ResumePage {
    std::string channel_key;                  // the channel's folded name
    std::uint64_t items = 0;                  // its messages and the batches inside it
    std::optional<std::string> newest_msgid;  // of the last of them that carried one

    bool operator==(const ResumePage&) const = default;
};

// Where a channel's first page starts ("msgid=..." or "timestamp=..."): after the newest
// message of its log whose msgid can stand in the line, else after the Unix time the last link
// ended. Nothing when neither is known: a clock never set would ask for the oldest history.
std::optional<std::string> resume_anchor(const MessageLog& log, std::optional<std::uint64_t> link_ended_ms);

// Where the page after `page` starts: after its newest msgid, only when it came back full and
// the pages so far (`brought`, this one included) hold fewer messages than the log keeps.
std::optional<std::string> next_page_anchor(const ResumePage& page, std::uint64_t brought, std::uint64_t retention);

}  // namespace tessel
