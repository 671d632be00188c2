#pragma once

// velkast-ctl as scripts run it: a copy of the built program in a temporary folder of its own, with
// the settings file the test gives it beside it.

#include "OrdinaryUser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>

namespace velkast::test {

// How a run of velkast-ctl ended.
struct Outcome {
    int status = -1; // -1: it did not end normally
    QString out;
    QString err;
    std::chrono::milliseconds elapsed{};

    // stdout as one JSON object (a failure of the test when it is none).
    QJsonObject json() const;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

// Every run checks that the settings file is exactly as it was: the program only reads it.
class CtlProgram {
public:
    CtlProgram();

    QString executable() const { return folder_.filePath(QStringLiteral("velkast-ctl")); }
    QString settingsPath() const { return folder_.filePath(QStringLiteral("Velkast.ini")); }
    QString filePath(const QString& name) const { return folder_.filePath(name); }

    // [Devices] with every port from COM1 to COM32 mapped (empty: no device), so that no test
    // touches a real port of the machine; `remembered` goes to [Comport] ComName, and `sections`
    // (whole sections, CR LF line ends) follow.
    void settings(const std::map<int, QString>& devices, const QString& remembered = {},
                  const QByteArray& sections = {});

    // Runs it to the end; `asUser` runs it as nobody (uid 65534, no groups).
    Outcome run(const QStringList& arguments, bool asUser = false);

    void expectSettingsUntouched() const;

private:
    QTemporaryDir folder_;
    std::optional<QByteArray> settings_;
    OrdinaryUserFiles forNobody_; // the leak checker's suppressions, where nobody can read them
};

} // namespace velkast::test
