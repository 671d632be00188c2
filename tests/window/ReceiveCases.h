#pragma once

// The window's receive handling as a table of cases, each run over every feeder of received bytes
// the platform has: the fed port component everywhere, and a pseudo-terminal behind the real one on
// POSIX. A feeder is a window fixture with readyToReceive(), which starts the window ready to receive,
// and deliver(part), which returns once the window has read the part.

#include "FormFixture.h"

#include <QColor>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velkast::test {

struct ReceiveCase {
    std::string name;
    std::vector<std::string> parts; // received in this order, each read before the next arrives
    QStringList log;                // the lines the window logs for them
    std::vector<QColor> indicators; // Shape1 to Shape8 afterwards
};

// A failing case is named by its name, not by a dump of its bytes.
inline void PrintTo(const ReceiveCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<ReceiveCase>& receiveCases();

inline std::string receiveCaseName(const ::testing::TestParamInfo<ReceiveCase>& info)
{
    return info.param.name;
}

template <typename Feeder>
class ReceiveTable : public Feeder, public ::testing::WithParamInterface<ReceiveCase> {
protected:
    void SetUp() override { this->readyToReceive(); }

    // Delivers the case's parts and checks the lines logged for them and the indicators.
    void receiveTheCase()
    {
        const qsizetype logged = this->log().size();
        for (const std::string& part : GetParam().parts)
            this->deliver(part);
        EXPECT_EQ(blocks().mid(logged), GetParam().log);
        std::vector<QColor> indicators;
        for (int n = 1; n <= 8; ++n)
            indicators.push_back(this->shape(n));
        EXPECT_EQ(indicators, GetParam().indicators);
    }

private:
    // Each line as the log holds it, even one holding a character that plain text would change.
    QStringList blocks() const
    {
        QStringList texts;
        const LogLines& lines = this->memo()->lines();
        for (qint64 line = lines.firstLine(); line <= lines.lastLine(); ++line)
            texts << lines.text(line);
        return texts;
    }
};

} // namespace velkast::test
