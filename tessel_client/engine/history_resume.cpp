#include "tessel_client/engine/history_resume.hpp"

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

}  // namespace

std::optional<std::string> resume_anchor(const MessageLog& log, std::optional<std::uint64_t> link_ended_ms) {
    for (auto it = log.messages.rbegin(); it != log.messages.rend(); ++it) {
        if (auto msgid = it->msgid()) {
            if (auto anchor = msgid_anchor(*msgid)) return anchor;
        }
    }
    if (!link_ended_ms) return std::nullopt;
    return "timestamp=" + format_server_time(*link_ended_ms);
}

std::uint64_t resume_page_size(std::optional<std::uint32_t> server_limit) {
    // 0 is no limit.
    return server_limit && *server_limit > 0 && *server_limit < kResumePageSize ? *server_limit : kResumePageSize;
}

std::optional<std::string> next_page_anchor(const ResumePage& page, const ResumeFetch& fetch, std::uint64_t retention) {
    if (page.items < fetch.limit || fetch.brought >= retention || !page.newest_msgid) return std::nullopt;
    return msgid_anchor(*page.newest_msgid);
}

}  // namespace tessel
