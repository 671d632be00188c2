/*
 * Turns a parsed call back into serve's arguments, and a list of arguments into the one string
 * that Windows keeps for a service. Relative file names are resolved against the folder the
 * command runs in. The quoting works on each argument alone and knows nothing of the options.
 */
#include "ServiceCommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace velkast::ctl {

namespace {

QString absoluteFile(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

QStringList serveArguments(const Call& call)
{
    // A fresh Call to compare with: timeout and retries always hold a value, so one equal to the
    // default is left out, even if it was typed.
    const Call defaults;
    const serve::ServeArguments& serve = call.serve;
    QStringList arguments{QStringLiteral("serve")};
    const auto add = [&arguments](const char* option, const std::optional<QString>& value) {
        if (value)
            arguments << QLatin1String("--") + QLatin1String(option) << *value;
    };
    add("station", serve.station);
    add("port", call.port);
    // Written with up to ten significant digits: a count of 1500 gives 1.5, 2000 gives 2.
    if (call.timeout != defaults.timeout)
        add("timeout", QString::number(double(call.timeout.count()) / 1000, 'g', 10));
    if (call.retries != defaults.retries)
        add("retries", QString::number(call.retries));
    add("broker", serve.broker);
    add("username", serve.username);
    add("password-file",
        serve.passwordFile ? std::optional(absoluteFile(*serve.passwordFile)) : std::nullopt);
    add("cafile", serve.caFile ? std::optional(absoluteFile(*serve.caFile)) : std::nullopt);
    add("base-topic", serve.baseTopic);
    add("discovery-prefix", serve.discoveryPrefix);
    if (!call.discovery)
        arguments << QStringLiteral("--no-discovery");
    if (serve.mqttEnabled)
        arguments << QStringLiteral("--no-mqtt");
    add("modbus", serve.modbusListen);
    add("modbus-allow", serve.modbusAllow);
    add("modbus-unit", serve.modbusUnit);
    return arguments;
}

QString windowsCommandLine(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        // An empty argument is quoted too, or it would vanish from the line.
        if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \t\n\v\"]")))) {
            quoted << argument;
            continue;
        }
        // Backslashes are taken as they are, unless a quote follows them: then each is doubled, and
        // the quote escaped.
        QString text = QStringLiteral("\"");
        int backslashes = 0;
        for (const QChar c : argument) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            // One backslash before a quote becomes 2 * 1 + 1 = 3; before another character it
            // stays one.
            if (c == QLatin1Char('"'))
                text += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            else
                text += QString(backslashes, QLatin1Char('\\'));
            backslashes = 0;
            text += c;
        }
        text += QString(backslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
        quoted << text;
    }
    return quoted.join(QLatin1Char(' '));
}

} // namespace velkast::ctl
