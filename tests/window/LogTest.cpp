// What a person does with the log (Memo1): select by mouse and keyboard, copy, scroll, type, and a
// screen that shows what the log holds while lines come.
#include "FormFixture.h"

#include "Bounds.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace velkast::test {
namespace {

class Log : public FormFixture {
protected:
    void SetUp() override
    {
        start();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QGuiApplication::clipboard()->clear();
    }

    QWidget* viewport() const { return memo()->viewport(); }
    QScrollBar* bar() const { return memo()->verticalScrollBar(); }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(memo(), key, modifiers);
    }
    // The left end and the far right of a row on screen, counted from the top of the view.
    QPoint rowStart(int row) const { return {5, 4 + row * rowHeight() + rowHeight() / 2}; }
    QPoint rowEnd(int row) const { return {viewport()->width() - 2, rowStart(row).y()}; }
    int rowHeight() const { return QFontMetrics(memo()->font()).height(); }

    // The log as the screen shows it, and as the view draws it afresh.
    QImage onScreen() const
    {
        const QPoint at = viewport()->mapTo(form.get(), QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(form->winId(), at.x(), at.y(), viewport()->width(), viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage drawnAfresh() const { return viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

QStringList numbered(int from, int to)
{
    QStringList lines;
    for (int n = from; n <= to; ++n)
        lines << QStringLiteral("line %1").arg(n);
    return lines;
}

TEST_F(Log, TheMouseAndTheKeyboardSelectAndCtrlCTheMenuAndSelectAllCopy)
{
    memo()->appendLines(QStringLiteral("alpha one\nbeta two\ngamma three"));

    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowStart(0));
    QTest::mouseMove(viewport(), rowEnd(1));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowEnd(1));
    EXPECT_EQ(memo()->selectedText(), "alpha one\nbeta two");
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), "alpha one\nbeta two");

    // Shift with a click extends; a double click takes a word.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ShiftModifier, rowEnd(2));
    EXPECT_EQ(memo()->selectedText(), "alpha one\nbeta two\ngamma three");
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowStart(1) + QPoint(3, 0));
    EXPECT_EQ(memo()->selectedText(), "beta");

    key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(memo()->selectedText(), "alpha");
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_End, Qt::ShiftModifier);
    std::unique_ptr<QMenu> menu(memo()->createStandardContextMenu());
    menu->findChild<QAction*>(QStringLiteral("&Copy"))->trigger();
    EXPECT_EQ(clipboard(), "alpha one\nbeta two");

    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), "alpha one\nbeta two\ngamma three");
    key(Qt::Key_Left);
    EXPECT_EQ(memo()->selectedText(), "");
    menu.reset(memo()->createStandardContextMenu());
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("&Copy"))->isEnabled());
}

// At the bottom the view follows each new line; scrolled up, by the wheel, the keys or the bar, it
// stays on the lines it shows, also while the oldest go; back at the bottom it follows again.
TEST_F(Log, TheViewFollowsNewLinesAtTheBottomAndStaysPutWhenScrolledUp)
{
    memo()->appendLines(numbered(1, 40).join(QLatin1Char('\n')));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    memo()->appendLines(QStringLiteral("line 41"));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_TRUE(memo()->isFollowing());

    QWheelEvent wheel(QPointF(20, 20), viewport()->mapToGlobal(QPointF(20, 20)), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport(), &wheel);
    const int scrolledTo = bar()->value();
    EXPECT_LT(scrolledTo, bar()->maximum());
    memo()->appendLines(numbered(42, 60).join(QLatin1Char('\n')));
    EXPECT_EQ(bar()->value(), scrolledTo);
    EXPECT_FALSE(memo()->isFollowing());

    // While the oldest lines go, the same lines stay in view.
    const qint64 top = memo()->lines().firstRow() + scrolledTo;
    const QStringList many = numbered(61, int(protocol::maxLogLines) + 10);
    memo()->appendLines(many.join(QLatin1Char('\n')));
    EXPECT_EQ(memo()->lines().firstRow() + bar()->value(), top);

    bar()->setValue(bar()->maximum());
    memo()->appendLines(QStringLiteral("newest"));
    EXPECT_EQ(bar()->value(), bar()->maximum());

    memo()->setFocus();
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_PageUp);
    EXPECT_LT(bar()->value(), bar()->maximum());
    memo()->appendLines(QStringLiteral("after the page up"));
    EXPECT_LT(bar()->value(), bar()->maximum());
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(memo()->isFollowing());
}

// Each new line moves the pixels on screen and draws only its own strip: what the screen shows must
// still be what the view would draw whole, for one line, a burst, lines that wrap and lines that hold
// a CR, at the bottom and scrolled up.
TEST_F(Log, TheScreenShowsWhatTheLogHoldsWhileLinesCome)
{
    const QString cr = QString(QChar(0x240D));
    const QString wrapping = QStringLiteral("00,0001,C8:54,45,4C,56,4F,52,51 ").repeated(6);
    const QStringList appends{QStringLiteral("COMPORT OPEN OK"),
                              numbered(1, 3).join(QLatin1Char('\n')),
                              QStringLiteral("left") + cr + QStringLiteral("right"),
                              wrapping,
                              numbered(4, 30).join(QLatin1Char('\n')),
                              QStringLiteral("OK"),
                              wrapping};
    for (const QString& lines : appends) {
        memo()->appendLines(lines);
        EXPECT_TRUE(waitUntil([&] { return onScreen() == drawnAfresh(); })) << lines.toStdString();
    }
    bar()->setValue(bar()->value() - 3);
    for (const QString& lines : appends) {
        memo()->appendLines(lines);
        EXPECT_TRUE(waitUntil([&] { return onScreen() == drawnAfresh(); }))
            << "scrolled up: " << lines.toStdString();
    }
    EXPECT_GT(memo()->lines().rowsOf(memo()->lines().lastLine()), 1) << "the long line wraps";
}

TEST_F(Log, TypingReplacesTheSelectionAndPasteTakesAnyLineEnds)
{
    memo()->appendLines(QStringLiteral("alpha one\nbeta two"));
    memo()->setFocus();
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowStart(1) + QPoint(3, 0));
    QTest::keyClicks(memo(), "BETA");
    EXPECT_EQ(memo()->toPlainText(), "alpha one\nBETA two");
    key(Qt::Key_Backspace);
    key(Qt::Key_Delete);
    EXPECT_EQ(memo()->toPlainText(), "alpha one\nBETtwo");

    QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny\rz"));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memo()->toPlainText(), "alpha one\nBETx\ny\nztwo");
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_End, Qt::ShiftModifier);
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), "alpha one");
    EXPECT_EQ(memo()->toPlainText(), "\nBETx\ny\nztwo");
    // A received line still goes at the end.
    memo()->appendLines(QStringLiteral("OK"));
    EXPECT_EQ(memo()->toPlainText(), "\nBETx\ny\nztwo\nOK");
}

// A screen reader reads the log as an editable text of many lines, with its selection.
TEST_F(Log, AScreenReaderReadsTheLogAndItsSelection)
{
    memo()->appendLines(QStringLiteral("COMPORT OPEN OK\n>TXDA54454C564F525100000001"));
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(memo());
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(readable->role(), QAccessible::EditableText);
    EXPECT_TRUE(readable->state().multiLine);
    EXPECT_EQ(readable->text(QAccessible::Value), memo()->toPlainText());
    QAccessibleTextInterface* text = readable->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), memo()->toPlainText().size());
    EXPECT_EQ(text->text(8, 20), "OPEN OK\n>TXD");
    text->setSelection(0, 16, 19);
    EXPECT_EQ(memo()->selectedText(), ">TX");
    int from = 0, to = 0;
    text->selection(0, &from, &to);
    EXPECT_EQ(std::pair(from, to), std::pair(16, 19));
}

} // namespace
} // namespace velkast::test
