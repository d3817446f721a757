/*
 * Follows nextCursor from page to page and gathers one list member into a single array, keeping
 * all its state in the coroutine's own locals.
 */
#include "mcp/McpPaging.h"

#include <set>
#include <string>

namespace corvanta::mcp {

QCoro::Task<std::optional<Json>> collectPages(const McpMethod &method, PageFetcher fetch, PageLimits limits, PagingWanted wanted)
{
    const std::string listKey(method.listMember);
    Json items = Json::array();
    std::optional<std::string> cursor;
    std::set<std::string> sentCursors;
    for (std::size_t pages = 1;; ++pages) {
        std::optional<Json> params;
        if (cursor)
            params = Json{{"cursor", *cursor}};
        auto task = fetch(std::move(params));
        Json page = co_await task;
        // Asked after the wait, since a newer run may have started meanwhile; an empty function
        // means the run is wanted.
        if (wanted && !wanted())
            co_return std::nullopt;
        const std::size_t before = items.size();
        if (Json *list = page.is_object() && page.contains(listKey) ? &page[listKey] : nullptr; list && list->is_array())
            for (Json &item : *list)
                items.push_back(std::move(item));
        const auto next = stringMember(page, "nextCursor");
        // Checked after appending: with a limit of 100 items and pages of 60, the run ends with
        // 120.
        if (!next || next->empty() || items.size() >= limits.items || pages >= limits.pages)
            break;
        if (items.size() == before)
            break;
        // Recorded before the test below, so a page that hands back the very cursor that fetched
        // it ends the run.
        if (cursor)
            sentCursors.insert(*cursor);
        if (sentCursors.count(*next))
            break;
        cursor = *next;
    }
    co_return items;
}

} // namespace corvanta::mcp
