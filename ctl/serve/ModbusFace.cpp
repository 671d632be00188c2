/*
 * Serves the outputs to Modbus TCP clients. After listen, accept makes a ModbusClient for each
 * admitted connection, and request decodes its frames: reads and identification are answered at
 * once, while a write becomes a job for the station, answered from written when the job is done.
 * One libmodbus context and one mapping serve all clients, so the context is pointed at the right
 * socket before each reply it sends. Clients are found by id in clients_, and finish takes
 * everything down again.
 */
#include "ModbusFace.h"

#include "Failure.h"
#include "ModbusClient.h"
#include "ModbusRequest.h"
#include "ModbusSocket.h"
#include "Station.h"

#include <modbus.h>

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <utility>

namespace velkast::ctl::serve {

namespace {

QString hex(modbus::Exception exception)
{
    return QStringLiteral("0x%1").arg(unsigned(exception), 2, 16, QLatin1Char('0'));
}

} // namespace

ModbusFace::ModbusFace(Station& station, QObject* parent) : QObject(parent), station_(station)
{
    // These tables are where libmodbus reads its replies from, not a record of the outputs: read
    // fills the asked part just before each reply. A failed allocation shows as null and is
    // reported by listen.
    mapping_ = modbus_mapping_new(modbus::coilCount, modbus::discreteInputCount, modbus::registerCount,
                                  modbus::registerCount);
}

ModbusFace::~ModbusFace()
{
    finish();
    modbus_mapping_free(mapping_);
}

void ModbusFace::listen()
{
    // Call this only when the settings have a Modbus part: it is used without a check, here and
    // for each client and request.
    const ModbusSettings& settings = *station_.options().settings.modbus;
    const QByteArray host = settings.host.toLatin1();
    const QByteArray port = QByteArray::number(settings.port);
    // The protocol-independent calls take the host and port as text, so IPv4 and IPv6 go the same
    // way.
    context_ = modbus_new_tcp_pi(host.constData(), port.constData());
    if (!mapping_ || !context_)
        throw Failure{
            Outcome::Listen,
            QStringLiteral("cannot listen for Modbus clients at %1: out of memory").arg(settings.address())};
    listener_ = modbus_tcp_pi_listen(context_, int(maxClients));
    if (listener_ < 0) {
        // Fetched at once, before another call can overwrite the system's last error.
        const SocketError error = lastSocketError();
        throw Failure{error.denied ? Outcome::Permission : Outcome::Listen,
                      QStringLiteral("cannot listen for Modbus clients at %1: %2%3")
                          .arg(settings.address(), error.text,
                               error.denied
                                   ? QStringLiteral(" (a port below 1024 needs CAP_NET_BIND_SERVICE)")
                                   : QString())};
    }
    // A client that resets its connection between the notification and the accept must not leave the
    // accept waiting.
    makeNonBlocking(listener_);
    listening_ = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, [this] { accept(); });
}

// May be called more than once, and the destructor does so again: each handle is cleared as it is
// released.
void ModbusFace::finish()
{
    if (listening_) {
        listening_->setEnabled(false);
        listening_->deleteLater();
        listening_ = nullptr;
    }
    if (listener_ >= 0)
        closeSocket(std::exchange(listener_, -1));
    // The map is emptied before the clients close, so a write whose job ends later finds no client
    // in written and sends nothing.
    for (const auto& [id, client] : std::exchange(clients_, {})) {
        client->close();
        client->deleteLater();
    }
    if (context_) {
        // The sockets are closed above: the context must not close one again.
        modbus_set_socket(context_, -1);
        modbus_free(std::exchange(context_, nullptr));
    }
}

void ModbusFace::accept()
{
    int listener = listener_;
    // This also leaves the new socket in the shared context, one more reason for each reply to set
    // the socket anew.
    const int socket = modbus_tcp_pi_accept(context_, &listener);
    // Reached too when the client has already gone: with a non-blocking listener the accept fails
    // instead of waiting.
    if (socket < 0)
        return;
    const std::optional<modbus::ClientAddress> peer = peerAddress(socket);
    const QString name =
        peer ? QString::fromStdString(modbus::formatClientAddress(*peer)) : QStringLiteral("?");
    const ModbusSettings& settings = *station_.options().settings.modbus;
    const char* refusal = nullptr;
    // A peer whose address cannot be read is refused, as it cannot be held against the list. The
    // first test that fails gives the reason, and the socket is made non-blocking only after the
    // others have passed.
    if (!peer || !modbus::allowed(settings.allow, *peer))
        refusal = "not in --modbus-allow";
    else if (clients_.size() >= maxClients)
        refusal = "too many clients at once";
    else if (!makeNonBlocking(socket))
        refusal = "its connection cannot be made non-blocking";
    if (refusal) {
        closeSocket(socket);
        noteSeldom(QStringLiteral("refused the Modbus client at %1: %2").arg(name, QLatin1String(refusal)));
        return;
    }
    // Ids are not used again, unlike descriptor numbers, so a late answer cannot reach a newer
    // client by mistake.
    const quint64 id = nextId_++;
    auto* client = new ModbusClient(id, socket, name, idleTimeout, this);
    client->onFrame = [this](ModbusClient& c, const modbus::Frame& frame) { request(c, frame); };
    client->onOver = [this](ModbusClient& c, const QString& why, bool routine) { drop(c, why, routine); };
    clients_.emplace(id, client);
}

void ModbusFace::request(ModbusClient& client, const modbus::Frame& frame)
{
    const std::optional<quint8> unit = station_.options().settings.modbus->unit;
    // With no unit set, any unit number is answered; with unit 1 set, a request for unit 2 gets
    // the exception even if the rest of it could not be decoded.
    if (unit && frame.unit != *unit)
        return replyException(client, frame, modbus::Exception::GatewayPathUnavailable);
    const modbus::Request request = modbus::decodeRequest(frame.pdu(), frame.pduLength());
    if (const auto* refused = std::get_if<modbus::Refusal>(&request))
        return replyException(client, frame, refused->exception);
    if (const auto* asked = std::get_if<modbus::ReadRequest>(&request))
        return read(client, frame, *asked);
    if (const auto* asked = std::get_if<modbus::WriteCoilsRequest>(&request))
        return write(client, frame, *asked);
    if (const auto* asked = std::get_if<modbus::IdentifyRequest>(&request))
        return identify(client, frame, *asked);
}

void ModbusFace::read(ModbusClient& client, const modbus::Frame& frame, const modbus::ReadRequest& read)
{
    const auto values = modbus::readValues(read, snapshot());
    if (const auto* exception = std::get_if<modbus::Exception>(&values))
        return replyException(client, frame, *exception);
    const std::vector<std::uint16_t>& items = std::get<std::vector<std::uint16_t>>(values);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The table index is the address in the request, because modbus_reply reads the same frame
        // again and looks there: a read of 3 coils from address 2 fills tab_bits 2, 3 and 4.
        const std::size_t at = read.address + i;
        switch (read.table) {
        case modbus::Table::Coils:
            mapping_->tab_bits[at] = std::uint8_t(items[i]);
            break;
        case modbus::Table::DiscreteInputs:
            mapping_->tab_input_bits[at] = std::uint8_t(items[i]);
            break;
        case modbus::Table::InputRegisters:
            mapping_->tab_input_registers[at] = items[i];
            break;
        case modbus::Table::HoldingRegisters:
            mapping_->tab_registers[at] = items[i];
            break;
        }
    }
    reply(client, frame);
}

void ModbusFace::write(ModbusClient& client, const modbus::Frame& frame,
                       const modbus::WriteCoilsRequest& write)
{
    // The limit is for each client, so one that sends writes without waiting for answers gets busy
    // before its requests reach the station.
    if (client.waiting >= maxWaitingWrites)
        return replyException(client, frame, modbus::Exception::ServerDeviceBusy);
    PendingJob job;
    for (std::size_t i = 0; i < write.values.size(); ++i) {
        SetRequest set;
        set.want = write.values[i] ? SetRequest::Want::On : SetRequest::Want::Off;
        // Coil addresses count from 0 and outputs from 1: three coils from address 4 become
        // commands for outputs 5, 6 and 7.
        job.commands.push_back(PendingCommand{int(write.address + i) + 1, set});
    }
    // Counted before the submit, so that the count is right even if `done` is called from within
    // it.
    ++client.waiting;
    // The answer may come after the client, or the whole face, has gone: hence the guarded pointer
    // and an id in place of a reference. The frame is copied because the reply is built from the
    // request's bytes.
    job.done = [face = QPointer<ModbusFace>(this), id = client.id(),
                frame](const std::vector<Response>& responses) {
        if (face)
            face->written(id, frame, responses);
    };
    station_.submit(std::move(job));
}

void ModbusFace::written(quint64 clientId, const modbus::Frame& frame, const std::vector<Response>& responses)
{
    const auto found = clients_.find(clientId);
    // Gone meanwhile: the reply is for nobody else.
    if (found == clients_.end() || found->second->closed())
        return;
    ModbusClient& client = *found->second;
    --client.waiting;
    // One Modbus write has one answer, so the first failure in coil order decides it. If output 1
    // was confirmed and output 2 failed, the client gets an exception although output 1 has
    // switched.
    for (const Response& response : responses) {
        if (response.failure)
            return replyException(client, frame, failureKind(*response.failure).modbus);
    }
    reply(client, frame);
}

void ModbusFace::identify(ModbusClient& client, const modbus::Frame& frame,
                          const modbus::IdentifyRequest& identify)
{
    const Station::Options& options = station_.options();
    const modbus::Identity identity{"Velkast", "velkast-ctl", options.softwareVersion.toStdString(),
                                    "Velkast serve", options.settings.station.toStdString()};
    const auto answer = modbus::identification(identify, identity);
    if (const auto* exception = std::get_if<modbus::Exception>(&answer))
        return replyException(client, frame, *exception);
    const std::vector<std::uint8_t>& pdu = std::get<std::vector<std::uint8_t>>(answer);
    // libmodbus builds no answer to this function: the header is the request's, with the length of
    // what follows it.
    const std::size_t length = pdu.size() + 1;
    // The vector starts as zeros, which leaves bytes 2 and 3, the protocol id, at the 0 that
    // Modbus requires.
    std::vector<std::uint8_t> bytes(modbus::headerLength + pdu.size());
    bytes[0] = std::uint8_t(frame.transaction >> 8);
    bytes[1] = std::uint8_t(frame.transaction & 0xFF);
    bytes[4] = std::uint8_t(length >> 8);
    bytes[5] = std::uint8_t(length & 0xFF);
    bytes[6] = frame.unit;
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + modbus::headerLength);
    send(client, bytes);
}

void ModbusFace::reply(ModbusClient& client, const modbus::Frame& frame)
{
    modbus_set_socket(context_, client.socket());
    // libmodbus works out from the request what to send: table values for a read, an echo for a
    // write. The client's socket is non-blocking, so when a client leaves its replies unread and
    // the buffer fills, this fails rather than waits, and the client is ended.
    if (modbus_reply(context_, frame.bytes.data(), int(frame.bytes.size()), mapping_) < 0)
        drop(client, QStringLiteral("its reply could not go: it reads none of them"));
}

void ModbusFace::replyException(ModbusClient& client, const modbus::Frame& frame, modbus::Exception exception)
{
    modbus_set_socket(context_, client.socket());
    if (modbus_reply_exception(context_, frame.bytes.data(), unsigned(exception)) < 0)
        drop(client, QStringLiteral("its exception %1 could not go: it reads none of its replies")
                         .arg(hex(exception)));
}

void ModbusFace::send(ModbusClient& client, const std::vector<std::uint8_t>& bytes)
{
    // Goes straight to the client's socket, without the shared context.
    if (!writeAll(client.socket(), bytes.data(), bytes.size()))
        drop(client, QStringLiteral("its reply could not go: it reads none of them"));
}

void ModbusFace::drop(ModbusClient& client, const QString& why, bool routine)
{
    if (!routine)
        noteSeldom(QStringLiteral("ended the Modbus client at %1: %2").arg(client.peer(), why));
    // Often reached from inside the client's own readable, so the object is closed and taken off
    // the map now but deleted later: its loop still has to return through it.
    client.close();
    clients_.erase(client.id());
    client.deleteLater();
}

modbus::Snapshot ModbusFace::snapshot() const
{
    modbus::Snapshot snapshot;
    const protocol::SwitchExchange* open = station_.openExchange();
    snapshot.linkOpen = open != nullptr;
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const std::size_t i = std::size_t(n - 1);
        // With no exchange open the states keep their initial values, and linkOpen tells a reader
        // why.
        if (open)
            snapshot.states[i] = open->state(n);
        const OutputRecord& record = station_.records()[i];
        // A waiting command hides the result of the one before: with one waiting and a last exit
        // status of 0, the value is onItsWay. A failure goes out as its exit status in the same
        // field, so the commandStatus values must stay distinct from the failing exit statuses.
        if (record.waiting > 0)
            snapshot.lastCommand[i] = modbus::commandStatus::onItsWay;
        else if (!record.lastExitStatus)
            snapshot.lastCommand[i] = modbus::commandStatus::none;
        else if (*record.lastExitStatus == 0)
            snapshot.lastCommand[i] = modbus::commandStatus::confirmed;
        else
            snapshot.lastCommand[i] = std::uint16_t(*record.lastExitStatus);
    }
    // Measured on the steady clock, so setting the system time does not shift it. Parts of a
    // second are cut off: 2.9 s reads as 2.
    if (const auto last = station_.lastAnswerBack())
        snapshot.secondsSinceAnswerBack = std::uint32_t(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *last)
                .count());
    return snapshot;
}

void ModbusFace::noteSeldom(const QString& text)
{
    // A flood of them makes one note every few seconds, not one each.
    const auto now = std::chrono::steady_clock::now();
    // A note that comes too soon is dropped, not kept for later: after one at 0 s, one at 2 s is
    // lost and one at 6 s goes out. Refused and ended clients share this limit, so either can
    // silence the other.
    if (now - lastSeldomNote_ < std::chrono::seconds(5))
        return;
    lastSeldomNote_ = now;
    note(text);
}

void ModbusFace::note(const QString& text)
{
    if (onNote)
        onNote(text);
}

} // namespace velkast::ctl::serve
