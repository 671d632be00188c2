#pragma once

// ModbusFace        the station as a Modbus TCP server (the map: modbus/ModbusMap.h)
//   listen          takes the address; throws a Failure when it cannot (Listen, Permission)
//   finish          stops listening and ends every connection

#include "Messages.h"
#include "ModbusFrames.h"
#include "ModbusMap.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>

class QSocketNotifier;
struct _modbus;
struct _modbus_mapping_t;

namespace velkast::ctl::serve {

class ModbusClient;
class Station;

// Reads are answered at once from what the station holds then; a write of coils becomes a job of the
// station's, queued with the MQTT face's in the order they came, and is answered once the unit's
// verdict is in: the normal reply only when every coil is confirmed in the state written, an exception
// otherwise. A client is known by a number of its own, never by its socket, so that a reply whose
// client has gone reaches nobody, least of all the next client given the same socket.
class ModbusFace : public QObject {
public:
    static constexpr std::size_t maxClients = 32;
    // A client that sends no whole request for this long, with no write of its waiting, is ended.
    static constexpr std::chrono::seconds idleTimeout{60};
    // Writes one client may have waiting at once; more are answered "busy".
    static constexpr int maxWaitingWrites = 8;

    explicit ModbusFace(Station& station, QObject* parent = nullptr);
    ~ModbusFace() override;
    ModbusFace(const ModbusFace&) = delete;
    ModbusFace& operator=(const ModbusFace&) = delete;

    // Throws:
    //   Failure  Listen: no memory for libmodbus's context, or the address cannot be listened on;
    //            Permission: the address needs a right this user lacks (a port below 1024)
    void listen();
    void finish();

    std::function<void(const QString& text)> onNote;

private:
    void accept();
    void request(ModbusClient& client, const modbus::Frame& frame);
    void read(ModbusClient& client, const modbus::Frame& frame, const modbus::ReadRequest& read);
    void write(ModbusClient& client, const modbus::Frame& frame, const modbus::WriteCoilsRequest& write);
    void identify(ModbusClient& client, const modbus::Frame& frame, const modbus::IdentifyRequest& identify);
    void written(quint64 clientId, const modbus::Frame& frame, const std::vector<Response>& responses);
    // Each sends on the client's connection, and ends it when the reply cannot go at once.
    void reply(ModbusClient& client, const modbus::Frame& frame);
    void replyException(ModbusClient& client, const modbus::Frame& frame, modbus::Exception exception);
    void send(ModbusClient& client, const std::vector<std::uint8_t>& bytes);
    // `routine`: the client left, or was idle; anything else is noted for the operator.
    void drop(ModbusClient& client, const QString& why, bool routine = false);
    modbus::Snapshot snapshot() const;
    void note(const QString& text);
    void noteSeldom(const QString& text);

    Station& station_;
    _modbus* context_ = nullptr;
    _modbus_mapping_t* mapping_ = nullptr;
    int listener_ = -1;
    QSocketNotifier* listening_ = nullptr;     // child
    std::map<quint64, ModbusClient*> clients_; // children
    quint64 nextId_ = 1;
    std::chrono::steady_clock::time_point lastSeldomNote_{};
};

} // namespace velkast::ctl::serve
