// Shows that the Windows build links libmosquitto with its TLS, and that both work there: prints the
// library's version, connects to the broker over TLS (the broker's certificate checked against CAFILE),
// publishes MESSAGE to TOPIC at QoS 1 and ends once the broker has acknowledged it. It connects as
// velkast-ctl serve does, with mosquitto_connect_async and no thread of mosquitto's own (mosquitto_loop
// drives it here). scripts/windows.sh runs it under wine against a private broker.
//
//   mosquitto-check HOST PORT CAFILE TOPIC MESSAGE
//
// Exit status: 0 once the message is acknowledged; 1, with the reason on the standard error, if it is not
// within 20 seconds; 2 for a wrong call.
#include <mosquitto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Publication {
    const char* topic;
    const char* message;
    int mid = 0;
    bool acknowledged = false;
    std::string error{};
};

void onConnect(mosquitto* client, void* context, int code)
{
    auto& publication = *static_cast<Publication*>(context);
    if (code != 0) {
        publication.error =
            std::string("the broker refused the connection: ") + mosquitto_connack_string(code);
        return;
    }
    const int result =
        mosquitto_publish(client, &publication.mid, publication.topic,
                          static_cast<int>(std::strlen(publication.message)), publication.message, 1, false);
    if (result != MOSQ_ERR_SUCCESS)
        publication.error = std::string("publish: ") + mosquitto_strerror(result);
}

void onPublish(mosquitto*, void* context, int mid)
{
    auto& publication = *static_cast<Publication*>(context);
    if (mid == publication.mid)
        publication.acknowledged = true;
}

void onDisconnect(mosquitto*, void* context, int code)
{
    auto& publication = *static_cast<Publication*>(context);
    if (publication.error.empty())
        publication.error = std::string("the connection ended: ") + mosquitto_strerror(code);
}

// The library's own account of a failure (OpenSSL's errors among them).
void onLog(mosquitto*, void*, int level, const char* text)
{
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        std::fprintf(stderr, "libmosquitto: %s\n", text);
}

std::string check(const char* host, int port, const char* caFile, Publication& publication)
{
    mosquitto* client = mosquitto_new("velkast-mosquitto-check", true, &publication);
    if (client == nullptr)
        return "mosquitto_new failed";
    mosquitto_connect_callback_set(client, onConnect);
    mosquitto_publish_callback_set(client, onPublish);
    mosquitto_disconnect_callback_set(client, onDisconnect);
    mosquitto_log_callback_set(client, onLog);

    int result = mosquitto_tls_set(client, caFile, nullptr, nullptr, nullptr, nullptr);
    std::string error;
    if (result != MOSQ_ERR_SUCCESS)
        error = std::string("mosquitto_tls_set: ") + mosquitto_strerror(result);
    else if ((result = mosquitto_connect_async(client, host, port, 30)) != MOSQ_ERR_SUCCESS)
        error = std::string("mosquitto_connect_async: ") + mosquitto_strerror(result);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (error.empty() && publication.error.empty() && !publication.acknowledged) {
        if (std::chrono::steady_clock::now() > deadline)
            error = "no acknowledgement within 20 seconds";
        else if ((result = mosquitto_loop(client, 100, 1)) != MOSQ_ERR_SUCCESS)
            error = std::string("mosquitto_loop: ") + mosquitto_strerror(result);
    }
    if (error.empty())
        error = publication.error;
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return error;
}

} // namespace

int main(int argc, char** argv)
{
    const int port = argc == 6 ? std::atoi(argv[2]) : 0;
    if (port <= 0 || port > 65535) {
        std::fputs("usage: mosquitto-check HOST PORT CAFILE TOPIC MESSAGE\n", stderr);
        return 2;
    }
    mosquitto_lib_init();
    int major = 0;
    int minor = 0;
    int revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    std::printf("libmosquitto %d.%d.%d\n", major, minor, revision);

    Publication publication{argv[4], argv[5]};
    const std::string error = check(argv[1], port, argv[3], publication);
    mosquitto_lib_cleanup();
    if (!error.empty()) {
        std::fprintf(stderr, "mosquitto-check: %s\n", error.c_str());
        return 1;
    }
    std::printf("published %s to %s over TLS, acknowledged\n", publication.message, publication.topic);
    return 0;
}
