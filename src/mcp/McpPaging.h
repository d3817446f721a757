#pragma once

#include "core/Json.h"
#include "mcp/McpMethods.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>

namespace corvanta::mcp {

struct PageLimits
{
    // Fetching stops after the first page that brings the collection to this many items;
    // every item of the pages fetched stays.
    std::size_t items = std::numeric_limits<std::size_t>::max();
    std::size_t pages = std::numeric_limits<std::size_t>::max();
};

// Sends one page request: params are absent for the first page, else {cursor}.
using PageFetcher = std::function<QCoro::Task<Json>(std::optional<Json> params)>;
// Asked after each page; false abandons the run (a newer one replaced it).
using PagingWanted = std::function<bool()>;

// Collects the list member of `method` over its pages. Besides the limits, a page without a
// non-empty nextCursor ends the run, and so does one that adds nothing or hands back a cursor
// already sent (a server could otherwise keep a run going for ever). Yields the items, or
// nothing when abandoned; the first failing page fails the run.
QCoro::Task<std::optional<Json>> collectPages(const McpMethod &method, PageFetcher fetch, PageLimits limits = {}, PagingWanted wanted = {});

} // namespace corvanta::mcp
