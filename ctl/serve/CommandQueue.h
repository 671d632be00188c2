#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace velkast::ctl::serve {

// Commands wait here, run one at a time in arrival order. Bounded, so that a flood of messages
// never grows the program: the overflow is refused at once.
template <typename T> class CommandQueue {
public:
    static constexpr std::size_t capacity = 32;

    // False, and nothing kept, when the queue is full.
    bool push(T command)
    {
        if (waiting_.size() >= capacity)
            return false;
        waiting_.push_back(std::move(command));
        return true;
    }

    std::optional<T> pop()
    {
        if (waiting_.empty())
            return std::nullopt;
        T command = std::move(waiting_.front());
        waiting_.pop_front();
        return command;
    }

    std::size_t size() const { return waiting_.size(); }

    // Each waiting command, oldest first, for a look or a change in place.
    template <typename Visit> void forEach(Visit visit)
    {
        for (T& command : waiting_)
            visit(command);
    }

    // Takes out every waiting command that `drop` holds for, in order.
    template <typename Drop> std::deque<T> takeIf(Drop drop)
    {
        std::deque<T> taken;
        for (auto at = waiting_.begin(); at != waiting_.end();) {
            if (drop(*at)) {
                taken.push_back(std::move(*at));
                at = waiting_.erase(at);
            } else {
                ++at;
            }
        }
        return taken;
    }

private:
    std::deque<T> waiting_;
};

} // namespace velkast::ctl::serve
