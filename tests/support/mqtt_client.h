// Home Assistant's side for the tests, and the benchmarks' publisher: a
// libmosquitto client on its own thread that keeps every message it gets
// (subscribed to everything, unless told not to).
#ifndef IRBEAM_TESTS_MQTT_CLIENT_H
#define IRBEAM_TESTS_MQTT_CLIENT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

struct Message {
    std::string topic, payload;
    bool retain;
    std::chrono::steady_clock::time_point at;  // when it arrived here
};

class MqttClient {
public:
    explicit MqttClient(uint16_t port, const char* user = nullptr, const char* password = nullptr,
                        bool subscribeAll = true);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    void publish(const std::string& topic, const std::string& payload, bool retain = false,
                 int qos = 1);
    // The first message on the topic from `from` on that satisfies `want`;
    // `from` moves past it.
    bool waitFor(const std::string& topic, Message& found, size_t& from,
                 const std::function<bool(const Message&)>& want = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    size_t count();
    std::vector<Message> since(size_t from);

private:
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* m);
    mosquitto* mosq;
    bool subscribeAll;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Message> messages;
};

#endif
