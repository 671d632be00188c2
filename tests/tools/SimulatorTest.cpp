#include "DescriptorReading.h"
#include "SimulatorProcess.h"

#include "AnswerBackLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velkast::test::readUntil;
using velkast::test::remainingMs;
using Simulator = velkast::test::SimulatorProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds patience = velkast::test::SimulatorProcess::patience;

const std::string prefix = "TXDA54454C564F5251000000";

// "SS,MM": the status and the mask, as the tables give them.
std::string answerBack(std::string_view statusAndMask)
{
    return velkast::test::answerBackLine(statusAndMask.substr(0, 2), statusAndMask.substr(3));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Event {
    long long micros;
    std::string what;
};

// The history file's lines, "MICROS EVENT ARGS".
std::vector<Event> readHistory(const std::string& path)
{
    std::vector<Event> events;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        events.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return events;
}

std::vector<std::string> eventsOnly(const std::vector<Event>& events)
{
    std::vector<std::string> whats;
    for (const auto& e : events) {
        whats.push_back(e.what);
    }
    return whats;
}

long long steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The application's end of the line: the link opened raw, as a serial port.
class Port {
public:
    explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios tio{};
        if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            cfsetispeed(&tio, B19200);
            cfsetospeed(&tio, B19200);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Port()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool write(std::string_view bytes)
    {
        const auto deadline = Clock::now() + patience;
        while (!bytes.empty()) {
            const auto n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, remainingMs(deadline)) == 0) {
                return false;
            }
        }
        return true;
    }

    // Up to and including the next LF; whatever came if none did in time.
    std::string readLine(milliseconds wait = patience)
    {
        const auto stop = [](const std::string& s) { return s.find('\n') != std::string::npos; };
        std::string got = readUntil(fd_, pending_, Clock::now() + wait, stop);
        const auto lf = got.find('\n');
        if (lf != std::string::npos) {
            pending_ = got.substr(lf + 1);
            got.resize(lf + 1);
        }
        return got;
    }

    // Whether the module's end goes away within the given time, as a device unplugged: a hang-up, then
    // reads that fail.
    bool waitForHangUp(milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, remainingMs(deadline)) <= 0) {
                return false;
            }
            char buf[4096];
            const auto n = read(fd_, buf, sizeof buf);
            if ((p.revents & POLLHUP) != 0 && (n == 0 || (n < 0 && errno == EIO))) {
                return true;
            }
        }
    }

    // Everything that arrives within the given time; empty when the line stays quiet.
    std::string readFor(milliseconds wait)
    {
        return readUntil(fd_, pending_, Clock::now() + wait, [](const std::string&) { return false; });
    }

private:
    int fd_;
    std::string pending_;
};

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velkast-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        link_ = (dir_ / "radio").string();
    }
    void TearDown() override
    {
        port_.reset();
        sim_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Starts the simulator on the test's link and opens the port.
    void start(std::vector<std::string> args = {})
    {
        args.push_back(link_);
        ASSERT_NO_THROW(sim_.emplace(args));
        ASSERT_EQ(sim_->readyLine(), link_);
        reopen();
    }

    void reopen()
    {
        port_.reset();
        port_.emplace(link_);
        ASSERT_TRUE(port_->isOpen()) << link_;
    }

    // Sends one line and returns the next line that comes back.
    std::string ask(std::string_view line)
    {
        EXPECT_TRUE(port_->write(line));
        return port_->readLine();
    }

    // Sends one line and returns as many lines as the expected text holds, to compare with it.
    std::string exchange(std::string_view line, std::string_view expected)
    {
        EXPECT_TRUE(port_->write(line));
        std::string got;
        for (auto n = std::count(expected.begin(), expected.end(), '\n'); n > 0; --n) {
            got += port_->readLine();
        }
        return got;
    }

    fs::path dir_;
    std::string link_;
    std::optional<Simulator> sim_;
    std::optional<Port> port_;
};

TEST_F(SimulatorTest, AnswersEachLineOkOrNg)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        std::string sent;
        std::string reply; // empty: no reply at all
    };
    const std::vector<Case> cases = {
        {"TXDA01\r\n", "OK\r\n"},
        {"TXDA0a1B\n", "OK\r\n"}, // LF alone ends a line too; hex digits in either case
        {"TXDA" + std::string(128, 'F') + "\r\n", "OK\r\n"}, // 64 bytes, the most one command carries
        {"TXDA" + std::string(130, 'F') + "\r\n", "NG\r\n"},
        {"TXDA\r\n", "NG\r\n"}, // no data
        {"TXDA123\r\n", "NG\r\n"},
        {"TXDA0G\r\n", "NG\r\n"},
        {"TXDA 01\r\n", "NG\r\n"},
        {"TXDA01 \r\n", "NG\r\n"},
        {"txda01\r\n", "NG\r\n"},
        {"TXDA01\r\r\n", "NG\r\n"},
        {"hello\r\n", "NG\r\n"},
        {"\xff\xfe\x80TXDA01\r\n", "NG\r\n"},
        {"\r\n", ""},
        {"\n", ""},
        {prefix + "04\r\n\r\n", "OK\r\n"}, // a blank line between command and answer-back is not answered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sent));
        ASSERT_TRUE(port_->write(c.sent));
        if (!c.reply.empty()) {
            EXPECT_EQ(port_->readLine(), c.reply);
        }
    }
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("00", "04"));
    // Nothing was left over from the unanswered lines: the next reply, and the next answer-back (due
    // after any other), are this command's.
    EXPECT_EQ(ask(prefix + "01\r\n"), "OK\r\n");
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("00", "01"));
}

TEST_F(SimulatorTest, AnswerBackReportsTheToggledOutput)
{
    ASSERT_NO_FATAL_FAILURE(start({"--delay", "0"}));
    struct Case {
        std::string mask;
        std::string statusAndMask;
    };
    const std::vector<Case> cases = {
        {"04", "00,04"}, // OUT3 on
        {"04", "04,04"}, // OUT3 off
        {"01", "00,01"}, // OUT1 on, on its own
        {"80", "00,80"}, // OUT8 on
        {"05", "04,05"}, // OUT1 off, OUT3 on: the lowest output named gives the status
        {"04", "04,04"}, // so OUT3 was on
        {"00", "04,00"}, // no output named
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + c.mask);
        EXPECT_EQ(ask(prefix + c.mask + "\r\n"), "OK\r\n");
        EXPECT_EQ(port_->readLine(), answerBack(c.statusAndMask));
    }
    // Other data goes out but no unit answers it.
    for (const std::string data : {"54454C564F5251000100"
                                   "04",
                                   "54454C564F5251000000"
                                   "0400",
                                   "54454C564F5250000000"
                                   "04"}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(ask("TXDA" + data + "\r\n"), "OK\r\n");
    }
    // Without delay an answer-back follows its OK at once, so this command's OK and answer-back come
    // next only if none came for the data above. Output 1 is off again since mask 05.
    EXPECT_EQ(ask(prefix + "01\r\n"), "OK\r\n");
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("00", "01"));
}

TEST_F(SimulatorTest, KeepsServingWhileAnAnswerBackIsDue)
{
    ASSERT_NO_FATAL_FAILURE(start({"--delay", "400"}));
    const auto sent = Clock::now();
    EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    EXPECT_EQ(ask("TXDA01\r\n"), "OK\r\n");
    EXPECT_EQ(ask("nonsense\r\n"), "NG\r\n");
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("00", "04"));
    EXPECT_GE(Clock::now() - sent, 350ms);
}

TEST_F(SimulatorTest, RecordsEveryLineAsReceived)
{
    const auto record = (dir_ / "record.txt").string();
    {
        std::ofstream(record) << "earlier\n";
    }
    ASSERT_NO_FATAL_FAILURE(start({"--record", record, "--delay", "0"}));

    ASSERT_TRUE(port_->write("TXDA01\r\nhello\n\r\ncaf\xe9 \xff\r\na\rb\r\r\n"));
    for (int i = 0; i < 4; ++i) {
        port_->readLine();
    }
    EXPECT_EQ(ask(prefix + "02\r\n"), "OK\r\n");

    EXPECT_EQ(readFile(record), "earlier\nTXDA01\nhello\n\ncaf\xe9 \xff\na\rb\r\n" + prefix + "02\n");
}

TEST_F(SimulatorTest, OverlongLineIsAnsweredNgAtOnceAndDropped)
{
    const auto record = (dir_ / "record.txt").string();
    ASSERT_NO_FATAL_FAILURE(start({"--record", record}));

    // 4096 bytes still make a line: answered when its LF comes, and recorded.
    const std::string longest(4096, 'A');
    ASSERT_TRUE(port_->write(longest + "\n"));
    EXPECT_EQ(port_->readLine(), "NG\r\n");
    // The 4097th byte makes the line overlong: NG at once, with no LF sent.
    ASSERT_TRUE(port_->write(longest + "B"));
    EXPECT_EQ(port_->readLine(), "NG\r\n");
    // The rest of it up to its LF is dropped: the next reply is the next command's.
    ASSERT_TRUE(port_->write(std::string(10000, 'C') + "TXDA01\r\n"));
    EXPECT_EQ(ask("TXDA02\r\n"), "OK\r\n");

    EXPECT_EQ(readFile(record), longest + "\nTXDA02\n");
}

TEST_F(SimulatorTest, ServesAgainAfterThePortIsReopened)
{
    ASSERT_NO_FATAL_FAILURE(start({"--delay", "150"}));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ask("TXDA01\r\n"), "OK\r\n");
        ASSERT_NO_FATAL_FAILURE(reopen());
    }
    // An answer-back that comes while the port is closed is lost, as on a real line.
    EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    port_.reset();
    std::string lost = velkast::test::answerBackLine("00", "04");
    lost.resize(lost.size() - 2); // without its CR LF
    EXPECT_TRUE(sim_->waitForError("answer-back lost, the port is closed: " + lost));
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("04", "04"));
}

TEST_F(SimulatorTest, DropOneLosesEveryAnswerBack)
{
    // Without delay an answer-back would follow its OK at once, ahead of the next command's OK.
    ASSERT_NO_FATAL_FAILURE(start({"--drop", "1", "--delay", "0"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    }
    EXPECT_EQ(ask("TXDA01\r\n"), "OK\r\n");
}

TEST_F(SimulatorTest, NoiseWithoutLfComesBeforeEveryReply)
{
    constexpr std::size_t noise = 512; // with LF allowed, one would turn up almost surely
    ASSERT_NO_FATAL_FAILURE(start({"--noise", std::to_string(noise), "--seed", "7", "--delay", "0"}));
    const auto endsWith = [&](const std::string& got, const std::string& reply) {
        EXPECT_EQ(got.size(), noise + reply.size());
        EXPECT_TRUE(got.ends_with(reply)) << got.substr(got.size() > 60 ? got.size() - 60 : 0);
    };
    endsWith(ask("bad\r\n"), "NG\r\n");
    endsWith(ask(prefix + "08\r\n"), "OK\r\n");
    endsWith(port_->readLine(), velkast::test::answerBackLine("00", "08"));
}

TEST_F(SimulatorTest, PaceSendsAtTheLinesRate)
{
    ASSERT_NO_FATAL_FAILURE(start({"--pace", "--noise", "200"}));
    const auto sent = Clock::now();
    const auto got = ask("bad\r\n");
    EXPECT_TRUE(got.ends_with("NG\r\n"));
    // 204 bytes at 1920 bytes a second take about 106 ms.
    EXPECT_GE(Clock::now() - sent, 95ms);
}

TEST_F(SimulatorTest, LateDelaysOnlyTheFirstAnswerBack)
{
    constexpr milliseconds late = 500ms;
    ASSERT_NO_FATAL_FAILURE(start({"--late", std::to_string(late.count()), "--delay", "0"}));
    const auto sent = Clock::now();
    EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    // The resend after a client's time-out gets its answer-back at once, ahead of the late one.
    EXPECT_EQ(ask(prefix + "01\r\n"), "OK\r\n");
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("00", "01"));
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("00", "04"));
    EXPECT_GE(Clock::now() - sent, late);
}

TEST_F(SimulatorTest, RepeatSendsEveryAnswerBackTwice)
{
    ASSERT_NO_FATAL_FAILURE(start({"--repeat", "--delay", "0"}));
    // The copy is no second toggle: the next command turns output 3 off.
    for (const std::string statusAndMask : {"00,04", "04,04"}) {
        SCOPED_TRACE(statusAndMask);
        const auto sent = Clock::now();
        EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
        EXPECT_EQ(port_->readLine(), answerBack(statusAndMask));
        EXPECT_EQ(port_->readLine(), answerBack(statusAndMask));
        EXPECT_GE(Clock::now() - sent, 30ms);
    }
    EXPECT_EQ(port_->readFor(100ms), "");
}

TEST_F(SimulatorTest, EchoComesBeforeEachReply)
{
    ASSERT_NO_FATAL_FAILURE(start({"--echo", "--delay", "0"}));
    struct Case {
        std::string sent;
        std::string back;
    };
    const std::vector<Case> cases = {
        {prefix + "04\r\n", prefix + "04\r\nOK\r\n" + velkast::test::answerBackLine("00", "04")},
        {"TXDA01\n", "TXDA01\r\nOK\r\n"},
        {"hello\r\n", "hello\r\nNG\r\n"},
        {"TXDA01\r\r\n", "TXDA01\r\r\nNG\r\n"},    // the line as received keeps its second CR
        {"\r\n", ""},                              // not answered, so not echoed either
        {std::string(4097, 'A') + "\n", "NG\r\n"}, // overlong: answered before it ends, nothing to echo
        {"TXDA02\r\n", "TXDA02\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sent.substr(0, 40)));
        EXPECT_EQ(exchange(c.sent, c.back), c.back);
    }
}

TEST_F(SimulatorTest, RefusedCommandsAreNotTransmitted)
{
    const auto state = (dir_ / "state").string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> back; // for each command below
        std::string state;
    };
    const std::string ng = "NG\r\n";
    const std::vector<Case> cases = {
        {{"--refuse"}, {ng, ng, ng, ng}, "00\n"},
        // A line that is no command is not counted.
        {{"--refuse-first", "2"},
         {ng, ng, "OK\r\n" + velkast::test::answerBackLine("00", "04"),
          "OK\r\n" + velkast::test::answerBackLine("00", "01")},
         "05\n"},
        {{"--refuse-first", "1", "--refuse"}, {ng, ng, ng, ng}, "00\n"},
    };
    const std::vector<std::string> commands = {prefix + "04\r\n", "TXDA01\r\n", prefix + "04\r\n",
                                               prefix + "01\r\n"};
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) {
            shown += a + ' ';
        }
        SCOPED_TRACE(shown);
        port_.reset();
        sim_.reset();
        auto args = c.args;
        args.insert(args.end(), {"--delay", "0", "--state", state});
        ASSERT_NO_FATAL_FAILURE(start(args));
        EXPECT_EQ(ask("hello\r\n"), ng);
        // With no delay an answer-back follows its reply at once, ahead of the next command's.
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(exchange(commands[i], c.back[i]), c.back[i]) << i;
        }
        EXPECT_EQ(port_->readFor(100ms), "");
        EXPECT_EQ(readFile(state), c.state);
    }
}

TEST_F(SimulatorTest, DropFirstLosesOnlyTheFirstAnswerBacks)
{
    const auto state = (dir_ / "state").string();
    ASSERT_NO_FATAL_FAILURE(start({"--drop-first", "2", "--delay", "0", "--state", state}));
    // With no delay an answer-back would follow its OK at once, ahead of the next command's OK.
    EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    EXPECT_EQ(ask("TXDA01\r\n"), "OK\r\n"); // no unit acts on it, so it is not counted
    EXPECT_EQ(ask(prefix + "01\r\n"), "OK\r\n");
    EXPECT_EQ(readFile(state), "05\n"); // the unit acted on both
    EXPECT_EQ(ask(prefix + "04\r\n"), "OK\r\n");
    EXPECT_EQ(port_->readLine(), velkast::test::answerBackLine("04", "04"));
}

TEST_F(SimulatorTest, StateFileHoldsWhatTheUnitHolds)
{
    const auto state = (dir_ / "state").string();
    {
        std::ofstream(state) << "stale contents\n";
    }
    ASSERT_NO_FATAL_FAILURE(start({"--state", state, "--delay", "0"}));
    EXPECT_EQ(readFile(state), "00\n");
    std::ifstream before(state, std::ios::binary);

    struct Case {
        std::string mask;
        std::string state;
    };
    const std::vector<Case> cases = {
        {"04", "04\n"}, {"0A", "0E\n"}, {"F0", "FE\n"}, {"04", "FA\n"}, {"00", "FA\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + c.mask);
        EXPECT_EQ(ask(prefix + c.mask + "\r\n"), "OK\r\n");
        EXPECT_EQ(readFile(state), c.state); // already written when the OK comes
        port_->readLine();
    }
    EXPECT_EQ(ask("TXDA01\r\n"), "OK\r\n");
    EXPECT_EQ(readFile(state), "FA\n");

    // Replaced, never rewritten in place: a reader that had it open still reads the whole old state,
    // and no temporary file is left beside it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "00\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"radio", "state"}));

    // It outlives the module.
    ASSERT_TRUE(sim_->stop(SIGTERM).has_value());
    EXPECT_EQ(readFile(state), "FA\n");
}

TEST_F(SimulatorTest, TheOptionsCombine)
{
    const auto state = (dir_ / "state").string();
    constexpr milliseconds late = 500ms;
    ASSERT_NO_FATAL_FAILURE(start({"--echo", "--repeat", "--late", std::to_string(late.count()), "--delay",
                                   "0", "--refuse-first", "1", "--drop-first", "1", "--state", state}));
    const auto command = [](const std::string& mask) { return prefix + mask + "\r\n"; };
    // Refused: the unit does not act, so no drop is used up either.
    const std::string refused = command("04") + "NG\r\n";
    EXPECT_EQ(exchange(command("04"), refused), refused);
    EXPECT_EQ(readFile(state), "00\n");
    // Its resend is taken, and its answer-back lost.
    const std::string taken = command("04") + "OK\r\n";
    EXPECT_EQ(exchange(command("04"), taken), taken);
    // The first answer-back not lost is the late one; the next, and its copy, overtake it.
    const auto sent = Clock::now();
    const std::string back =
        command("01") + "OK\r\n" + command("02") + "OK\r\n" + velkast::test::answerBackLine("00", "02") +
        velkast::test::answerBackLine("00", "02") + velkast::test::answerBackLine("00", "01") +
        velkast::test::answerBackLine("00", "01");
    ASSERT_TRUE(port_->write(command("01")));
    EXPECT_EQ(exchange(command("02"), back), back);
    EXPECT_GE(Clock::now() - sent, late);
    EXPECT_EQ(readFile(state), "07\n");
}

TEST_F(SimulatorTest, HistoryTellsWhatTheUnitDid)
{
    const auto history = (dir_ / "history").string();
    {
        std::ofstream(history) << "1 earlier\n";
    }
    const auto started = steadyMicros();
    ASSERT_NO_FATAL_FAILURE(
        start({"--history", history, "--refuse-first", "1", "--drop-first", "1", "--delay", "100"}));
    const std::string back = velkast::test::answerBackText("00", "01");
    struct Case {
        std::string sent;
        std::string reply;
        std::string event; // the history's last event once the reply is in
    };
    const std::vector<Case> cases = {
        {prefix + "04\r\n", "NG\r\n", "command 3 refused"},
        {"TXDA01\r\n", "OK\r\n", "command 3 refused"},       // for no unit: not in the history
        {prefix + "04\r\n", "OK\r\n", "command 3 acted 04"}, // its answer-back lost
        {prefix + "01\r\n", "OK\r\n", "command 1 acted 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(ask(c.sent), c.reply);
        EXPECT_EQ(readHistory(history).back().what, c.event);
    }
    EXPECT_EQ(port_->readLine(), back + "\r\n");
    const auto events = readHistory(history);
    EXPECT_EQ(eventsOnly(events),
              (std::vector<std::string>{"earlier", "start 00", "command 3 refused", "command 3 acted 04",
                                        "command 1 acted 05", "answer-back " + back}));
    // On this process's steady clock, in order.
    EXPECT_GE(events[1].micros, started);
    EXPECT_LE(events.back().micros, steadyMicros());
    EXPECT_TRUE(std::is_sorted(events.begin() + 1, events.end(),
                               [](const Event& a, const Event& b) { return a.micros < b.micros; }));
}

TEST_F(SimulatorTest, WeatherKeepsTheHistoryTrueAndASeedRepeatsIt)
{
    const auto history = (dir_ / "history").string();
    const auto state = (dir_ / "state").string();
    // Every kind but gone, often, and answer-backs quickly, so that a short run meets them all.
    const std::vector<std::string> args = {
        "--weather",
        "42",
        "--weather-rates",
        "refuse=0.1,miss=0.1,drop=0.1,late=0.2,repeat=0.2,echo=0.1,other-output=0.2,wrong-mask=0.2,noise=0.2,"
        "overlong=0.1,gone=0",
        "--late-min",
        "0",
        "--late-max",
        "300",
        "--delay",
        "10",
        "--history",
        history,
        "--state",
        state};
    const std::regex answerBackShape(std::string(velkast::test::answerBackHead) + ",[0-9A-F]{2},[0-9A-F]{2}");
    std::vector<std::vector<std::string>> commandsSeen;
    for (int runs = 0; runs < 2; ++runs) {
        SCOPED_TRACE(runs);
        port_.reset();
        sim_.reset();
        fs::remove(history);
        ASSERT_NO_FATAL_FAILURE(start(args));
        std::string received;
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(port_->write(prefix + "0" + std::to_string(1 << (i * 3 % 4)) + "\r\n"));
            received += port_->readFor(15ms);
        }
        // Late ones and their copies, until none can be left.
        for (std::string more = "-"; !more.empty(); received += more) {
            more = port_->readFor(400ms);
        }

        const auto events = readHistory(history);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().what, "start 00");
        int outputs = 0;
        std::vector<std::string> commands;
        std::vector<std::string> answerBacks;
        std::vector<std::string> kinds; // what the unit did, each kind once
        for (const auto& e : events) {
            std::istringstream words(e.what);
            std::string word;
            int output = 0;
            std::string result;
            words >> word >> output >> result;
            if (word == "command") {
                commands.push_back(e.what);
                if (std::find(kinds.begin(), kinds.end(), result) == kinds.end()) {
                    kinds.push_back(result);
                }
                if (result == "acted") {
                    std::string mask;
                    words >> mask;
                    outputs ^= 1 << (output - 1);
                    EXPECT_EQ(std::stoi(mask, nullptr, 16), outputs) << e.what;
                }
            } else if (word == "answer-back") {
                answerBacks.push_back(e.what.substr(word.size() + 1));
            }
        }
        EXPECT_EQ(commands.size(), 60u);
        EXPECT_EQ(kinds.size(), 3u); // acted, missed and refused all came
        char mask[4];
        std::snprintf(mask, sizeof mask, "%02X\n", outputs);
        EXPECT_EQ(readFile(state), mask);
        // Every well-formed answer-back line on the port, in the history's order.
        std::vector<std::string> lines;
        std::istringstream in(received);
        for (std::string line; std::getline(in, line);) {
            line.pop_back(); // CR
            if (std::regex_match(line, answerBackShape)) {
                lines.push_back(line);
            }
        }
        EXPECT_EQ(lines, answerBacks);
        commandsSeen.push_back(commands);
    }
    EXPECT_EQ(commandsSeen[0], commandsSeen[1]);
}

TEST_F(SimulatorTest, GoneTakesTheDeviceAwayAndBringsItBackOnANewTerminal)
{
    const auto history = (dir_ / "history").string();
    const auto state = (dir_ / "state").string();
    ASSERT_NO_FATAL_FAILURE(
        start({"--weather", "3", "--weather-rates", "none,gone=1", "--history", history, "--state", state}));
    // Each command takes the link away once its OK is out; the next goes to the new terminal.
    for (const std::string mask : {"04", "01", "02"}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(ask(prefix + mask + "\r\n"), "OK\r\n");
        ASSERT_TRUE(port_->waitForHangUp(patience));
        // Gone with the terminal, then back on a new one.
        EXPECT_FALSE(fs::is_symlink(link_));
        const auto deadline = Clock::now() + 2 * patience;
        while (!fs::is_symlink(link_) && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NO_FATAL_FAILURE(reopen());
    }
    // The unit kept its outputs, and the answer-backs due while it was gone were lost.
    EXPECT_EQ(readFile(state), "07\n");
    const auto events = readHistory(history);
    EXPECT_EQ(eventsOnly(events), (std::vector<std::string>{"start 00", "command 3 acted 04", "gone", "back",
                                                            "command 1 acted 05", "gone", "back",
                                                            "command 2 acted 07", "gone", "back"}));
    for (const std::size_t gone : {2u, 5u, 8u}) {
        const auto away = events[gone + 1].micros - events[gone].micros;
        EXPECT_TRUE(away >= 500'000 && away <= 3'100'000) << away;
    }
}

TEST_F(SimulatorTest, ReplacesAStaleLinkAndRemovesItOnSignal)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(symlink("/nonexistent/stale", link_.c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(fs::read_symlink(link_).string().starts_with("/dev/"));
        EXPECT_EQ(ask("TXDA01\r\n"), "OK\r\n");

        const auto status = sim_->stop(signal);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_FALSE(fs::is_symlink(link_));
        port_.reset();
    }
}

TEST_F(SimulatorTest, LeavesAFileThatIsNotALinkAlone)
{
    {
        std::ofstream(link_) << "keep";
    }
    Simulator sim({link_});
    const auto status = sim.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(sim.allErrors(), "");
    std::ifstream in(link_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(SimulatorTest, StateFileThatCannotBeWrittenFailsTheStart)
{
    Simulator sim({"--state", (dir_ / "missing" / "state").string(), link_});
    const auto status = sim.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(sim.allErrors(), "");
    EXPECT_FALSE(fs::is_symlink(link_));
}

TEST_F(SimulatorTest, BadOptionsExitWithStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {link_, link_},
        {"--bogus", link_},
        {link_, "--delay"},
        {"--delay", "x", link_},
        {"--delay", "-1", link_},
        {"--delay", "10ms", link_},
        {"--drop", "1.5", link_},
        {"--drop", "nan", link_},
        {"--noise", "-1", link_},
        {"--seed", "4294967296", link_},
        {"--pace=1", link_},
        {"--record", "", link_},
        {"--late", "-1", link_},
        {"--late", "1.5", link_},
        {"--late", "3600001", link_},
        {link_, "--late"},
        {"--repeat=1", link_},
        {"--echo=yes", link_},
        {"--refuse=", link_},
        {"--refuse-first", "-1", link_},
        {"--refuse-first", "two", link_},
        {"--drop-first", "0.5", link_},
        {"--drop-first=", link_},
        {"--drop-first", "18446744073709551616", link_},
        {"--state", "", link_},
        {link_, "--state"},
        {"--history", "", link_},
        {"--weather", "x", link_},
        {"--weather", "-1", link_},
        {"--weather", "4294967296", link_},
        {"--weather", "1", "--weather-rates", "late=2", link_},
        {"--weather", "1", "--weather-rates", "bogus=0.1", link_},
        {"--weather", "1", "--weather-rates", "late", link_},
        {"--weather", "1", "--weather-rates", "late=0.1,none", link_},
        {"--weather", "1", "--weather-rates", "", link_},
        {"--weather", "1", "--late-min", "9001", link_},
        {"--weather", "1", "--late-max", "-1", link_},
        {"--weather", "1", "--late-min", "600", "--late-max", "500", link_},
        {"--weather", "1", "--delay", "9001", link_},
        {"--weather-rates", "none", link_}, // only with --weather
        {"--late-max", "500", link_},
        {"--weather", "1", "--late", "5", link_},
        {"--weather", "1", "--drop", "0.1", link_},
        {"--repeat", "--weather", "1", link_},
        {"--weather", "1", "--refuse", link_},
        {"--weather", "1", "--refuse-first", "1", link_},
        {"--weather", "1", "--drop-first", "1", link_},
        {"--weather", "1", "--echo", link_},
        {"--weather", "1", "--noise", "3", link_},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            shown += a + ' ';
        }
        SCOPED_TRACE(shown);
        Simulator sim(args);
        const auto status = sim.waitForExit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
        EXPECT_NE(sim.allErrors(), "");
        EXPECT_FALSE(fs::is_symlink(link_));
    }

    Simulator help({"--help"});
    const auto status = help.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(help.allOutput().starts_with("Usage: velkast-sim"));
}

} // namespace
