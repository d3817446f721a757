#pragma once

#include <cstdint>
#include <memory>

namespace corvanta::ui {

// "Only the latest request counts": each request started takes a ticket, and an answer is used
// only while its ticket is current. Starting another request, or dropping the running one,
// makes every earlier ticket stale. When the owner (and with it this member) is gone, no ticket
// is current either, so a current ticket also means the owner still exists.
class LatestRequest
{
public:
    LatestRequest() = default;
    LatestRequest(const LatestRequest &) = delete;
    LatestRequest &operator=(const LatestRequest &) = delete;

    class Ticket
    {
    public:
        Ticket() = default; // never current
        bool current() const
        {
            const auto latest = m_latest.lock();
            return latest && *latest == m_number;
        }

    private:
        friend class LatestRequest;
        explicit Ticket(const std::shared_ptr<std::uint64_t> &latest) : m_latest(latest), m_number(*latest) { }

        std::weak_ptr<const std::uint64_t> m_latest;
        std::uint64_t m_number = 0;
    };

    // A new ticket; the ones handed out before are stale from now on.
    Ticket start()
    {
        ++*m_latest;
        return Ticket(m_latest);
    }
    // The ticket of the latest start, for work that belongs to it without replacing it.
    Ticket latest() const { return Ticket(m_latest); }
    // Whatever is still on its way is dropped.
    void drop() { ++*m_latest; }

private:
    std::shared_ptr<std::uint64_t> m_latest = std::make_shared<std::uint64_t>(0);
};

} // namespace corvanta::ui
