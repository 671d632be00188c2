#include "MqttClient.h"

#include "SocketWatch.h"

#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velkast::ctl::serve {

namespace {

// The library, set up once for the program's life.
void initLibrary()
{
    // A static local is built on the first call only, so several clients share one set-up. The
    // clean-up runs at program exit, by when every client must be gone.
    static const struct Library {
        Library() { mosquitto_lib_init(); }
        ~Library() { mosquitto_lib_cleanup(); }
    } library;
}

QString errorText(int result)
{
    // The cause is in errno here, which a later call may overwrite, so the text must be fetched
    // straight after the failure.
    if (result == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    QString text = QString::fromUtf8(mosquitto_strerror(result));
    // Its texts end in a full stop; ours go on after them.
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString tlsFailure(const QString& broker)
{
    return QStringLiteral("%1: the TLS check failed: the broker's certificate is not signed by the CA "
                          "trusted (--cafile), or does not name the host")
        .arg(broker);
}

} // namespace

MqttClient::MqttClient(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), retry_(new QTimer(this)), keepAlive_(new QTimer(this)),
      connectDeadline_(new QTimer(this))
{
    connectDeadline_->setSingleShot(true);
    connect(connectDeadline_, &QTimer::timeout, this, [this] {
        if (!connected_ && !refused_ && !finished_)
            connectionLost(QStringLiteral("no answer within %1 s").arg(connectPatience.count()));
    });
    initLibrary();
    retry_->setSingleShot(true);
    // A coarse timer would move a wait of seconds onto a whole second or half second, the same
    // boundary in every process, and gather the fleet again that the jitter spread.
    retry_->setTimerType(Qt::PreciseTimer);
    connect(retry_, &QTimer::timeout, this, [this] { tryConnect(); });
    // The library's keep-alive: PINGREQ when due, and a broker that stopped answering is noticed.
    keepAlive_->setInterval(1000);
    connect(keepAlive_, &QTimer::timeout, this, [this] {
        if (socket_ >= 0)
            afterLoop(mosquitto_loop_misc(mosq_));
    });
}

MqttClient::~MqttClient()
{
    // Destroying the client closes its socket, so the notifiers must be off first.
    unwatchSocket();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

QString MqttClient::brokerName() const
{
    return options_.broker.url();
}

void MqttClient::start()
{
    ignoreBrokenPipes();
    keepAlive_->start();
    tryConnect();
}

bool MqttClient::setUpClient()
{
    // The true asks for a clean session; this comes back as self in the callbacks.
    mosq_ = mosquitto_new(options_.clientId.toUtf8().constData(), true, this);
    if (!mosq_) {
        refuse(QStringLiteral("cannot set up the MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO)));
        return false;
    }
    mosquitto_connect_callback_set(mosq_, &MqttClient::connectCallback);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::disconnectCallback);
    mosquitto_message_callback_set(mosq_, &MqttClient::messageCallback);
    mosquitto_publish_callback_set(mosq_, &MqttClient::publishCallback);

    // The will travels in the CONNECT packet, so it has to be set before connecting. Each later
    // step runs only while result is still success, which keeps the first error for the report.
    const QByteArray will = options_.willTopic.toUtf8();
    int result = mosquitto_will_set(mosq_, will.constData(), int(options_.willPayload.size()),
                                    options_.willPayload.constData(), 1, true);
    // A command's messages go out at once, not held back for the broker's acknowledgement of the
    // previous one.
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // A password without a user name goes unused.
    if (result == MOSQ_ERR_SUCCESS && options_.username)
        result = mosquitto_username_pw_set(mosq_, options_.username->toUtf8().constData(),
                                           options_.password ? options_.password->constData() : nullptr);
    if (result == MOSQ_ERR_SUCCESS && options_.broker.tls) {
        if (options_.caFile)
            result = mosquitto_tls_set(mosq_, options_.caFile->toLocal8Bit().constData(), nullptr, nullptr,
                                       nullptr, nullptr);
        else
            result = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (result == MOSQ_ERR_NOT_SUPPORTED) {
            refuse(QStringLiteral("%1: this build of velkast-ctl has no TLS").arg(brokerName()));
            return false;
        }
    }
    if (result != MOSQ_ERR_SUCCESS) {
        refuse(QStringLiteral("%1: %2").arg(brokerName(), errorText(result)));
        return false;
    }
    return true;
}

void MqttClient::tryConnect()
{
    if (refused_ || finished_)
        return;
    unwatchSocket();
    // A code left over from the last connection would make afterLoop end the new one at once.
    disconnectCode_.reset();
    // A fresh client for every connection: libmosquitto would send the last connection's
    // unacknowledged messages again after the new ones, and an old state would outlive a newer one.
    if (mosq_)
        mosquitto_destroy(std::exchange(mosq_, nullptr));
    // setUpClient has already refused, so no retry is scheduled.
    if (!setUpClient())
        return;
    const QByteArray host = options_.broker.host.toUtf8();
    const int result =
        mosquitto_connect_async(mosq_, host.constData(), options_.broker.port, options_.keepAliveSeconds);
    if (result == MOSQ_ERR_TLS)
        return refuse(tlsFailure(brokerName()));
    if (result != MOSQ_ERR_SUCCESS)
        return scheduleRetry(errorText(result));
    // The connection has only begun here. If the library has no socket to give, watchSocket
    // watches nothing, and the deadline is what brings the next try.
    connecting_ = true;
    connectDeadline_->start(connectPatience);
    watchSocket();
}

std::chrono::milliseconds MqttClient::backOffWait(std::chrono::seconds step, double draw)
{
    const std::chrono::milliseconds whole = step;
    return whole / 2 + std::chrono::milliseconds(qint64(double((whole / 2).count()) * draw));
}

void MqttClient::scheduleRetry(const QString& why)
{
    unwatchSocket();
    // The global generator is seeded from the system's entropy in each process, so that serves
    // started together still draw apart.
    const std::chrono::milliseconds wait =
        backOffWait(backOff_, QRandomGenerator::global()->generateDouble());
    if (onTrouble)
        onTrouble(QStringLiteral("%1: %2; trying again in %3 s")
                      .arg(brokerName(), why)
                      .arg(double(wait.count()) / 1000, 0, 'f', 1));
    retry_->start(wait);
    backOff_ = std::min(backOff_ * 2, lastBackOff);
}

void MqttClient::watchSocket()
{
    const int socket = mosquitto_socket(mosq_);
    if (socket < 0)
        return;
    socket_ = socket;
    readable_ = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, [this] {
        // Before the broker took the connection, libmosquitto (2.0) may go on reporting success on a
        // connection that failed during the TLS handshake, and the socket stays readable: looked at
        // here, so that it is let go rather than read forever.
        if (!connected_ && connectionOver(socket_))
            return connectionLost(QStringLiteral("the connection was refused or closed"));
        afterLoop(mosquitto_loop_read(mosq_, 1));
    });
    writable_ = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
    connect(writable_, &QSocketNotifier::activated, this, [this] {
        // The first write readiness means the connect has ended, well or badly. Left set, the flag
        // would keep this notifier on, and an idle socket, being writable, would wake the loop
        // without pause.
        connecting_ = false;
        afterLoop(mosquitto_loop_write(mosq_, 1));
    });
    updateWriteWatch();
}

void MqttClient::unwatchSocket()
{
    // Before the library closes the socket: a notifier must never watch a closed descriptor. This
    // may run inside a notifier's own signal, so they go later.
    for (QSocketNotifier* notifier : {std::exchange(readable_, nullptr), std::exchange(writable_, nullptr)}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    socket_ = -1;
}

void MqttClient::updateWriteWatch()
{
    // Must follow whatever may queue a packet: what the library could not send at once goes out
    // only when this notifier fires.
    if (writable_)
        writable_->setEnabled(connecting_ || mosquitto_want_write(mosq_));
}

void MqttClient::afterLoop(int result)
{
    // A callback inside the call just made may have refused, and refuse has cleaned up already.
    if (refused_)
        return;
    // Before acceptance a TLS error is final; afterwards it counts as a loss and is retried.
    if (result == MOSQ_ERR_TLS && !connected_)
        return refuse(tlsFailure(brokerName()));
    // Three signs of a loss: the call failed, a callback left a code during it, or the library no
    // longer has the socket being watched. The call's own result comes first as the reason.
    const bool lost = result != MOSQ_ERR_SUCCESS || disconnectCode_ || mosquitto_socket(mosq_) != socket_;
    if (lost) {
        const int code = result != MOSQ_ERR_SUCCESS ? result : disconnectCode_.value_or(MOSQ_ERR_CONN_LOST);
        return connectionLost(code == MOSQ_ERR_SUCCESS ? errorText(MOSQ_ERR_CONN_LOST) : errorText(code));
    }
    updateWriteWatch();
    maybeFinished();
}

void MqttClient::connectionLost(const QString& why)
{
    connectDeadline_->stop();
    unwatchSocket();
    connecting_ = false;
    disconnectCode_.reset();
    // No acknowledgement can come for these any more: the next connection uses a fresh client.
    unacknowledged_.clear();
    // Cleared before the handlers run, so that a publish from onDisconnected returns false. The
    // old value limits onDisconnected to connections that were up.
    const bool wasConnected = std::exchange(connected_, false);
    if (finished_) {
        // Ending anyway: nothing more to wait for.
        if (auto done = std::exchange(finished_, nullptr))
            done();
        return;
    }
    if (wasConnected && onDisconnected)
        onDisconnected();
    scheduleRetry(why);
}

void MqttClient::refuse(const QString& why)
{
    // Nothing resets this, so a later tryConnect returns at once. The client is disconnected but
    // not destroyed, since refuse may be running inside one of its callbacks.
    refused_ = true;
    connected_ = false;
    unwatchSocket();
    retry_->stop();
    keepAlive_->stop();
    if (mosq_)
        mosquitto_disconnect(mosq_);
    if (onRefused)
        onRefused(why);
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, bool retain, int qos)
{
    // Once finish is waiting nothing new is taken, so the set of unacknowledged messages can only
    // shrink.
    if (!connected_ || finished_)
        return false;
    int mid = 0;
    const int result = mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), int(payload.size()),
                                         payload.constData(), qos, retain);
    if (result != MOSQ_ERR_SUCCESS) {
        afterLoop(result);
        return false;
    }
    // QoS 0 gets no acknowledgement, and its publishCallback may have run already inside the call:
    // an id inserted now could stay and hold up finish.
    if (qos > 0)
        unacknowledged_.insert(mid);
    updateWriteWatch();
    return true;
}

void MqttClient::subscribe(const QString& filter, int qos)
{
    if (!connected_)
        return;
    const int result = mosquitto_subscribe(mosq_, nullptr, filter.toUtf8().constData(), qos);
    if (result != MOSQ_ERR_SUCCESS)
        return afterLoop(result);
    updateWriteWatch();
}

void MqttClient::finish(std::chrono::milliseconds patience, std::function<void()> done)
{
    retry_->stop();
    if (!connected_ || refused_) {
        unwatchSocket();
        return done();
    }
    finished_ = std::move(done);
    finishDeadline_ = new QTimer(this);
    finishDeadline_->setSingleShot(true);
    connect(finishDeadline_, &QTimer::timeout, this, [this] {
        // Patience is over: the missing acknowledgements are given up, and the end goes ahead as
        // if they had come.
        unacknowledged_.clear();
        maybeFinished();
    });
    finishDeadline_->start(patience);
    // With nothing outstanding, done is called before finish returns.
    maybeFinished();
}

void MqttClient::maybeFinished()
{
    // afterLoop comes here after each successful pass, so the pass that reads the last PUBACK ends
    // the wait.
    if (!finished_ || !unacknowledged_.empty())
        return;
    connected_ = false;
    keepAlive_->stop();
    // DISCONNECT goes out at once: nothing is waiting before it.
    mosquitto_disconnect(mosq_);
    unwatchSocket();
    if (finishDeadline_)
        finishDeadline_->stop();
    // Emptied before the call, so that done runs once even if it leads back here.
    if (auto done = std::exchange(finished_, nullptr))
        done();
}

void MqttClient::connectCallback(mosquitto*, void* self, int code)
{
    auto* client = static_cast<MqttClient*>(self);
    // These two codes are final, as the same credentials would fail again. The library's text is
    // trimmed to fit the brackets: "Connection Refused: not authorised." leaves "not authorised".
    if (code == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || code == CONNACK_REFUSED_NOT_AUTHORIZED) {
        client->refuse(QStringLiteral("%1 refused the user name or password (%2)")
                           .arg(client->brokerName(), QString::fromUtf8(mosquitto_connack_string(code))
                                                          .remove(QLatin1String("Connection Refused: "))
                                                          .remove(u'.')));
        return;
    }
    // Other refusals are retried. The code is only noted, because the library is still inside its
    // own call; afterLoop acts on it when that returns.
    if (code != CONNACK_ACCEPTED) {
        // The broker closes the connection; the next try comes after the back-off.
        client->disconnectCode_ = MOSQ_ERR_CONN_REFUSED;
        return;
    }
    // Set before onConnected runs, or the publish and subscribe calls made there would be turned
    // away.
    client->connected_ = true;
    client->connectDeadline_->stop();
    client->backOff_ = firstBackOff;
    if (client->onConnected)
        client->onConnected();
}

void MqttClient::disconnectCallback(mosquitto*, void* self, int code)
{
    // 0 means an end this side asked for; it is stored as a lost connection, so that the code
    // never reads as success.
    static_cast<MqttClient*>(self)->disconnectCode_ = code == 0 ? MOSQ_ERR_CONN_LOST : code;
}

void MqttClient::messageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(self);
    if (!client->onMessage || !message->topic)
        return;
    // The library frees the message after the callback, so topic and payload are copied. The
    // explicit length keeps payloads with null bytes whole.
    client->onMessage(QString::fromUtf8(message->topic),
                      QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                      message->retain);
}

void MqttClient::publishCallback(mosquitto*, void* self, int mid)
{
    // An id not in the set, as with QoS 0, changes nothing. Ending the connection is left to
    // afterLoop, outside the library's call.
    static_cast<MqttClient*>(self)->unacknowledged_.erase(mid);
}

} // namespace velkast::ctl::serve
