#pragma once

#include "EventLoop.h"
#include "MessageBoxCatcher.h"
#include "PortIo.h"
#include "PseudoTerminal.h"
#include "TApdComPort.h"
#include "TShape.h"
#include "Unit4.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace velkast::test {

// A window whose ports COM3 and COM5 are pseudo-terminals and whose settings
// file lives in a folder of its own. Any message box that the test does not
// expect (see MessageBoxCatcher) fails the test.
class WindowFixture : public ::testing::Test {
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

    QStringList log() const
    {
        const QString text = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }

    void openCom3()
    {
        select(QStringLiteral("COM3"));
        click(QStringLiteral("Button1"));
        ASSERT_TRUE(portOpen());
    }

    // Sends bytes from the module and waits until the log has `lines` lines.
    void receive(std::string_view bytes, qsizetype lines)
    {
        com3.write(bytes);
        EXPECT_TRUE(waitUntil([&] { return log().size() >= lines; }))
            << log().join(QLatin1Char('|')).toStdString();
    }

    // Sends bytes from the module and waits until the window has read them all: what follows comes
    // in a notification of its own.
    void receivePart(std::string_view bytes)
    {
        const std::size_t expected = bytesRead + bytes.size();
        writeWhileRunning(com3, bytes);
        ASSERT_TRUE(waitUntil([&] { return bytesRead >= expected; })) << bytesRead << " of " << expected;
    }

    // Declared first: it sees the message boxes of the window's whole life.
    MessageBoxCatcher unexpectedBoxes{MessageBoxCatcher::Expectation::Unexpected};
    std::size_t bytesRead = 0; // by the window, from its port
    QTemporaryDir folder;
    QString iniPath = folder.filePath(QStringLiteral("Velkast.ini"));
    PseudoTerminal com3;
    PseudoTerminal com5;
    std::shared_ptr<std::map<quint16, QString>> devices = std::make_shared<std::map<quint16, QString>>(
        std::map<quint16, QString>{{3, devicePath(com3)}, {5, devicePath(com5)}});
    std::unique_ptr<TForm4> form;
};

} // namespace velkast::test
