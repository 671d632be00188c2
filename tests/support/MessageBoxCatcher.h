#pragma once

#include <QObject>
#include <QStringList>

namespace velkast::test {

// Answers the message boxes that the program shows while it lives, as soon as each one runs, keeping
// their texts. A test that expects a message box says so by holding one:
//
//     MessageBoxCatcher boxes;
//     click("Button1");
//     EXPECT_EQ(boxes.texts.size(), 1);
//
// Without one, the window fixture's own catcher answers the box too but fails the test, so a handler
// that starts raising errors fails the window tests instead of hanging them. The catcher made last
// takes each box.
class MessageBoxCatcher : public QObject {
public:
    enum class Expectation { Expected, Unexpected };

    explicit MessageBoxCatcher(Expectation expectation = Expectation::Expected);
    ~MessageBoxCatcher() override;

    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Expectation expectation_;
};

} // namespace velkast::test
