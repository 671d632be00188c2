#pragma once

// ModbusClient      one Modbus TCP client's connection
//   onFrame         each whole request, in the order it came
//   onOver          the connection is over: the peer left, its bytes cannot be Modbus, or it was idle
//   close           ends the connection; nothing more is read or called

#include "ModbusFrames.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace velkast::ctl::serve {

// Its bytes are read as they come and never waited for: a client that stops mid-frame holds up
// nothing but itself, and is ended once it has been idle for `idle`.
class ModbusClient : public QObject {
public:
    // Takes the connected, non-blocking `socket`.
    ModbusClient(quint64 id, int socket, QString peer, std::chrono::milliseconds idle,
                 QObject* parent = nullptr);
    ~ModbusClient() override;
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    quint64 id() const { return id_; }
    int socket() const { return socket_; }
    const QString& peer() const { return peer_; }
    bool closed() const { return socket_ < 0; }
    void close();

    // Writes of this client's that wait for the unit's verdict: it is not idle while one does.
    int waiting = 0;

    std::function<void(ModbusClient& client, const modbus::Frame& frame)> onFrame;
    // `routine`: it left, or was idle.
    std::function<void(ModbusClient& client, const QString& why, bool routine)> onOver;

private:
    void readable();
    void idleOver();
    void over(const QString& why, bool routine);

    quint64 id_;
    int socket_;
    QString peer_;
    QSocketNotifier* notifier_; // child
    QTimer idle_;
    modbus::FrameAssembler frames_;
};

} // namespace velkast::ctl::serve
