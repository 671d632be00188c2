#include "Simulator.h"

#include "Fail.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace velkast::sim {

namespace {

using namespace std::chrono_literals;

// 19200 baud, 8N1: ten bits per byte.
constexpr auto byteTime = std::chrono::nanoseconds(1'000'000'000 / 1920);
// How often a hung-up master is looked at again to see whether the port was reopened.
constexpr auto reopenCheck = 10ms;
// How long the link stays after the reply it goes away behind: the terminal
// throws away what the client has not read when it goes.
constexpr auto goneGrace = 100ms;
// How long after an answer-back its copy follows with --repeat.
constexpr auto repeatGap = 30ms;

} // namespace

Simulator::Simulator(const Options& options, Terminal terminal, UniqueFd record, History& history)
    : options_(options), terminal_(std::move(terminal)), record_(std::move(record)), history_(history),
      rng_(options.seed ? *options.seed : std::random_device{}()), module_(options.behaviour)
{
    if (options.weather)
        weather_.emplace(options.weatherSettings, *options.weather);
}

bool Simulator::run(int stopRequests)
{
    std::vector<pollfd> fds;
    for (;;) {
        auto now = Clock::now();
        if (goneUntil_ && now >= *goneUntil_ && !comeBack(now))
            return false;
        // Nothing more goes out once the link is going away.
        if (!goingAway_)
            deliverDue(now);
        flushOutput(now);
        if (goingAway_ && output_.empty()) {
            goAwayAt_ = goAwayAt_.value_or(now + goneGrace);
            if (now >= *goAwayAt_)
                goAway(now);
        }

        fds.clear();
        fds.push_back({stopRequests, POLLIN, 0});
        // A hung-up master reports POLLHUP without end, so it is only looked
        // at now and then until the port is opened again.
        const bool watchMaster = !goneUntil_ && (connected_ || now >= nextReopenCheck_);
        if (watchMaster) {
            // Input is no longer read once the link is going away.
            const short events =
                static_cast<short>((goingAway_ ? 0 : POLLIN) | (connected_ && waitingToWrite_ ? POLLOUT : 0));
            fds.push_back({terminal_.master.get(), events, 0});
        }
        const int timeout = watchMaster && !connected_ ? 0 : pollTimeout(now);
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
            return true;
        }
        if (fds[0].revents != 0)
            return true;
        if (!watchMaster)
            continue;
        const short revents = fds[1].revents;
        const bool hungUp = (revents & (POLLHUP | POLLERR)) != 0;
        if (!hungUp)
            connected_ = true;
        if ((revents & POLLIN) != 0)
            readInput();
        if (hungUp)
            hangUp();
        if ((revents & POLLOUT) != 0)
            waitingToWrite_ = false;
    }
}

void Simulator::hangUp()
{
    connected_ = false;
    output_.clear();
    waitingToWrite_ = false;
    nextReopenCheck_ = Clock::now() + reopenCheck;
}

// The link goes as a device unplugged: LINK first, so that a client that sees
// the hang-up finds it gone, then the terminal with all it held.
void Simulator::goAway(Clock::time_point now)
{
    removeLink(options_.link, terminal_.slave);
    terminal_.master.close();
    history_.event("gone");
    hangUp();
    reader_ = {};
    goneUntil_ = now + *goingAway_;
    goingAway_.reset();
    goAwayAt_.reset();
}

bool Simulator::comeBack(Clock::time_point now)
{
    auto terminal = openTerminal();
    if (!terminal || !placeLink(options_.link, terminal->slave))
        return false;
    terminal_ = std::move(*terminal);
    goneUntil_.reset();
    nextReopenCheck_ = now;
    history_.event("back");
    return true;
}

void Simulator::readInput()
{
    char buf[4096];
    std::vector<LineReader::Event> events;
    // Whatever comes after the command the link goes away with is lost with it.
    while (!goingAway_) {
        const auto n = read(terminal_.master.get(), buf, sizeof buf);
        if (n > 0) {
            events.clear();
            reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
            for (const auto& event : events) {
                if (goingAway_)
                    break;
                if (event.overlong)
                    send(ngReply);
                else
                    onLine(event.line);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: all read; EIO: the other side closed, seen as POLLHUP too.
        return;
    }
}

void Simulator::onLine(const std::string& line)
{
    if (record_) {
        const std::string entry = line + '\n';
        if (write(record_.get(), entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
            fail("--record");
    }
    const auto outputs = [&] { return weather_ ? weather_->outputs() : module_.outputs(); };
    const auto before = outputs();
    RadioModule::Response response;
    std::string overlong;
    if (weather_) {
        auto outcome = weather_->onLine(line, Clock::now());
        response = std::move(outcome.response);
        overlong = std::move(outcome.overlong);
        goingAway_ = outcome.gone;
    } else {
        response = module_.onLine(line);
    }
    // Before the reply goes out, so that whoever has the reply finds the files up to date.
    history_.command(response, outputs());
    if (!options_.state.empty() && outputs() != before)
        writeState(options_.state, outputs());
    send(response.reply);
    if (!overlong.empty() && connected_) {
        history_.event("overlong");
        send(overlong);
    }
    if (response.answerBack && !weather_) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (options_.drop > 0.0 && chance(rng_) < options_.drop)
            return;
        const auto wait = firstAnswerBack_ && options_.late ? *options_.late : options_.delay;
        firstAnswerBack_ = false;
        const auto due = Clock::now() + wait;
        schedule(due, *response.answerBack);
        if (options_.repeat)
            schedule(due + repeatGap, *response.answerBack);
    }
}

// A late answer-back or a copy can be due after ones scheduled later, so each
// goes in its place; those due at the same time keep their order.
void Simulator::schedule(Clock::time_point due, const std::string& line)
{
    const auto at = std::upper_bound(answerBacks_.begin(), answerBacks_.end(), due,
                                     [](Clock::time_point t, const Pending& p) { return t < p.due; });
    answerBacks_.insert(at, {due, line});
}

void Simulator::send(std::string_view reply)
{
    if (reply.empty() || !connected_)
        return;
    if (output_.empty())
        nextByteAt_ = std::max(nextByteAt_, Clock::now());
    // Any byte but LF, so that noise never ends a line of its own.
    std::uniform_int_distribution<int> noiseByte(0, 254);
    for (std::size_t i = 0; i < options_.noise; ++i) {
        const int b = noiseByte(rng_);
        output_.push_back(static_cast<char>(b >= '\n' ? b + 1 : b));
    }
    output_.append(reply);
}

void Simulator::deliver(std::string& answerBack)
{
    if (connected_) {
        history_.answerBack(answerBack);
        send(answerBack);
    } else {
        // As on a real line, but said, so that whoever runs the module can tell.
        answerBack.resize(answerBack.size() - 2); // its CR LF
        std::fprintf(stderr, "velkast-sim: answer-back lost, the port is closed: %s\n", answerBack.c_str());
    }
}

void Simulator::deliverDue(Clock::time_point now)
{
    if (weather_) {
        for (auto& pending : weather_->takeDue(now))
            deliver(pending.line);
        return;
    }
    while (!answerBacks_.empty() && answerBacks_.front().due <= now) {
        deliver(answerBacks_.front().line);
        answerBacks_.pop_front();
    }
}

void Simulator::flushOutput(Clock::time_point now)
{
    if (output_.empty() || waitingToWrite_ || !connected_)
        return;
    std::size_t count = output_.size();
    if (options_.pace) {
        if (now < nextByteAt_)
            return;
        count = std::min(count, static_cast<std::size_t>((now - nextByteAt_) / byteTime) + 1);
    }
    const auto n = write(terminal_.master.get(), output_.data(), count);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            waitingToWrite_ = true;
        else if (errno == EIO)
            hangUp();
        else if (errno != EINTR)
            fail("write");
        return;
    }
    const auto written = static_cast<std::size_t>(n);
    output_.erase(0, written);
    nextByteAt_ += byteTime * static_cast<long>(written);
    if (written < count)
        waitingToWrite_ = true;
}

int Simulator::pollTimeout(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake;
    const auto earliest = [&](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (weather_ && weather_->nextDue())
        earliest(*weather_->nextDue());
    if (!answerBacks_.empty())
        earliest(answerBacks_.front().due);
    if (options_.pace && connected_ && !output_.empty() && !waitingToWrite_)
        earliest(nextByteAt_);
    if (goAwayAt_)
        earliest(*goAwayAt_);
    if (goneUntil_)
        earliest(*goneUntil_);
    else if (!connected_)
        earliest(nextReopenCheck_);
    if (!wake)
        return -1;
    if (*wake <= now)
        return 0;
    // Rounded up: waking early would only spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::min<long>(ms, std::numeric_limits<int>::max()));
}

} // namespace velkast::sim
