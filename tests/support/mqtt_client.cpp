#include "mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>

MqttClient::MqttClient(uint16_t port, const char* user, const char* password, bool subscribe)
    : subscribeAll(subscribe) {
    mosquitto_lib_init();
    mosq = mosquitto_new(nullptr, true, this);
    if (user != nullptr) mosquitto_username_pw_set(mosq, user, password);
    mosquitto_message_callback_set(mosq, onMessage);
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
        if (rc == 0 && static_cast<MqttClient*>(self)->subscribeAll)
            mosquitto_subscribe(m, nullptr, "#", 1);
    });
    mosquitto_connect(mosq, "127.0.0.1", port, 60);
    mosquitto_loop_start(mosq);
}

MqttClient::~MqttClient() {
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto& c = *static_cast<MqttClient*>(self);
    std::lock_guard<std::mutex> lock(c.mutex);
    c.messages.push_back(
        {m->topic,
         std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
         m->retain, std::chrono::steady_clock::now()});
    c.arrived.notify_all();
}

void MqttClient::publish(const std::string& topic, const std::string& payload, bool retain,
                         int qos) {
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), qos, retain);
}

bool MqttClient::waitFor(const std::string& topic, Message& found, size_t& from,
                         const std::function<bool(const Message&)>& want,
                         std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (; from < messages.size(); ++from) {
            if (messages[from].topic == topic && (!want || want(messages[from]))) {
                found = messages[from++];
                return true;
            }
        }
        if (arrived.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
}

size_t MqttClient::count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
}

std::vector<Message> MqttClient::since(size_t from) {
    std::lock_guard<std::mutex> lock(mutex);
    return {messages.begin() + static_cast<long>(std::min(from, messages.size())), messages.end()};
}
