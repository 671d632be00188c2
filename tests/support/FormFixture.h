#pragma once

#include "EventLoop.h"
#include "LogView.h"
#include "MessageBoxCatcher.h"
#include "TApdComPort.h"
#include "TShape.h"
#include "Unit4.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velkast::test {

// A port component whose received bytes come from the test rather than from a device: it stands in
// wherever no device can deliver them, such as the Windows build's tests, which run through wine with
// no port behind them.
class FedPort : public serial::TApdComPort {
public:
    std::string_view waiting; // received and not read yet

    char GetChar() override
    {
        if (waiting.empty())
            throw serial::PortError(ComNumber(), {}, "no received byte waiting");
        const char byte = waiting.front();
        waiting.remove_prefix(1);
        return byte;
    }
};

// The window with its settings file in a folder of its own and no devices unless a test maps some
// (start() scans them). Any message box that the test does not expect (see MessageBoxCatcher) fails
// the test. Needs no device: it builds and runs on every platform.
class FormFixture : public ::testing::Test {
protected:
    void TearDown() override { form.reset(); }

    void start()
    {
        auto map = devices;
        form = std::make_unique<TForm4>(nullptr, iniPath, [map](quint16 n) {
            const auto found = map->find(n);
            return found == map->end() ? QString() : found->second;
        });
        // Connected after the window's own handler, so it counts what that handler has read.
        QObject::connect(form->port(), &serial::TApdComPort::OnTriggerAvail, form.get(),
                         [this](serial::TApdComPort*, quint16 count) { bytesRead += count; });
    }

    QPushButton* button(const QString& name) const { return form->findChild<QPushButton*>(name); }
    void click(const QString& name) const { button(name)->click(); }
    void clickOut(int output) const { click(QStringLiteral("Button%1").arg(output + 4)); }
    QComboBox* selector() const { return form->findChild<QComboBox*>(QStringLiteral("ComboBox1")); }
    void select(const QString& port) const { selector()->setCurrentIndex(selector()->findText(port)); }
    QColor shape(int n) const
    {
        return form->findChild<TShape*>(QStringLiteral("Shape%1").arg(n))->brushColor();
    }
    bool portOpen() const { return form->port()->Open(); }
    LogView* memo() const { return form->findChild<LogView*>(QStringLiteral("Memo1")); }

    QStringList log() const
    {
        const QString text = memo()->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }

    // Bytes arriving as the window's port component announces them: its notification, once per
    // part, with the fed port to read them from. Returns once the window has read them.
    void feed(std::string_view part)
    {
        while (!part.empty()) {
            const std::size_t count = std::min<std::size_t>(part.size(), std::numeric_limits<quint16>::max());
            fedPort.waiting = part.substr(0, count);
            emit form->port()->OnTriggerAvail(&fedPort, static_cast<quint16>(count));
            ASSERT_TRUE(fedPort.waiting.empty()) << fedPort.waiting.size() << " bytes left unread";
            part.remove_prefix(count);
        }
    }

    // Declared first: it sees the message boxes of the window's whole life.
    MessageBoxCatcher unexpectedBoxes{MessageBoxCatcher::Expectation::Unexpected};
    std::size_t bytesRead = 0; // by the window, from its port
    QTemporaryDir folder;
    QString iniPath = folder.filePath(QStringLiteral("Velkast.ini"));
    std::shared_ptr<std::map<quint16, QString>> devices = std::make_shared<std::map<quint16, QString>>();
    FedPort fedPort;
    std::unique_ptr<TForm4> form;
};

} // namespace velkast::test
