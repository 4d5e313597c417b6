#include "tessel_client/engine/history_resume.hpp"

#include <algorithm>
#include <array>

#include "tessel_client/engine/ascii.hpp"
#include "tessel_client/engine/command_check.hpp"
#include "tessel_client/model/message_log.hpp"
#include "tessel_client/protocol/server_time.hpp"

namespace tessel {

namespace {

// A server's msgid is its own text: one that would split the line is as good as none.
std::optional<std::string> msgid_anchor(std::string_view msgid) {
    std::string anchor = "msgid=" + std::string(msgid);
    if (!fits_middle(anchor)) return std::nullopt;
    return anchor;
}

constexpr std::array<std::string_view, 6> kSubcommands{"AFTER", "AROUND", "BEFORE", "BETWEEN", "LATEST", "TARGETS"};
static_assert(std::is_sorted(kSubcommands.begin(), kSubcommands.end()));

std::optional<HistoryRequest> take(std::deque<HistoryRequest>& requests, std::deque<HistoryRequest>::iterator at) {
    if (at == requests.end()) return std::nullopt;
    HistoryRequest request = std::move(*at);
    requests.erase(at);
    return request;
}

}  // namespace

std::optional<std::string> resume_anchor(const MessageLog& log, std::optional<std::uint64_t> heard_ms) {
    for (auto it = log.messages.rbegin(); it != log.messages.rend(); ++it) {
        if (auto msgid = it->msgid()) {
            if (auto anchor = msgid_anchor(*msgid)) return anchor;
        }
    }
    if (!heard_ms || *heard_ms == 0) return std::nullopt;
    return "timestamp=" + format_server_time(*heard_ms - 1);
}

std::uint64_t resume_page_size(std::optional<std::uint32_t> server_limit) {
    // 0 is no limit.
    return server_limit && *server_limit > 0 && *server_limit < kResumePageSize ? *server_limit : kResumePageSize;
}

std::optional<std::string> next_page_anchor(const ResumePage& page, const ResumeFetch& fetch,
                                            const AskedAnchors& asked) {
    // A short page reached the end of the gap. A full one goes on from its end, though its
    // items were all events or messages the log held: where it ends, not what it stored, says
    // whether it moved.
    if (page.items < fetch.limit || !page.newest_msgid) return std::nullopt;
    std::optional<std::string> after = msgid_anchor(*page.newest_msgid);
    if (!after || asked.contains(*after)) return std::nullopt;
    return after;
}

std::optional<HistoryRequest> take_answered_request(std::deque<HistoryRequest>& requests, std::string_view batch_type,
                                                    std::string_view target) {
    const bool targets = batch_type == "draft/chathistory-targets";
    return take(requests, std::find_if(requests.begin(), requests.end(), [&](const HistoryRequest& r) {
                    return (r.subcommand == "TARGETS") == targets && (targets || r.target == target);
                }));
}

std::optional<HistoryRequest> take_failed_request(std::deque<HistoryRequest>& requests,
                                                  const std::vector<std::string>& folded_context) {
    // A failure names the subcommand it refused first, and the target where it has one: a
    // request of another subcommand (a host's TARGETS beside the resume's AFTER) is not it.
    std::optional<std::string> subcommand;
    if (!folded_context.empty()) {
        std::string word = ascii_uppercase(folded_context.front());
        const bool named = std::binary_search(kSubcommands.begin(), kSubcommands.end(), std::string_view(word)) ||
                           std::any_of(requests.begin(), requests.end(),
                                       [&word](const HistoryRequest& r) { return r.subcommand == word; });
        if (named) subcommand = std::move(word);
    }
    auto candidate = [&subcommand](const HistoryRequest& r) { return !subcommand || r.subcommand == *subcommand; };
    auto named = std::find_if(requests.begin(), requests.end(), [&](const HistoryRequest& r) {
        return candidate(r) && !r.target.empty() &&
               std::find(folded_context.begin(), folded_context.end(), r.target) != folded_context.end();
    });
    if (named == requests.end()) named = std::find_if(requests.begin(), requests.end(), candidate);
    return take(requests, named);
}

}  // namespace tessel
