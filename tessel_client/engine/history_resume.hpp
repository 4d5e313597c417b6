// The history the resume burst asks for once registered again: where each channel's request
// starts, and the pages that continue it while they come back full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessel {

class MessageLog;

// Messages asked for per page, fewer when the server gives fewer (its CHATHISTORY token); a
// page that brings as many as asked may have left more behind.
inline constexpr std::uint64_t kResumePageSize = 100;
std::uint64_t resume_page_size(std::optional<std::uint32_t> server_limit);

// One channel's resume, from its first page to its last.
struct ResumeFetch {
    std::uint64_t limit = kResumePageSize;  // the messages the page asked for
    std::uint64_t brought = 0;              // items its pages held so far
    bool asked = true;                      // a page is asked and no history batch for it has opened yet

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

// Where the page after `page` starts: after its newest msgid, only when it came back full (as
// many items as `fetch` asked for) and the pages so far (this one included) hold fewer messages
// than the log keeps.
std::optional<std::string> next_page_anchor(const ResumePage& page, const ResumeFetch& fetch, std::uint64_t retention);

}  // namespace tessel
