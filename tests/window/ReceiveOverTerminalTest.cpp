// The receive handling's table of cases over a pseudo-terminal: the bytes reach the window through
// its real port component, as they do from the radio module.
#include "ReceiveCases.h"

#include "WindowFixture.h"

namespace velkast::test {
namespace {

// The bytes come from the module's side of COM3, each part read by the window before the next is sent.
class OverPseudoTerminal : public WindowFixture {
protected:
    void readyToReceive()
    {
        start();
        openCom3();
    }
    void deliver(std::string_view part) { receivePart(part); }
};

class ReceiveOverPseudoTerminal : public ReceiveTable<OverPseudoTerminal> {};

TEST_P(ReceiveOverPseudoTerminal, LogsEachLineAndColoursTheIndicators)
{
    receiveTheCase();
}

INSTANTIATE_TEST_SUITE_P(Lines, ReceiveOverPseudoTerminal, ::testing::ValuesIn(receiveCases()),
                         receiveCaseName);

} // namespace
} // namespace velkast::test
