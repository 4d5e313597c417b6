// The history the resume burst asks for once registered again: where each channel's request
// starts, which answers are its pages, and the pages that continue it while they come back full.
//
// Strategy: the point up to which a channel's history is known whole is kept across links
// while a resume of it is outstanding: the anchor it started from, then the end of each page
// that closed (pages run forward from the anchor, so they are contiguous). Live lines never
// move it, and no clock does: a server that paces its clients may answer a minute late, and a
// link that ends first leaves the next to ask from the same point. A channel with no point
// kept was whole on the link that last heard it, and starts after the newest msgid of its log,
// else from that link's last server time. A page is only the answer to the resume's own
// request: told by its label where the link labels requests, else by its place in line, as a
// server answers requests in the order it read them. A full page goes on from where it ends,
// whatever its items were (events, or messages heard live meanwhile, store nothing new).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

class MessageLog;

// Messages asked for per page, fewer when the server gives fewer (its CHATHISTORY token); a
// page that brings as many as asked may have left more behind.
inline constexpr std::uint64_t kResumePageSize = 100;
std::uint64_t resume_page_size(std::optional<std::uint32_t> server_limit);

// One channel's resume on the current link, from its first page to its last.
struct ResumeFetch {
    std::string after;                 // the anchor of the page asked last
    std::optional<std::string> label;  // that request's label, where the link labels requests
    std::uint64_t limit = kResumePageSize;  // the messages it asked for
    bool answered = false;             // a history batch answering it has opened

    bool operator==(const ResumeFetch&) const = default;
};

// What an open history batch that answers the resume's request holds.
struct ResumePage {
    std::string channel_key;                  // the channel's folded name
    std::uint64_t items = 0;                  // its messages, events and the batches inside it
    std::optional<std::string> newest_msgid;  // of the last of them that carried one

    bool operator==(const ResumePage&) const = default;
};

// A CHATHISTORY request taken without a label, whose answer is known by its place in line.
struct HistoryRequest {
    std::string subcommand;  // its first parameter, folded, in upper case: "AFTER", "TARGETS"...
    std::string target;      // folded; empty for TARGETS, which names none
    bool resume = false;     // the resume's own

    bool operator==(const HistoryRequest&) const = default;
};

// Where a channel with no point kept starts ("msgid=..." or "timestamp=..."): after the newest
// message of its log whose msgid can stand in the line, else from a millisecond before the
// server time `heard_ms` last heard on the link that had it whole (a message of that very
// millisecond may not have reached us). Nothing when neither is known: a clock never set would
// ask for the oldest history.
std::optional<std::string> resume_anchor(const MessageLog& log, std::optional<std::uint64_t> heard_ms);

// The anchors a channel's resume asked after on one link: none is asked twice there.
using AskedAnchors = std::set<std::string, std::less<>>;

// Where the page after `page` starts: after its newest msgid, only when it came back full (as
// many items as `fetch` asked for) and ends somewhere not `asked` after on this link (its own
// anchor is), so no request goes out twice there and a server that repeats a page ends it.
// Nothing when the resume is over.
std::optional<std::string> next_page_anchor(const ResumePage& page, const ResumeFetch& fetch,
                                            const AskedAnchors& asked);

// Takes out the oldest request a batch of `batch_type` for `target` (its first parameter, folded)
// answers: a history batch the oldest request for that target, a TARGETS batch the oldest
// TARGETS request.
std::optional<HistoryRequest> take_answered_request(std::deque<HistoryRequest>& requests, std::string_view batch_type,
                                                    std::string_view target);
// Takes out the request a FAIL CHATHISTORY answers, read from its context (`folded_context`,
// its parameters between the code and the text): among the requests of the subcommand its first
// names (all of them, when that is no subcommand), the oldest for a target it names, else the
// oldest. Nothing when no request is of the subcommand it names.
std::optional<HistoryRequest> take_failed_request(std::deque<HistoryRequest>& requests,
                                                  const std::vector<std::string>& folded_context);

}  // namespace tessel
