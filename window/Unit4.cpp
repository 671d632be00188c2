#include "Unit4.h"

#include "ErrorReport.h"
#include "LineMeaning.h"
#include "LogView.h"
#include "OutputCommand.h"
#include "PortScan.h"
#include "PortSetting.h"
#include "PortToolTip.h"
#include "TApdComPort.h"
#include "TShape.h"
#include "ui_Unit4.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QScreen>

using namespace velkast;

namespace {
const QColor lime{0x00, 0xFF, 0x00};
const QColor white{0xFF, 0xFF, 0xFF};

// The form is laid out for Tahoma 8 pt; where it is missing, a sans-serif of
// about its width stands in, and the Japanese of the set-up note comes from IPA Gothic.
void substituteTahoma()
{
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                   {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("IPAGothic")});
        return true;
    }();
    (void)done;
}
} // namespace

TForm4::TForm4(QWidget* parent, QString settingsFile, serial::DeviceResolver devices)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TForm4>()), settingsFile_(std::move(settingsFile)),
      devices_(std::move(devices)), ApdComPort1(new serial::TApdComPort(
                                        this, devices_ ? devices_ : [file = settingsFile_](quint16 n) {
                                            return serial::deviceForPort(n, file);
                                        }))
{
    substituteTahoma();
    ui->setupUi(this);
    // The note sizes itself to its text, as a label does, since the stand-in font runs wider.
    ui->Label1->adjustSize();
    ApdComPort1->setObjectName(QStringLiteral("ApdComPort1"));
    setFixedSize(size());
    setAutoFillBackground(true);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    for (QPushButton* button : findChildren<QPushButton*>())
        button->installEventFilter(this);
    for (int n = 1; n <= protocol::outputCount; ++n)
        shapes_[std::size_t(n - 1)] = findChild<TShape*>(QStringLiteral("Shape%1").arg(n));

    connectHandlers();
    ui->Button1->setFocus();
    runGuarded(this, [this] { FormCreate(); });
}

TForm4::~TForm4()
{
    if (!sessionEnded_)
        runGuarded(this, [this] { FormDestroy(); });
    // The port component is a child and closes an open port as it goes.
}

// Windows ends a session (sign-out, shutdown, restart) without closing the windows: Qt emits
// aboutToQuit inside WM_ENDSESSION, and the process may be ended as soon as that message returns, long
// before the window would be destroyed. So the port is stored and closed here, as the window's
// destruction does, and the destruction then leaves both alone. A failed write shows no message box: no
// one is left to answer it, and waiting for an answer would hold up the shutdown until Windows ends the
// program anyway; the error goes to the debug output (qWarning) instead. A window that was closed
// before the loop returned is a normal exit: its destruction stores the port.
void TForm4::sessionEnding()
{
    if (sessionEnded_ || !isVisible())
        return;
    sessionEnded_ = true;
    try {
        FormDestroy();
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    } catch (...) {
        qWarning("the port could not be stored");
    }
    ApdComPort1->setOpen(false);
}

void TForm4::connectHandlers()
{
    const auto guarded = [this](auto handler) { return [this, handler] { runGuarded(this, handler); }; };
    connect(ui->Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(ui->Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    for (QPushButton* button : {ui->Button5, ui->Button6, ui->Button7, ui->Button8, ui->Button9, ui->Button10,
                                ui->Button11, ui->Button12})
        connect(button, &QPushButton::clicked, this, guarded([this, button] { Button5Click(button); }));
    connect(ApdComPort1, &serial::TApdComPort::OnTriggerAvail, this,
            [this](serial::TApdComPort* CP, quint16 Count) {
                runGuarded(this, [&] { ApdComPort1TriggerAvail(CP, Count); });
            });
    connect(ApdComPort1, &serial::TApdComPort::OnDeviceLost, this,
            guarded([this] { ApdComPort1DeviceLost(); }));
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { sessionEnding(); });
}

void TForm4::FormCreate()
{
    // The settings file is read once for the start: the device map and the remembered port. An OPEN
    // reads the map again, so an edited map takes effect then.
    const settings::SettingsSnapshot settingsFile(settingsFile_);
    QStringList leftOut;
    QStringList notes;
    ui->ComboBox1->addItems(serial::scanPorts(
        devices_ ? devices_ : serial::devicesIn(settingsFile, settingsFile_), &leftOut, &notes));
    ui->ComboBox1->setToolTip(portToolTip(leftOut, notes));
    ui->ComboBox1->setCurrentIndex(-1);
    ui->Memo1->clear();

    const QString remembered = readPortSetting(settingsFile);
    if (!remembered.isEmpty())
        ui->ComboBox1->setCurrentIndex(
            ui->ComboBox1->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void TForm4::FormDestroy()
{
    writePortSetting(settingsFile_, ui->ComboBox1->currentText());
}

void TForm4::Button1Click()
{
    int portNumber = -1;
    if (ui->ComboBox1->currentIndex() >= 0) {
        bool isNumber = false;
        const int number = ui->ComboBox1->currentText().mid(3).toInt(&isNumber);
        if (isNumber && number <= 0xFFFF)
            portNumber = number;
    }
    if (portNumber < 0)
        return;

    // A change of number while open reopens on the new port; its failure is
    // not ours to catch here and reaches the error report.
    ApdComPort1->setComNumber(static_cast<quint16>(portNumber));
    ApdComPort1->setBaud(serial::radioLine.baud);
    ApdComPort1->setDataBits(serial::radioLine.dataBits);
    ApdComPort1->setStopBits(serial::radioLine.stopBits);
    ApdComPort1->setParity(serial::radioLine.parity);
    try {
        ApdComPort1->setOpen(true);
        log(ApdComPort1->Open() ? QStringLiteral("COMPORT OPEN OK") : QStringLiteral("COMPORT OPEN NG"));
    } catch (const std::exception&) {
        log(QStringLiteral("COMPORT ERROR"));
    }
}

void TForm4::Button2Click()
{
    if (!ApdComPort1->Open())
        return;
    ApdComPort1->setOpen(false);
    log(QStringLiteral("COMPORT CLOSE"));
}

void TForm4::Button5Click(QObject* Sender)
{
    const auto* button = qobject_cast<const QAbstractButton*>(Sender);
    if (!button)
        return;
    const int output = protocol::outputFromCaption(button->text().toStdString());
    if (output <= 0 || !ApdComPort1->Open())
        return;

    resBuf.clear();
    const std::string text = protocol::commandText(output);
    ApdComPort1->PutString(QString::fromLatin1(protocol::commandLine(text)));
    log(QString::fromLatin1(protocol::echoLine(text)));
}

void TForm4::ApdComPort1TriggerAvail(serial::TApdComPort* CP, quint16 Count)
{
    // The lines of one notification go to the log in one append; lines read before an error still
    // get there.
    receive::LogBatch lines;
    const auto logLines = qScopeGuard([&] {
        if (lines.any)
            log(lines.text);
    });
    resBuf.take(
        Count, [CP] { return CP->GetChar(); },
        [&](const protocol::Line& line) {
            lines.add(line);
            showOutputStates(protocol::windowOutputStates(line));
        });
}

void TForm4::ApdComPort1DeviceLost()
{
    log(QStringLiteral("COMPORT ERROR"));
}

void TForm4::log(const QString& lines)
{
    ui->Memo1->appendLines(lines);
}

// As on Windows, Return and keypad Enter press a focused button; Qt's buttons take
// only Space outside dialogs. The log keeps them for new lines.
bool TForm4::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm4::showOutputStates(const protocol::OutputStates& states)
{
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const auto state = states[static_cast<std::size_t>(n - 1)];
        if (!state)
            continue;
        if (TShape* shape = shapes_[static_cast<std::size_t>(n - 1)])
            shape->setBrushColor(*state ? lime : white);
    }
}
