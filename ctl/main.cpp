// velkast-ctl: switches, confirms and watches the outputs of the remote output unit from scripts,
// beside the window and holding the port exactly as it does.
#include "Call.h"
#include "Commands.h"
#include "Failure.h"
#include "HelpText.h"
#include "Report.h"
#include "VelkastVersion.h"

#include <QCoreApplication>

#include <exception>
#include <variant>

using namespace velkast::ctl;

namespace {

void runCommand(const Call& call)
{
    switch (call.command) {
    case Command::Ports:
        return listPorts(call);
    case Command::Press:
    case Command::Set:
        return pressOrSet(call);
    case Command::Monitor:
        return monitor(call);
    case Command::Serve:
        return serveOutputs(call);
    case Command::Service:
        return manageService(call);
    }
}

void run(const QStringList& arguments)
{
    const ParsedCall parsed = parseCall(arguments);
    if (const auto* fault = std::get_if<UsageFault>(&parsed))
        throw Failure{Outcome::Usage, fault->message};
    if (const auto* help = std::get_if<HelpAsked>(&parsed))
        return printOut(help->text);
    if (std::holds_alternative<VersionAsked>(parsed))
        return printOut(QStringLiteral("velkast-ctl %1").arg(QCoreApplication::applicationVersion()));
    runCommand(std::get<Call>(parsed));
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt's own event dispatcher, the lighter one: monitor wakes for every byte the line brings. One
    // the caller chose stays.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkast-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKAST_VERSION));
    // Known before the arguments are parsed, so that a mistake in them is reported in JSON too.
    const QStringList arguments = application.arguments();
    const bool json =
        arguments.contains(QStringLiteral("--json")) && !arguments.contains(QStringLiteral("--quiet"));
    const auto fail = [json](const Failure& failure) {
        if (!failure.printed)
            printError(failure.message);
        if (failure.reason == Outcome::Usage)
            writeLine(stderr, usageLine());
        if (json && !failure.reported) {
            QJsonObject object;
            addFailure(object, failure);
            printJson(object);
        }
        return failure.status();
    };
    try {
        run(arguments);
        return exitOk;
    } catch (const Failure& failure) {
        return fail(failure);
    } catch (const std::exception& error) {
        return fail(Failure{Outcome::Io, QString::fromUtf8(error.what())});
    }
}
