/*
 * Checks how received lines are sorted into kinds and how an exchange of switch commands, replies
 * and answer-backs is judged, with tables of rows feeding parameterized tests. A row of the
 * exchange tables scripts commands sent and lines received; the test body plays them in order into
 * a new SwitchExchange, moves the time on to the row's end and then asks what was concluded. No
 * clock runs: time reaches the exchange through the calls' arguments, so the events stand in
 * rising order. One table asks for verdicts on commands, another for the known state of outputs,
 * and a last test steps through one exchange call by call.
 */
#include "SwitchExchange.h"
#include "AnswerBackLine.h"
#include "OutputCommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace velkast::protocol;
using std::chrono::milliseconds;
using velkast::test::answerBackText;

namespace {

// ---- what a received line is ----------------------------------------------------------------

struct KindCase {
    // Becomes the last part of the test's name, so it holds letters and digits only and differs
    // from row to row.
    const char* name;
    Line line;
    LineKind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.name;
}

// Noise before a reply or an answer-back is allowed, text after it is not: "#OK" behind two noise
// bytes is Taken, "OK then" is Other. Being whole outranks the content, so a perfect answer-back
// is still NotWhole when it was cut or is the rest of a cut line. "G4" is no hexadecimal number,
// which makes a tagged line Undecodable rather than Other.
const KindCase kindCases[] = {
    {"Ok", {"OK", LineEnd::Lf}, LineKind::Taken},
    {"OkAfterNoise", {"\x7f\xfe#OK", LineEnd::Lf}, LineKind::Taken},
    {"Ng", {"NG", LineEnd::Lf}, LineKind::Refused},
    {"AnswerBack", {answerBackText("00", "04"), LineEnd::Lf}, LineKind::AnswerBack},
    {"AnswerBackAfterNoise", {"zz" + answerBackText("04", "80"), LineEnd::Lf}, LineKind::AnswerBack},
    {"TagWithoutOutputs", {answerBackText("00", "G4"), LineEnd::Lf}, LineKind::Undecodable},
    // The echo carries the tag and ends in 00 and the mask, as an answer-back for "on" would.
    {"Echo", {commandText(1), LineEnd::Lf}, LineKind::Echo},
    {"CutAtTheBound", {answerBackText("00", "04"), LineEnd::Bound}, LineKind::NotWhole},
    {"RestOfACutLine", {answerBackText("00", "04"), LineEnd::Lf, true}, LineKind::NotWhole},
    {"OkAsTheRestOfALine", {"OK", LineEnd::Lf, true}, LineKind::NotWhole},
    {"Empty", {"", LineEnd::Lf}, LineKind::Other},
    {"OkInsideOtherText", {"OK then", LineEnd::Lf}, LineKind::Other},
};

class LineKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(LineKinds, AreTold)
{
    EXPECT_EQ(meaningOf(GetParam().line).kind, GetParam().kind);
}

// GoogleTest requires unique names of letters, digits and underscores here; the names replace the
// plain row indexes it would otherwise use.
INSTANTIATE_TEST_SUITE_P(Cases, LineKinds, ::testing::ValuesIn(kindCases),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- the exchange as a time line ------------------------------------------------------------------

struct Event {
    int at;         // ms
    // Tells the two sorts of event apart, which works because outputs are numbered from 1.
    int output = 0; // a command for this output; 0: a line received
    Line line{};
};

Event sent(int at, int output)
{
    return {at, output};
}

// A whole line: the third member of Line keeps its default, where rest() sets it to true.
Event got(int at, std::string text)
{
    return {at, 0, Line{std::move(text), LineEnd::Lf}};
}

// The unit's answer-back: output n now on or off.
Event on(int at, int output)
{
    // One bit per output, output n at bit n - 1: output 3 gives "04", output 8 gives "80". The
    // index is not checked, so output must be 1 to 8.
    constexpr const char* masks[] = {"01", "02", "04", "08", "10", "20", "40", "80"};
    return got(at, answerBackText("00", masks[output - 1]));
}

Event off(int at, int output)
{
    // The same masks as in on(); the first field tells the direction. For output 3, on() builds
    // the fields "00" and "04", off() builds "04" and "04".
    constexpr const char* masks[] = {"01", "02", "04", "08", "10", "20", "40", "80"};
    return got(at, answerBackText("04", masks[output - 1]));
}

// A piece ended by the length bound instead of a line feed. What follows it in the stream is given
// with rest().
Event cut(int at, std::string text)
{
    return {at, 0, Line{std::move(text), LineEnd::Bound}};
}

// Ends in a line feed like a whole line, and only the flag tells that its beginning went out with
// the cut piece. Its text may therefore look like a complete answer-back and must still confirm
// nothing.
Event rest(int at, std::string text)
{
    return {at, 0, Line{std::move(text), LineEnd::Lf, true}};
}

// The defaults are checked too: a row that says just {4, StateUnknown} also demands that on(4) and
// mayResend(4) are false.
struct Expected {
    int output;
    Outcome verdict;
    bool on = false;
    bool mayResend = false;
};

struct TimeLine {
    const char* name;
    std::vector<Event> events;
    // Not before the last event. A limit counts as reached at its exact millisecond: with a
    // command sent at 0, an end of 1000 already allows a resend and an end of 2000 already gives
    // the final verdict.
    int end; // ms: time passes to here
    std::vector<Expected> expected;
    // Passed on as the second of the exchange's Times; the reply time is 1000 ms in all these
    // rows. A row may set it below that, as the one with 300 does, and the command then ends
    // before its reply time is over.
    int answerTime = 2000;
};

void PrintTo(const TimeLine& c, std::ostream* out)
{
    *out << c.name;
}

// Short names for the table rows. They stand for Outcome; LineKind has a Refused and an
// Undecodable of its own, which kindCases writes in full.
constexpr auto Waiting = Outcome::Waiting;
constexpr auto Confirmed = Outcome::Confirmed;
constexpr auto Refused = Outcome::Refused;
constexpr auto NoAnswerBack = Outcome::NoAnswerBack;
constexpr auto StateUnknown = Outcome::StateUnknown;
constexpr auto Undecodable = Outcome::Undecodable;

const std::string longLine = std::string(4096, 'x');

// Answer-backs are matched to commands in the order sent. With commands taken at 0 and 2000, the
// "on" at 2500 goes to the first and the "off" at 2550 confirms the second, so the result is
// Confirmed and off. A repeat uses up no command: after "on" at 50 and a new command at 51, the
// "on" at 80 is passed over and the "off" at 100 counts. A command that got no reply in its reply
// time claims nothing, unless the reply turns up late.
const TimeLine timeLines[] = {
    // What a radio really does, one row each.
    {"NoAnswerBackWithinTheTimeOutLeavesTheStateUnknown",
     {sent(0, 4), got(15, "OK")},
     2000,
     {{4, StateUnknown}}},
    // Had the command been sent again, the late answer-back answers the first and confirms nothing.
    {"ALateAnswerBackAnswersTheEarlierCommand",
     {sent(0, 4), got(15, "OK"), sent(2000, 4), got(2015, "OK"), on(2500, 4)},
     4000,
     {{4, StateUnknown}}},
    {"ALateAnswerBackThenTheResendsOwn",
     {sent(0, 4), got(15, "OK"), sent(2000, 4), got(2015, "OK"), on(2500, 4), off(2550, 4)},
     2600,
     {{4, Confirmed, false}}},
    {"ARepeatedAnswerBackIsCountedOnce",
     {sent(0, 1), got(10, "OK"), on(50, 1), sent(51, 1), got(60, "OK"), on(80, 1), off(100, 1), off(130, 1)},
     200,
     {{1, Confirmed, false}}},
    {"ARepeatAloneNeverConfirmsTheNextCommand",
     {sent(0, 1), got(10, "OK"), on(50, 1), sent(51, 1), got(60, "OK"), on(80, 1)},
     2051,
     {{1, StateUnknown}}},
    {"TheEchoIsNoAnswerBack", {sent(0, 1), got(5, commandText(1)), got(10, "OK")}, 2000, {{1, StateUnknown}}},
    {"TheEchoBeforeTheRealAnswerBack",
     {sent(0, 1), got(5, commandText(1)), got(10, "OK"), off(40, 1)},
     50,
     {{1, Confirmed, false}}},
    {"NeitherALineCutAtTheBoundNorItsRestConfirms",
     {sent(0, 3), got(5, "OK"), cut(20, longLine), rest(25, answerBackText("04", "04"))},
     2000,
     {{3, StateUnknown}}},
    {"TheRealAnswerBackAfterALongLine",
     {sent(0, 3), got(5, "OK"), cut(20, longLine), rest(25, answerBackText("04", "04")), on(40, 3)},
     50,
     {{3, Confirmed, true}}},
    {"RefusedAtOnce", {sent(0, 1), got(8, "NG")}, 8, {{1, Refused, false, true}}},
    {"RefusedThenTaken",
     {sent(0, 1), got(8, "NG"), sent(9, 1), got(15, "OK"), on(50, 1)},
     50,
     {{1, Confirmed, true}}},
    // The rest of the rules.
    {"AnswerBackBeforeTheModulesOk", {sent(0, 2), on(40, 2), got(45, "OK")}, 45, {{2, Confirmed, true}}},
    {"NoReplyMaySendAgain", {sent(0, 2)}, 1000, {{2, Waiting, false, true}}},
    {"NoReplyNorAnswerBack", {sent(0, 2)}, 2000, {{2, NoAnswerBack, false, true}}},
    {"NoReplyButAnAnswerBack", {sent(0, 2), on(1500, 2)}, 1500, {{2, Confirmed, true}}},
    {"SentAgainAfterNoReply",
     {sent(0, 2), sent(1000, 2), got(1010, "OK"), off(1050, 2)},
     1050,
     {{2, Confirmed, false}}},
    // The reply came, only late: both commands went out, so two answer-backs are needed.
    {"ALateReplyShowsTheFirstCommandWentOut",
     {sent(0, 2), sent(1000, 2), got(1200, "OK"), got(1210, "OK"), on(1250, 2)},
     3000,
     {{2, StateUnknown}}},
    {"ALateReplyAndBothAnswerBacks",
     {sent(0, 2), sent(1000, 2), got(1200, "OK"), got(1210, "OK"), on(1250, 2), off(1300, 2)},
     1300,
     {{2, Confirmed, false}}},
    {"AnAnswerBackForAnotherOutput",
     {sent(0, 3), got(5, "OK"), on(40, 2)},
     2000,
     {{3, StateUnknown}, {2, Waiting}}},
    {"AnAnswerBackFromBeforeTheCommand", {on(5, 1), sent(10, 1), got(15, "OK")}, 2010, {{1, StateUnknown}}},
    {"UndecodableOnly",
     {sent(0, 3), got(5, "OK"), got(40, answerBackText("00", "G4"))},
     2000,
     {{3, Undecodable}}},
    {"UndecodableThenAGoodOne",
     {sent(0, 3), got(5, "OK"), got(40, answerBackText("00", "G4")), off(60, 3)},
     60,
     {{3, Confirmed, false}}},
    {"UndecodableWithoutReplyIsNotSentAgain",
     {sent(0, 3), got(40, answerBackText("00", "G4"))},
     1500,
     {{3, Waiting}}},
    {"NoiseAndOtherLinesBetween",
     {sent(0, 5), got(3, "\x01\x7f junk"), got(5, "\x02OK"), cut(10, longLine), rest(12, "tail"), got(20, ""),
      on(30, 5)},
     30,
     {{5, Confirmed, true}}},
    {"OutputsInTurn",
     {sent(0, 1), got(5, "OK"), on(40, 1), sent(41, 8), got(45, "OK"), on(70, 1), on(80, 8)},
     80,
     {{1, Confirmed, true}, {8, Confirmed, true}}},
    {"ATimeOutShorterThanTheReplyTime", {sent(0, 6)}, 300, {{6, NoAnswerBack, false, true}}, 300},
    // A command never answered claims the next answer-back for its output, within the forget time only.
    {"AnUnansweredCommandClaimsALaterAnswerBack",
     {sent(0, 4), got(15, "OK"), sent(5000, 4), got(5015, "OK"), on(5050, 4)},
     7000,
     {{4, StateUnknown}}},
    {"AfterTheForgetTimeItClaimsNoMore",
     {sent(0, 4), got(15, "OK"), sent(10001, 4), got(10015, "OK"), on(10050, 4)},
     10050,
     {{4, Confirmed, true}}},
};

class SwitchExchangeTimeLines : public ::testing::TestWithParam<TimeLine> {};

TEST_P(SwitchExchangeTimeLines, SayOnlyWhatTheUnitConfirmed)
{
    const TimeLine& c = GetParam();
    SwitchExchange exchange(Times{milliseconds(1000), milliseconds(c.answerTime)});
    for (const Event& event : c.events) {
        if (event.output != 0)
            exchange.commandSent(event.output, milliseconds(event.at));
        else
            exchange.lineReceived(event.line, milliseconds(event.at));
    }
    // Needed because a time-out has no event of its own: where the last event is the OK at 15,
    // only this call brings the exchange to its limit at 2000.
    exchange.timePassed(milliseconds(c.end));
    for (const Expected& expected : c.expected) {
        SCOPED_TRACE(expected.output);
        EXPECT_EQ(exchange.verdict(expected.output), expected.verdict);
        // on() is expected to be true only along with Confirmed, so false here does not mean that
        // the output is off; state() makes that difference.
        EXPECT_EQ(exchange.on(expected.output), expected.on);
        // A resend is expected to be allowed after NG or when nothing at all came back. An OK or
        // even an undecodable answer-back rules it out, since the command may have acted and
        // sending it again could switch the output a second time.
        EXPECT_EQ(exchange.mayResend(expected.output), expected.mayResend);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchExchangeTimeLines, ::testing::ValuesIn(timeLines),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- what may be said of an output at any time ------------------------------------------------------

struct Said {
    int output;
    // Three values: false is a known "off", while {} means that nothing may be claimed. A
    // comparison of the two fails, so a row cannot pass by mistaking unknown for off.
    std::optional<bool> state; // nothing: unknown
};

struct SayCase {
    const char* name;
    std::vector<Event> events;
    int end;
    std::vector<Said> said;
    // Left empty, the verdict is not checked. A row that sets it needs at least one command among
    // its events, as the verdict is asked for the output of the last one.
    std::optional<Outcome> last{}; // of the output of the last command
};

void PrintTo(const SayCase& c, std::ostream* out)
{
    *out << c.name;
}

// With longLine before it, this makes one line of 5000 x's and an answer-back, cut after 4096
// characters: 904 x's are left here, then "on" for output 3. The row using it has output 3 off, so
// a wrongly accepted rest would show as true.
const std::string tail5000 = std::string(5000 - 4096, 'x') + answerBackText("00", "04");

// A mask with several bits names several outputs: "0A" is outputs 2 and 4, "0B" is 1, 2 and 4.
// With a command waiting for output 1, "0A" changes nothing and "0B" confirms output 1 alone,
// leaving 2 and 4 unknown. A refused command keeps the earlier state, but one that was taken and
// not answered makes it unknown, even long after the command itself is forgotten.
const SayCase sayCases[] = {
    {"NothingBeforeAnyAnswerBack", {}, 0, {{1, {}}, {8, {}}}},
    // Radios as they were seen to behave; the unit's state is in each name.
    {"EchoThenRefusedKeepsTheStateOff",
     {sent(0, 3), got(5, "OK"), off(50, 3), sent(100, 3), got(102, commandText(3)), got(105, "NG")},
     3000,
     {{3, false}},
     Refused},
    {"EchoThenNoAnswerBackIsUnknown",
     {sent(0, 3), got(5, "OK"), off(50, 3), sent(100, 3), got(102, commandText(3)), got(105, "OK")},
     2100,
     {{3, {}}},
     StateUnknown},
    {"ARestThatLooksLikeAnAnswerBackWithNoCommandWaitingStaysOff",
     {sent(0, 3), got(5, "OK"), off(50, 3), cut(1000, longLine), rest(1001, tail5000)},
     5000,
     {{3, false}}},
    // The first answer-back 2.5 s late, after the next command was taken: it could be either
    // command's, so only the next one settles it.
    {"ALateAnswerBackAfterTheNextCommandSaysNothing",
     {sent(0, 1), got(5, "OK"), sent(2100, 1), got(2105, "OK"), on(2500, 1)},
     2600,
     {{1, {}}}},
    {"ALateAnswerBackThenTheNextOnesOff",
     {sent(0, 1), got(5, "OK"), sent(2100, 1), got(2105, "OK"), on(2500, 1), off(2550, 1)},
     2600,
     {{1, false}},
     Confirmed},
    // The next command missed the unit: its answer-back never comes.
    {"ALateAnswerBackAndANextCommandThatMissedIsUnknown",
     {sent(0, 1), got(5, "OK"), sent(2100, 1), got(2105, "OK"), on(2500, 1)},
     20000,
     {{1, {}}},
     StateUnknown},
    {"AnAnswerBackNamingAnotherOutputMovesNothing",
     {sent(0, 2), got(5, "OK"), off(50, 2), sent(100, 1), got(105, "OK"), on(150, 2)},
     2100,
     {{2, false}, {1, {}}},
     StateUnknown},
    {"AWrongMaskMovesNothing",
     {sent(0, 2), got(5, "OK"), off(50, 2), sent(100, 1), got(105, "OK"),
      got(150, answerBackText("00", "0A"))},
     2100,
     {{2, false}, {4, {}}, {1, {}}},
     StateUnknown},
    {"AWrongMaskWithTheRightOutputConfirmsOnlyThat",
     {sent(0, 1), got(5, "OK"), got(50, answerBackText("00", "0B"))},
     60,
     {{1, true}, {2, {}}, {4, {}}},
     Confirmed},
    // With no command waiting, an answer-back is the unit's word: another program's, or a late one.
    {"AnAnswerBackWithNoCommandWaitingMovesTheState", {on(50, 6)}, 60, {{6, true}}},
    {"ALateAnswerBackOfTheLatestCommandGivesTheState",
     {sent(0, 2), got(5, "OK"), on(2500, 2)},
     2600,
     {{2, true}},
     Confirmed},
    // A repeat of the answer-back before last, after a command that missed the unit.
    {"ARepeatIsNoAnswerToTheNextCommand",
     {sent(0, 4), got(5, "OK"), on(50, 4), sent(60, 4), got(65, "OK"), on(80, 4)},
     3000,
     {{4, {}}},
     StateUnknown},
    {"AStateOfAnOutputWhoseCommandWaitsIsUnknown",
     {sent(0, 5), got(5, "OK"), on(50, 5), sent(60, 5), got(65, "OK")},
     100,
     {{5, {}}}},
    {"ARefusedCommandKeepsTheState",
     {sent(0, 5), got(5, "OK"), on(50, 5), sent(60, 5), got(65, "NG")},
     70,
     {{5, true}},
     Refused},
    // A command that missed the unit, forgotten: the state stays unknown until an answer-back.
    {"ACommandThatMayHaveActedKeepsTheStateUnknownForGood",
     {sent(0, 7), got(5, "OK"), on(50, 7), sent(100, 7), got(105, "OK"), sent(20000, 8), got(20005, "OK"),
      on(20050, 8)},
     20100,
     {{7, {}}, {8, true}}},
};

class SwitchExchangeSays : public ::testing::TestWithParam<SayCase> {};

// Uses the same replay as the time line test, with fixed times, but asks for the state of outputs,
// which may also come from an answer-back that no command waited for.
TEST_P(SwitchExchangeSays, OnlyAStateTheUnitHolds)
{
    const SayCase& c = GetParam();
    SwitchExchange exchange(Times{milliseconds(1000), milliseconds(2000)});
    int lastOutput = 0;
    for (const Event& event : c.events) {
        if (event.output != 0) {
            exchange.commandSent(event.output, milliseconds(event.at));
            lastOutput = event.output;
        } else {
            exchange.lineReceived(event.line, milliseconds(event.at));
        }
    }
    exchange.timePassed(milliseconds(c.end));
    for (const Said& said : c.said)
        EXPECT_EQ(exchange.state(said.output), said.state) << "output " << said.output;
    // The optional is read only when set; otherwise lastOutput may still be 0, which is no output.
    if (c.last) {
        EXPECT_EQ(exchange.verdict(lastOutput), *c.last);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchExchangeSays, ::testing::ValuesIn(sayCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The time in on() is not used here, as only its line is taken; the second argument of
// lineReceived() is what counts.
TEST(SwitchExchange, TellsWhatEachLineDidAndWhenToLookAgain)
{
    SwitchExchange exchange(Times{milliseconds(500), milliseconds(2000)});
    EXPECT_EQ(exchange.nextDeadline(), std::nullopt);
    exchange.commandSent(1, milliseconds(100));
    EXPECT_EQ(exchange.nextDeadline(), milliseconds(600)); // the reply time
    EXPECT_EQ(exchange.lineReceived(Line{"OK", LineEnd::Lf}, milliseconds(110)), LineUse::Reply);
    // Counted from the sending at 100, not from the reply at 110: 100 + 2000 = 2100.
    EXPECT_EQ(exchange.nextDeadline(), milliseconds(2100)); // the answer time
    EXPECT_EQ(exchange.lineReceived(on(150, 1).line, milliseconds(150)), LineUse::Counted);
    EXPECT_EQ(exchange.answeredAt(1), milliseconds(150));
    // With the only command answered there is nothing left to wait for, so a caller needs no
    // timer.
    EXPECT_EQ(exchange.nextDeadline(), std::nullopt);
    // The same text again 30 ms later is a repeat, and no command waits for it.
    EXPECT_EQ(exchange.lineReceived(on(180, 1).line, milliseconds(180)), LineUse::NotCounted);
    EXPECT_EQ(exchange.lineReceived(Line{"OK", LineEnd::Lf}, milliseconds(190)), LineUse::StrayReply);
    EXPECT_EQ(exchange.lineReceived(Line{commandText(1), LineEnd::Lf}, milliseconds(195)), LineUse::Ignored);
    // The repeat, the stray OK and the echo have left the verdict of the answer-back at 150 as it
    // was.
    EXPECT_EQ(exchange.verdict(1), Outcome::Confirmed);
    // Outputs run from 1 to 8, so 9 is the first number above the range.
    EXPECT_THROW(exchange.commandSent(9, milliseconds(200)), std::out_of_range);
}

} // namespace
