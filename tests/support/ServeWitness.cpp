// serve's station as velkast-ctl serve runs it, with a trace of every state it publishes and the
// moment it handed it to the broker, on the steady clock that velkast-sim's --history uses. For the
// checks that hold each published state against the unit's history. With MODBUS_PORT the same station
// serves Modbus TCP on 127.0.0.1:MODBUS_PORT too, both faces on its one queue.
//   serve-witness BROKER_URL STATION DEVICE TIMEOUT_MS RETRIES TRACE_FILE [MODBUS_PORT]
// Ends on SIGTERM or SIGINT as serve does. Trace lines: MICROSECONDS TAB TOPIC TAB PAYLOAD.
#include "Broker.h"
#include "PortChoice.h"
#include "Station.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

using namespace velkast;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7 && argc != 8) {
        std::fputs(
            "usage: serve-witness BROKER_URL STATION DEVICE TIMEOUT_MS RETRIES TRACE_FILE [MODBUS_PORT]\n",
            stderr);
        return 64;
    }
    std::FILE* trace = std::fopen(argv[6], "w");
    const auto broker = ctl::serve::parseBroker(QString::fromLocal8Bit(argv[1]));
    if (!trace || !broker) {
        std::fputs("serve-witness: bad broker or trace file\n", stderr);
        return 64;
    }
    ctl::serve::Station::Options options;
    options.settings.broker = *broker;
    options.settings.station = QString::fromLocal8Bit(argv[2]);
    options.port = ctl::choosePort(QString::fromLocal8Bit(argv[3]));
    options.timeout = std::chrono::milliseconds(std::stol(argv[4]));
    options.retries = std::stoi(argv[5]);
    options.discovery = false;
    if (argc == 8) {
        ctl::serve::ModbusSettings modbus;
        modbus.port = quint16(std::stoi(argv[7]));
        options.settings.modbus = modbus;
    }

    ctl::serve::Station station(options);
    station.onPublish = [trace](const QString& topic, const QByteArray& payload) {
        if (topic.endsWith(QLatin1String("/log")))
            return;
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        std::fprintf(trace, "%lld\t%s\t%s\n", static_cast<long long>(now), topic.toUtf8().constData(),
                     payload.constData());
        std::fflush(trace);
    };
    station.onNote = [](const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    };
    int status = 0;
    station.onEnd = [&status](const std::optional<ctl::Failure>& failure) {
        status = failure ? failure->status() : 0;
        QCoreApplication::exit(status);
    };
    const StopSignals stopSignals([&station] { station.stop(); });
    try {
        station.open();
        // Listening for Modbus clients may fail too.
        station.start();
    } catch (const ctl::Failure& failure) {
        std::fprintf(stderr, "serve-witness: %s\n", failure.message.toLocal8Bit().constData());
        return 74;
    }
    QCoreApplication::exec();
    std::fclose(trace);
    return status;
}
